// The match request and the loop parser that every result list shares.
#include "JsonAccess.h"
#include "QloConstants.h"
#include "TovralinApi.h"

#include <cmath>
#include <stdexcept>

namespace
{
// Turns a std::string of UTF-8 bytes into a juce::String. Only c_str is passed, with no length, so
// the text ends at its first zero byte.
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// Array elements in order, object members in key order, any other value as one element.
template <typename Visit> void forEachElement(const nlohmann::json& value, Visit&& visit)
{
    // A null value visits nothing. A missing list read as json() therefore gives no elements, not
    // one null element.
    if (value.is_null())
        return;
    // nlohmann::json walks an object's values in key order. A list sent as a keyed object still
    // gives its loops, just as an array would.
    if (value.is_array() || value.is_object())
    {
        for (const auto& element : value)
            visit(element);
        return;
    }
    // A lone scalar is visited once. One number where an array was expected parses like a
    // one-element list.
    visit(value);
}

// The largest pitch shift, in semitones either way, that parseMatch accepts. That is four octaves
// up or down. A larger magnitude is logged and replaced by 0.
constexpr double maxLoopShift = 48.0;

// Reads the exit flag of the calling JUCE thread. The calls below check it between steps so that a
// thread asked to stop returns cancelled instead of going on to parse.
bool exitRequested()
{
    return juce::Thread::currentThreadShouldExit();
}
} // namespace

// Gives an empty vector when the loop is not an object or has no WaveGraphData. Any element that
// is not a string, boolean or number throws std::runtime_error, and the callers' catch blocks turn
// that into badAnswer.
std::vector<float> TovralinApi::parseWaveGraphData(const nlohmann::json& loop)
{
    std::vector<float> values;
    if (!loop.is_object() || !loop.contains("WaveGraphData"))
        return values;

    // Heights outside 0..1 (a number outside 0..10000) would overflow the renderer: clamped.
    auto height = [](double v) { return std::isfinite(v) ? (float)juce::jlimit(0.0, 1.0, v) : 0.0f; };
    forEachElement(loop.at("WaveGraphData"),
                   [&values, &height](const nlohmann::json& element)
                   {
                       // Strings are read as heights already in 0..1: "0.5" stays 0.5, and text
                       // that is not a number reads as 0. Numbers are divided by 10000, so 5000
                       // gives 0.5 and 20000 clamps to 1. Booleans give 0 or 0.0001 and are not
                       // clamped.
                       if (element.is_string())
                           values.push_back(height(fromUtf8(element.get<std::string>()).getDoubleValue()));
                       else if (element.is_boolean())
                           values.push_back((element.get<bool>() ? 1.0f : 0.0f) * 0.0001f);
                       else if (element.is_number())
                           values.push_back(height(element.get<double>() * 0.0001));
                       else
                           throw std::runtime_error(std::string("type must be number, but is ") +
                                                    element.type_name());
                   });
    return values;
}

// Gives an empty string when the loop or its addToCartUri is not an object, or a key is missing.
// An href that is not a string throws from get, and the caller's catch handles it.
juce::String TovralinApi::parseAddToCartUrl(const nlohmann::json& loop)
{
    if (!loop.is_object() || !loop.contains("addToCartUri"))
        return {};
    const auto& link = loop.at("addToCartUri");
    if (!link.is_object() || !link.contains("href"))
        return {};
    // Every trailing '=' is cut, so "abc==" becomes "abc". Any other character at the end stops
    // the trimming.
    return fromUtf8(link.at("href").get<std::string>()).trimCharactersAtEnd("=");
}

// Adds one QloMatch per element of list to page.matches, in list order. An exception while reading
// a loop propagates out and leaves the loops already added in page.
void TovralinApi::parseMatch(QloMatchData& page, const nlohmann::json& list,
                             const juce::String& matchHistoryId)
{
    forEachElement(list,
                   [&](const nlohmann::json& loop)
                   {
                       const auto distance = jsonGetDouble(loop, "Distance");
                       auto audioUrl = jsonGetStringEither(loop, "AudioUrl", "audioUrl");
                       auto loopId = jsonGetStringEither(loop, "LoopId", "loopId");
                       auto title = jsonGetString(loop, "TrackTitle");
                       auto key = jsonGetString(loop, "Key");
                       auto cartUrl = parseAddToCartUrl(loop);
                       const auto length = jsonGetDouble(loop, "TrackLength");
                       const auto bpm = jsonGetDouble(loop, "BeatsPerMinute");
                       auto historyId = jsonGetString(loop, "matchHistoryId");
                       // The loop's own matchHistoryId wins. The request-wide id passed in is used
                       // only when the loop's is empty.
                       if (historyId.isEmpty())
                           historyId = matchHistoryId;
                       const juce::int32 owned = jsonGetBool(loop, "Owned") ? 1 : 0;
                       auto waveData = parseWaveGraphData(loop);
                       const auto favourite = jsonGetBool(loop, "Favourite");
                       const auto createdText = jsonGetString(loop, "createdAt");
                       // A missing createdAt is stored as 0. Present text is parsed as ISO 8601
                       // and kept as milliseconds since the epoch.
                       const juce::int64 createdAt =
                           createdText.isEmpty() ? 0 : juce::Time::fromISO8601(createdText).toMilliseconds();
                       // Semitones; a value that is not a plausible shift would overflow every int
                       // conversion.
                       auto shift = jsonGetDouble(loop, "Shift");
                       // NaN, infinities and values such as 60 or -49.5 are logged and replaced by
                       // 0. Exactly 48 and -48 pass unchanged.
                       if (!std::isfinite(shift) || std::abs(shift) > maxLoopShift)
                       {
                           juce::Logger::writeToLog("Shift out of range for " + loopId + ", taken as 0");
                           shift = 0.0;
                       }
                       const auto tuned = jsonGetTuned(loop);
                       const auto points = jsonGetInt(loop, "Points");

                       // Adjacent arguments length and bpm are both doubles. Swapping them, or any
                       // same-typed pair, would still compile, so the order must follow QloMatch's
                       // constructor.
                       page.matches.push_back(std::make_unique<QloMatch>(
                           std::move(historyId), distance, std::move(audioUrl), std::move(title),
                           std::move(key), std::move(loopId), std::move(cartUrl), length, bpm,
                           std::move(waveData), owned, favourite, createdAt, shift, tuned, points));
                   });
}

// Uploads the recording with the match mode, filters and rounded tempo, then parses the returned
// Matches into a page. The build lambda runs inside callAuthorised and receives the token header
// lines.
QloCallResult<std::unique_ptr<QloMatchData>>
TovralinApi::getRecommendations(const juce::String& recordingFile, const FilterSelection& selection,
                                double bpm, const juce::StringPairArray& analytics)
{
    // The request is built only once the token has passed, so a stale login is reported before
    // the recording is looked at.
    auto build = [&](const juce::StringArray& tokenLines) -> std::unique_ptr<HttpRequest>
    {
        // The builder returning nullptr stops the call before anything is sent. Below, that case
        // is told apart by sent.request being null.
        const juce::File file(recordingFile);
        // An empty, relative or missing path is logged and ends the call with no request.
        if (recordingFile.isEmpty() || !juce::File::isAbsolutePath(recordingFile) || !file.exists())
        {
            juce::Logger::writeToLog("Tried to get matches for non-existent file: " + recordingFile);
            return nullptr;
        }
        juce::Logger::writeToLog("-- Get Matches for File " + recordingFile);
        // Checked after the file test, so a stop requested meanwhile aborts before the form is
        // built and the file attached.
        if (exitRequested())
            return nullptr;

        juce::String feature, percussive;
        // Harmony sends feature harmony with Nonpercussive. Rhythm sends rhythm with no Percussive
        // field. Drums sends rhythm with Percussive. Any other mode is refused.
        switch (selection.matchMode)
        {
            case FilterSelection::harmony:
                feature = "harmony";
                percussive = "Nonpercussive";
                break;
            case FilterSelection::rhythm:
                feature = "rhythm";
                break;
            case FilterSelection::drums:
                feature = "rhythm";
                percussive = "Percussive";
                break;
            default:
                juce::Logger::writeToLog(
                    "The AI is not currently capable of supporting multi match strategies");
                return nullptr;
        }

        MultipartForm form;
        form.addField("feature-name", feature);
        if (percussive.isNotEmpty())
            form.addField("Percussive", percussive);
        form.addField("limit", "20");
        // The tempo is sent as a whole number, so 119.6 goes as 120.
        form.addField("BPM", juce::String(juce::roundToInt(bpm)));
        form.addField("version", QloConstants::pluginVersionText);
        // Each analytics pair becomes a field with the prefix analytics_. A key os is sent as
        // analytics_os.
        for (int i = 0; i < analytics.size(); ++i)
            form.addField("analytics_" + analytics.getAllKeys()[i], analytics.getAllValues()[i]);
        // The shift range is sent only in harmony mode.
        if (selection.matchMode == FilterSelection::harmony)
            form.addField("shift", config.getShiftRange());
        // Sections without tags are left out. Tags are joined by commas, so Mood with Dark and
        // Calm sends "Dark,Calm".
        for (const auto& section : selection.sections)
            if (!section.values.isEmpty())
                form.addField(section.name, section.values.joinIntoString(","));
        // The upload is always labelled audio/ogg, whatever the file's extension.
        form.addFile(file, "File", "audio/ogg", file.getFileName());
        return std::unique_ptr<HttpRequest>(new HttpRequest(
            makeMultipartRequest(config.getApiUrl(path(recommendationsSlot)), {}, tokenLines, form)));
    };

    AuthorisedCall call;
    call.authFailLine = "Authentication expired unexpectedly during matching.";
    auto sent = callAuthorised(call, build);
    auto result = resultOf<std::unique_ptr<QloMatchData>>(sent);
    if (!result.ok())
    {
        // When nothing was sent, any failure except badInput is reported as a login failure. A
        // badInput during a thread stop becomes cancelled instead.
        if (sent.request == nullptr) // stopped before sending
        {
            if (result.failure != QloCallFailure::badInput)
                result.message = "Login failed - could not authenticate to match server.";
            else if (exitRequested())
                result.failure = QloCallFailure::cancelled;
            return result;
        }
        // A 401 after sending gets the message Authentication expired. Other failures keep
        // resultOf's message and are only logged.
        if (sent.status == 401)
            result.message = "Authentication expired";
        else
            juce::Logger::writeToLog("Get matches returned error code aborting.");
        return result;
    }
    // A stop requested while the answer arrived discards it as cancelled before any parsing.
    if (exitRequested())
    {
        result.failure = QloCallFailure::cancelled;
        return result;
    }

    auto page = std::make_unique<QloMatchData>();
    page->recordingFile = recordingFile;
    const auto answer = sent.request->getJsonResponse({"WaveGraphData"});
    try
    {
        // Loop describes the uploaded recording, and its Key and Tuned go onto the page. A Key
        // that is not a string or a Tuned that is not a boolean throws into the catch below.
        if (answer.is_object() && answer.contains("Loop"))
        {
            const auto& loop = answer.at("Loop");
            if (loop.is_object() && loop.contains("Key"))
                page->key = QloMusicalKey::fromText(fromUtf8(loop.at("Key").get<std::string>()));
            if (loop.is_object() && loop.contains("Tuned"))
                page->tuned = loop.at("Tuned").get<bool>();
        }
        // With no Matches member the result is badAnswer. The Loop fields already set on the page
        // are dropped with it.
        if (!answer.is_object() || !answer.contains("Matches"))
        {
            juce::Logger::writeToLog("No Matches Returned by API.");
            result.failure = QloCallFailure::badAnswer;
            return result;
        }
        parseMatch(*page, answer.at("Matches"), jsonGetString(answer, "matchHistoryId"));
        // In harmony mode every match is marked transposed with reason ai. In other modes those
        // fields keep whatever QloMatch set.
        if (selection.matchMode == FilterSelection::harmony)
        {
            for (auto& match : page->matches)
            {
                match->transposed = true;
                match->transposeReason = "ai";
            }
        }
    }
    catch (const std::exception&)
    {
        // Any std::exception from parsing discards the whole page, including loops already added.
        // That covers nlohmann type errors and parseWaveGraphData's runtime_error.
        juce::Logger::writeToLog("Exception whilst decoding matches ");
        result.failure = QloCallFailure::badAnswer;
        return result;
    }
    result.value = std::move(page);
    return result;
}
