// The calls on the user's own loops (favourites, drag-out history, purchases) and the filter
// lists. Loop objects are read by the shared parser of the match request.
#include "JsonAccess.h"
#include "TovralinApi.h"

#include <stdexcept>

namespace
{
// Same conversion as in the match file: UTF-8 bytes read up to the first zero byte.
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// One pair per section that holds tags; keys compare ignoring case, so a repeated name
// replaces the earlier value in place.
juce::StringPairArray selectionPairs(const FilterSelection& selection)
{
    // true makes keys compare without case. The callers' later set of pageNo or perPage therefore
    // also replaces a section named pageno or perpage.
    juce::StringPairArray pairs(true);
    for (const auto& section : selection.sections)
        if (!section.values.isEmpty())
            pairs.set(section.name, section.values.joinIntoString(","));
    return pairs;
}
} // namespace

//==============================================================================
QloCallResult<std::unique_ptr<QloMatchData>> TovralinApi::getLoopPage(Slot slot,
                                                                      const juce::StringPairArray& query,
                                                                      const char* emptyLine,
                                                                      bool allFavourites)
{
    // Shared GET for the paged loop lists. The query goes to makeTextPlainRequest for the slot's
    // address, data.loops is parsed with parseMatch, and emptyLine is logged when there is no loop
    // list.
    AuthorisedCall call;
    call.authFailLine = "Authentication expired unexpectedly during favourites call.";
    auto sent =
        callAuthorised(call,
                       [this, slot, &query](const juce::StringArray& tokenLines)
                       {
                           return std::unique_ptr<HttpRequest>(new HttpRequest(makeTextPlainRequest(
                               config.getApiUrl(path(slot)), query, tokenLines, {}, HttpMethod::GET)));
                       });
    auto result = resultOf<std::unique_ptr<QloMatchData>>(sent);
    // A failed call returns resultOf's failure as it is, with no page.
    if (!result.ok())
        return result;
    // A stop requested during the request returns cancelled before the body is read.
    if (juce::Thread::currentThreadShouldExit())
    {
        result.failure = QloCallFailure::cancelled;
        return result;
    }

    auto answer = sent.request->getJsonResponse({"WaveGraphData"});
    // Half an answer that does not parse is a broken transfer, not an answer without JSON: no
    // page, not an empty one.
    if (answer.is_null() && sent.request->answerWasCut())
    {
        juce::Logger::writeToLog("Page answer cut short; no page");
        result.failure = classifyStatus(0, false);
        return result;
    }
    auto page = std::make_unique<QloMatchData>();
    try
    {
        // A null answer that was not cut short becomes an empty object, for example an empty body.
        // It then takes the empty-page path below, not a failure.
        if (answer.is_null())
            answer = nlohmann::json::object();
        // A non-object answer, such as an array, throws and ends as badAnswer.
        if (!answer.is_object())
            throw std::runtime_error("page answer is no object");

        // A missing data member becomes null, which fails the object test below.
        const auto data = answer.contains("data") ? answer.at("data") : nlohmann::json();
        // With no loop list, or a null one, the call still succeeds with an empty page. total and
        // pageIndex stay at QloMatchData's defaults.
        if (!data.is_object() || !data.contains("loops") || data.at("loops").is_null())
        {
            juce::Logger::writeToLog(emptyLine);
            result.value = std::move(page);
            return result;
        }
        page->total = jsonGetInt(data, "total");
        page->pageIndex = jsonGetInt(data, "index");
        // No fallback id is passed, so each loop keeps only the matchHistoryId it carries itself.
        parseMatch(*page, data.at("loops"), {});
        // With allFavourites, every loop is shown as a favourite whatever its Favourite field
        // says. Each listed loop is marked untransposed, unlike harmony recommendations.
        for (auto& match : page->matches)
        {
            if (allFavourites)
                match->favourite = true;
            match->transposed = false;
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception whilst decoding matches ");
        result.failure = QloCallFailure::badAnswer;
        return result;
    }
    result.value = std::move(page);
    return result;
}

// pageNo and perPage are set after the section pairs. Because keys ignore case, they override any
// section of the same name.
QloCallResult<std::unique_ptr<QloMatchData>> TovralinApi::getFavourites(int pageNo, int perPage,
                                                                        const FilterSelection& selection)
{
    auto query = selectionPairs(selection);
    query.set("pageNo", juce::String(pageNo));
    query.set("perPage", juce::String(perPage));
    return getLoopPage(favouritesGetSlot, query, "No Favourites Returned by API.", true);
}

// Same paging as getFavourites against the drag-history slot. A non-empty matchHistoryId narrows
// the list, and loops keep their own Favourite flag.
QloCallResult<std::unique_ptr<QloMatchData>>
TovralinApi::getDragOutHistory(int pageNo, int perPage, const juce::String& matchHistoryId,
                               const FilterSelection& selection)
{
    auto query = selectionPairs(selection);
    query.set("pageNo", juce::String(pageNo));
    query.set("perPage", juce::String(perPage));
    if (matchHistoryId.isNotEmpty())
        query.set("MatchHistoryId", matchHistoryId);
    return getLoopPage(dragHistoryGetSlot, query, "No Historic drag-outs Returned by API.", false);
}

//==============================================================================
QloCallResult<> TovralinApi::addFavourite(const juce::String& loopId, int shift)
{
    // Posts loopId and Shift as a form to the favourites slot. Only the outcome is returned, with
    // no value.
    AuthorisedCall call;
    call.staleLine = "failed to record Favourite Add due to stale token";
    call.anySuccess = true;
    auto sent = callAuthorised(call,
                               [this, &loopId, shift](const juce::StringArray& tokenLines)
                               {
                                   juce::StringPairArray form(true);
                                   form.set("loopId", loopId);
                                   form.set("Shift", juce::String(shift));
                                   return std::unique_ptr<HttpRequest>(new HttpRequest(makeFormRequest(
                                       config.getApiUrl(path(favouritesChangeSlot)), {}, tokenLines, form)));
                               });
    // Logged only when a request was sent and failed. A call stopped before sending returns its
    // failure without this line.
    if (sent.request != nullptr && sent.failure != QloCallFailure::none)
        juce::Logger::writeToLog("Failed to record new favourite, non 2xx response. " + loopId);
    return resultOf<QloNoValue>(sent);
}

// Removes a favourite by sending DELETE to the favourites address with the loop id added as the
// last path segment.
QloCallResult<> TovralinApi::removeFavourite(const juce::String& loopId)
{
    AuthorisedCall call;
    call.staleLine = "failed to record Favourite Delete due to stale token";
    call.anySuccess = true;
    auto sent = callAuthorised(call,
                               [this, &loopId](const juce::StringArray& tokenLines)
                               {
                                   // The identifier is one path segment, whatever it contains.
                                   const auto address = config.getApiUrl(path(favouritesChangeSlot)) + "/" +
                                                        escapePathSegment(loopId);
                                   return std::unique_ptr<HttpRequest>(new HttpRequest(makeTextPlainRequest(
                                       address, {}, tokenLines, {}, HttpMethod::DELETE_)));
                               });
    if (sent.request != nullptr && sent.failure != QloCallFailure::none)
        juce::Logger::writeToLog("Failed to record remove Favourite, non 2xx response. " + loopId);
    return resultOf<QloNoValue>(sent);
}

// Posts loopId, matchHistoryId, bpm and shift as a form to the drag-history slot. Only the outcome
// is returned.
QloCallResult<> TovralinApi::recordDragOut(const juce::String& loopId, const juce::String& matchHistoryId,
                                           int bpm, int shift)
{
    AuthorisedCall call;
    call.staleLine = "failed to record dragout history due to stale token";
    call.anySuccess = true;
    auto sent = callAuthorised(call,
                               [&](const juce::StringArray& tokenLines)
                               {
                                   juce::StringPairArray form(true);
                                   form.set("loopId", loopId);
                                   form.set("matchHistoryId", matchHistoryId);
                                   form.set("bpm", juce::String(bpm));
                                   form.set("shift", juce::String(shift));
                                   return std::unique_ptr<HttpRequest>(new HttpRequest(makeFormRequest(
                                       config.getApiUrl(path(dragHistoryPostSlot)), {}, tokenLines, form)));
                               });
    // Both ids are logged so the failed record can be matched to its recommendation page.
    if (sent.request != nullptr && sent.failure != QloCallFailure::none)
        juce::Logger::writeToLog("Failed to record drag-out history, non 2xx response. " + loopId + " " +
                                 matchHistoryId);
    return resultOf<QloNoValue>(sent);
}

//==============================================================================
QloCallResult<PurchaseResult> TovralinApi::purchaseMatch(const juce::String& loopId)
{
    // Posts the loop id to the purchase slot. PurchaseResult holds false with the service's
    // message on 400, or true with the new audio URL on 200.
    AuthorisedCall call;
    // 400 counts as answered so that the service's message stays readable.
    call.maxOkStatus = 400;
    auto sent = callAuthorised(call,
                               [this, &loopId](const juce::StringArray& tokenLines)
                               {
                                   juce::StringPairArray form(true);
                                   form.set("loopId", loopId);
                                   return std::unique_ptr<HttpRequest>(new HttpRequest(makeFormRequest(
                                       config.getApiUrl(path(purchaseSlot)), {}, tokenLines, form)));
                               });
    auto result = resultOf<PurchaseResult>(sent);
    // Only 200 and 400 are read. Any other status returns resultOf's result with no PurchaseResult
    // filled in here.
    if (sent.status != 200 && sent.status != 400)
        return result;

    // Either status must carry a JSON object. Anything else throws and is reported as badAnswer.
    const auto answer = sent.request->getJsonResponse({});
    try
    {
        if (!answer.is_object())
            throw std::runtime_error("purchase answer is no object");
        // The refusal text goes both into the value and into result.message, so a caller that
        // reads only the message still sees it.
        if (sent.status == 400)
        {
            result.value = {false, jsonGetString(answer, "message")};
            result.message = result.value.text;
            return result;
        }
        // An accepted purchase without an address is still a purchase; the caller keeps the
        // address it has.
        const auto data = answer.contains("data") ? answer.at("data") : nlohmann::json();
        result.value = {true, jsonGetString(data, "newAudioUrl")};
        return result;
    }
    catch (const std::exception&)
    {
        // A message or newAudioUrl the JSON helpers cannot read lands here too, and the purchase
        // answer counts as badAnswer.
        juce::Logger::writeToLog("exception during TovralinApi::purchaseMatch");
        result.failure = QloCallFailure::badAnswer;
        return result;
    }
}

//==============================================================================
FilterCriterion TovralinApi::parseFilterCriterion(const nlohmann::json& element)
{
    // The name is copied only when it is a string. Any values member that is not a string makes
    // get throw. getFilterCriteria catches that and fails the whole list.
    FilterCriterion criterion;
    if (element.is_object() && element.contains("name") && element.at("name").is_string())
        criterion.name = fromUtf8(element.at("name").get<std::string>());

    // A section without values keeps its name, so the panel never shows a nameless section.
    if (!element.is_object() || !element.contains("values"))
    {
        juce::Logger::writeToLog("Filter criteria name does not contain criteria values");
        return criterion;
    }
    const auto& values = element.at("values");
    if (!values.is_array())
    {
        juce::Logger::writeToLog("Filter criteria name does not contain criteria values array");
        return criterion;
    }
    // The values keep the service's order, and repeated values are all kept.
    for (const auto& value : values)
        criterion.values.add(fromUtf8(value.get<std::string>()));
    return criterion;
}

// Fetches the filter list and keeps only sections named Mood, Instrument or Style. One malformed
// element fails the whole list rather than being skipped.
QloCallResult<FilterCriteria> TovralinApi::getFilterCriteria()
{
    AuthorisedCall call;
    call.staleRule = false; // the offered filters are not the user's own data
    auto sent =
        callAuthorised(call,
                       [this](const juce::StringArray& tokenLines)
                       {
                           return std::unique_ptr<HttpRequest>(new HttpRequest(makeTextPlainRequest(
                               config.getApiUrl(path(filtersSlot)), {}, tokenLines, {}, HttpMethod::GET)));
                       });
    // A failed call returns before the body is read, with its failure as resultOf set it.
    auto result = resultOf<FilterCriteria>(sent);
    if (!result.ok())
        return result;

    const auto answer = sent.request->getJsonResponse({});
    FilterCriteria criteria;
    result.failure = QloCallFailure::badAnswer; // until the whole answer has been read
    try
    {
        // An answer that is not an array, a null one included, returns badAnswer with no criteria.
        if (!answer.is_array())
            return result;
        for (const auto& element : answer)
        {
            // An element with no name ends the read with badAnswer. Sections already collected are
            // discarded.
            if (!element.is_object() || !element.contains("name"))
            {
                juce::Logger::writeToLog("Filter criteria does not contain name attribute.");
                return result;
            }
            if (!element.at("name").is_string())
            {
                juce::Logger::writeToLog("Filter criteria name does not contain a suitable value.");
                return result;
            }
            const auto name = fromUtf8(element.at("name").get<std::string>());
            // Names match without case, so "mood" and "STYLE" are kept and "Tempo" is dropped
            // without a log line. Two elements with the same name both become sections.
            if (name.equalsIgnoreCase("Mood") || name.equalsIgnoreCase("Instrument") ||
                name.equalsIgnoreCase("Style"))
                criteria.criteria.push_back(parseFilterCriterion(element));
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during TovralinApi::getFilterCriteria");
        return result;
    }
    // valid is set only after every element has passed. Any early return above leaves criteria
    // unused and the failure at badAnswer.
    criteria.valid = true;
    result.value = std::move(criteria);
    result.failure = QloCallFailure::none;
    return result;
}
