// The calls on the user's own loops (favourites, drag-out history, purchases) and the filter
// lists. Loop objects are read by the shared parser of the match request.
#include "JsonAccess.h"
#include "TovralinApi.h"

#include <stdexcept>

namespace
{
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// One pair per section that holds tags; keys compare ignoring case, so a repeated name
// replaces the earlier value in place.
juce::StringPairArray selectionPairs(const FilterSelection& selection)
{
    juce::StringPairArray pairs(true);
    for (const auto& section : selection.sections)
        if (!section.values.isEmpty())
            pairs.set(section.name, section.values.joinIntoString(","));
    return pairs;
}

bool isOk(int status)
{
    return status >= 200 && status <= 299;
}
} // namespace

//==============================================================================
void TovralinApi::getLoopPage(std::unique_ptr<QloMatchData>& page, Slot slot, juce::StringPairArray query,
                              const char* emptyLine, bool allFavourites)
{
    page.reset();
    const auto token = getToken();
    if (!tokenIsFresh(token))
        return;

    auto request =
        makeTextPlainRequest(config.getApiUrl(path(slot)), query, tokenHeader(token), {}, HttpMethod::GET);
    prepare(request);
    const int status = request.perform(299);
    if (status == 401)
    {
        juce::Logger::writeToLog("Authentication expired unexpectedly during favourites call.");
        if (tokenSource != nullptr)
            tokenSource->notifyTokenAuthFail();
        return;
    }
    if (status != 200 || juce::Thread::currentThreadShouldExit())
        return;

    auto answer = request.getJsonResponse({"WaveGraphData"});
    auto result = std::make_unique<QloMatchData>();
    try
    {
        if (answer.is_null())
            answer = nlohmann::json::object();
        if (!answer.is_object())
            throw std::runtime_error("page answer is no object");

        const auto data = answer.contains("data") ? answer.at("data") : nlohmann::json();
        if (!data.is_object() || !data.contains("loops") || data.at("loops").is_null())
        {
            juce::Logger::writeToLog(emptyLine);
            page = std::move(result);
            return;
        }
        result->total = jsonGetInt(data, "total");
        result->pageIndex = jsonGetInt(data, "index");
        parseMatch(*result, data.at("loops"), {});
        for (auto& match : result->matches)
        {
            if (allFavourites)
                match->favourite = true;
            match->transposed = false;
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception whilst decoding matches ");
        return;
    }
    page = std::move(result);
}

void TovralinApi::getFavourites(std::unique_ptr<QloMatchData>& page, int pageNo, int perPage,
                                const FilterSelection& selection)
{
    auto query = selectionPairs(selection);
    query.set("pageNo", juce::String(pageNo));
    query.set("perPage", juce::String(perPage));
    getLoopPage(page, favouritesGetSlot, query, "No Favourites Returned by API.", true);
}

void TovralinApi::getDragOutHistory(std::unique_ptr<QloMatchData>& page, int pageNo, int perPage,
                                    const juce::String& matchHistoryId, const FilterSelection& selection)
{
    auto query = selectionPairs(selection);
    query.set("pageNo", juce::String(pageNo));
    query.set("perPage", juce::String(perPage));
    if (matchHistoryId.isNotEmpty())
        query.set("MatchHistoryId", matchHistoryId);
    getLoopPage(page, dragHistoryGetSlot, query, "No Historic drag-outs Returned by API.", false);
}

//==============================================================================
void TovralinApi::addFavourite(const juce::String& loopId, int shift)
{
    const auto token = getToken();
    if (!tokenIsFresh(token))
    {
        juce::Logger::writeToLog("failed to record Favourite Add due to stale token");
        return;
    }
    juce::StringPairArray form(true);
    form.set("loopId", loopId);
    form.set("Shift", juce::String(shift));
    auto request =
        makeFormRequest(config.getApiUrl(path(favouritesChangeSlot)), {}, tokenHeader(token), form);
    prepare(request);
    if (!isOk(request.perform(299)))
        juce::Logger::writeToLog("Failed to record new favourite, non 2xx response. " + loopId);
}

void TovralinApi::removeFavourite(const juce::String& loopId)
{
    const auto token = getToken();
    if (!tokenIsFresh(token))
    {
        juce::Logger::writeToLog("failed to record Favourite Delete due to stale token");
        return;
    }
    // The identifier is one path segment, whatever it contains.
    const auto address = config.getApiUrl(path(favouritesChangeSlot)) + "/" + escapePathSegment(loopId);
    auto request = makeTextPlainRequest(address, {}, tokenHeader(token), {}, HttpMethod::DELETE_);
    prepare(request);
    if (!isOk(request.perform(299)))
        juce::Logger::writeToLog("Failed to record remove Favourite, non 2xx response. " + loopId);
}

void TovralinApi::recordDragOut(const juce::String& loopId, const juce::String& matchHistoryId, int bpm,
                                int shift)
{
    const auto token = getToken();
    if (!tokenIsFresh(token))
    {
        juce::Logger::writeToLog("failed to record dragout history due to stale token");
        return;
    }
    juce::StringPairArray form(true);
    form.set("loopId", loopId);
    form.set("matchHistoryId", matchHistoryId);
    form.set("bpm", juce::String(bpm));
    form.set("shift", juce::String(shift));
    auto request = makeFormRequest(config.getApiUrl(path(dragHistoryPostSlot)), {}, tokenHeader(token), form);
    prepare(request);
    if (!isOk(request.perform(299)))
        juce::Logger::writeToLog("Failed to record drag-out history, non 2xx response. " + loopId + " " +
                                 matchHistoryId);
}

//==============================================================================
PurchaseResult TovralinApi::purchaseMatch(const juce::String& loopId)
{
    const auto token = getToken();
    if (!tokenIsFresh(token))
        return {};

    juce::StringPairArray form(true);
    form.set("loopId", loopId);
    auto request = makeFormRequest(config.getApiUrl(path(purchaseSlot)), {}, tokenHeader(token), form);
    prepare(request);
    // 400 counts as answered so that the service's message stays readable.
    const int status = request.perform(400);
    if (status != 200 && status != 400)
        return {};

    const auto answer = request.getJsonResponse({});
    try
    {
        if (!answer.is_object())
            throw std::runtime_error("purchase answer is no object");
        if (status == 400)
            return {false, jsonGetString(answer, "message")};
        // An accepted purchase without an address is still a purchase; the caller keeps the
        // address it has.
        const auto data = answer.contains("data") ? answer.at("data") : nlohmann::json();
        return {true, jsonGetString(data, "newAudioUrl")};
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("exception during TovralinApi::purchaseMatch");
        return {};
    }
}

//==============================================================================
FilterCriterion TovralinApi::parseFilterCriterion(const nlohmann::json& element)
{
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
    for (const auto& value : values)
        criterion.values.add(fromUtf8(value.get<std::string>()));
    return criterion;
}

FilterCriteria TovralinApi::getFilterCriteria()
{
    auto request = makeTextPlainRequest(config.getApiUrl(path(filtersSlot)), {}, tokenHeader(getToken()), {},
                                        HttpMethod::GET);
    prepare(request);
    if (request.perform(299) != 200)
        return {};

    const auto answer = request.getJsonResponse({});
    FilterCriteria result;
    try
    {
        if (!answer.is_array())
            return {};
        for (const auto& element : answer)
        {
            if (!element.is_object() || !element.contains("name"))
            {
                juce::Logger::writeToLog("Filter criteria does not contain name attribute.");
                return {};
            }
            if (!element.at("name").is_string())
            {
                juce::Logger::writeToLog("Filter criteria name does not contain a suitable value.");
                return {};
            }
            const auto name = fromUtf8(element.at("name").get<std::string>());
            if (name.equalsIgnoreCase("Mood") || name.equalsIgnoreCase("Instrument") ||
                name.equalsIgnoreCase("Style"))
                result.criteria.push_back(parseFilterCriterion(element));
        }
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during TovralinApi::getFilterCriteria");
        return {};
    }
    result.valid = true;
    return result;
}
