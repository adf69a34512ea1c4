/*
 * Tests TovralinApi::getRecommendations against the running standIn and TovralinApi::parseMatch
 * against hand-built JSON. The fixture writes a one-second Ogg recording into a fresh temporary
 * folder, installs a fixed login token and two analytics entries, and `request` calls
 * getRecommendations with a filter selection for a given match mode. The first three tests read
 * back the multipart form standIn received, the failures it was told to produce and the answer
 * shapes served through a custom route. The last test checks field-by-field parsing without any
 * server.
 */
#include "ServiceTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// A short Ogg Vorbis recording in a temporary folder.
juce::File writeRecording(const juce::File& folder)
{
    // The multipart filename is expected to be exactly this file's name, so renaming it means
    // changing that expectation too.
    const auto file = folder.getChildFile("Tovr.ogg");
    // Two channels of 48000 samples at 48 kHz make one second of audio.
    juce::AudioBuffer<float> audio(2, 48000);
    // Each sample sums three sines scaled by 0.1, so it stays within ±0.3 and the 16-bit writer
    // does not clip.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            // An A minor chord: the stand-in reports the key it hears.
            audio.setSample(
                c, i,
                0.1f * (float)(std::sin(i * 2 * juce::MathConstants<double>::pi * 220.0 / 48000.0) +
                               std::sin(i * 2 * juce::MathConstants<double>::pi * 261.63 / 48000.0) +
                               std::sin(i * 2 * juce::MathConstants<double>::pi * 329.63 / 48000.0)));
    juce::OggVorbisAudioFormat format;
    // The writer owns the FileOutputStream and uses quality index 4 at 16 bits; it is destroyed at
    // return, which finishes the file before tests read its size.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 16, {}, 4));
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}

// Mood carries two tags and Style none; the tests expect Mood sent as "A,B" and Style left out of
// the form.
FilterSelection selectionFor(int mode)
{
    FilterSelection selection;
    selection.matchMode = mode;
    selection.sections = {{"Mood", {"A", "B"}}, {"Style", {}}};
    return selection;
}

class MatchRequest : public ServiceFixture
{
protected:
    // ServiceFixture::SetUp runs first so standIn is up before loginToken asks it to issue a
    // token.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        tokens.token = loginToken();
        api.setTokenSource(&tokens);
        recording = writeRecording(folder.getFile());
        // These entries reach the form prefixed with analytics_, as analytics_hostInfo and
        // analytics_wrapperType.
        analytics.set("hostInfo", "Test Host");
        analytics.set("wrapperType", "VST3");
    }

    // error is written only when the result carries a message, so a caller that reuses one String
    // must clear it between calls. The default tempo 127.6 is expected in the form as "128".
    std::unique_ptr<QloMatchData> request(int mode, juce::String& error, double bpm = 127.6)
    {
        auto result = api.getRecommendations(recording.getFullPathName(), selectionFor(mode), bpm, analytics);
        if (result.message.isNotEmpty())
            error = result.message;
        return std::move(result.value);
    }

    // Creates a uniquely named temporary directory on construction and deletes it with its
    // contents on destruction, so each test writes its recording into a fresh folder.
    struct Folder
    {
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
        juce::File getFile() const { return dir; }
        juce::File dir = juce::File::createTempFile("match-request");
    } folder;
    FixedTokenSource tokens;
    juce::File recording;
    juce::StringPairArray analytics{true};
};
} // namespace

TEST_F(MatchRequest, SendsTheFieldsOfEachStrategy)
{
    // One row per match mode: the expected feature-name, the Percussive value or nullptr when that
    // field must be absent, and whether shift is sent.
    struct Case
    {
        int mode;
        const char* feature;
        const char* percussive;
        bool shift;
    };
    for (const auto& c : {Case{1, "harmony", "Nonpercussive", true}, Case{2, "rhythm", nullptr, false},
                          Case{3, "rhythm", "Percussive", false}})
    {
        // Cleared for each case so the single-request check below sees only this mode's request.
        standIn.clearRequests();
        juce::String error;
        const auto page = request(c.mode, error);
        ASSERT_NE(page, nullptr) << c.mode;
        EXPECT_TRUE(error.isEmpty());

        const auto requests = standIn.getRequests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests.front();
        EXPECT_EQ(r.path, "/api/v5/getRecommendations");
        EXPECT_EQ(r.fields["feature-name"], c.feature);
        EXPECT_EQ(r.fields.containsKey("Percussive"), c.percussive != nullptr);
        if (c.percussive != nullptr)
            EXPECT_EQ(r.fields["Percussive"], c.percussive);
        EXPECT_EQ(r.fields.containsKey("shift"), c.shift);
        if (c.shift)
            EXPECT_EQ(r.fields["shift"], "[6,-5]");
        EXPECT_EQ(r.fields["limit"], "20");
        EXPECT_EQ(r.fields["BPM"], "128") << "the tempo is sent rounded";
        EXPECT_EQ(r.fields["version"], "v2.0.5");
        EXPECT_EQ(r.fields["analytics_hostInfo"], "Test Host");
        EXPECT_EQ(r.fields["Mood"], "A,B");
        EXPECT_FALSE(r.fields.containsKey("Style")) << "a section without tags sends nothing";
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].name, "File");
        EXPECT_EQ(r.files[0].filename, "Tovr.ogg") << "the name only, never a local path";
        EXPECT_EQ(r.files[0].contentType, "audio/ogg");
        EXPECT_EQ(r.files[0].data.getSize(), (size_t)recording.getSize());
        // loginToken prefixes "token:", six characters, so substring(6) is the bare issued value,
        // which must appear on its own header line named token.
        EXPECT_TRUE(r.rawText().contains("\r\ntoken:" + tokens.token.token.substring(6)));

        // Fields come in their order, the file part last.
        const auto body = r.bodyText();
        EXPECT_LT(body.indexOf("name=\"feature-name\""), body.indexOf("name=\"limit\""));
        EXPECT_LT(body.indexOf("name=\"analytics_wrapperType\""), body.indexOf("name=\"Mood\""));
        EXPECT_LT(body.indexOf("name=\"Mood\""), body.indexOf("name=\"File\""));

        // Am is the chord writeRecording put into the file.
        EXPECT_EQ(page->key.text, "Am");
        EXPECT_EQ(page->recordingFile, recording.getFullPathName());
        EXPECT_EQ(page->matches.size(), standIn.getCatalogue().size());
        for (const auto& match : page->matches)
        {
            // Only mode 1, the one that sends shift, gets transposed matches with the reason "ai".
            EXPECT_EQ(match->transposed, c.mode == 1);
            EXPECT_EQ(match->transposeReason, c.mode == 1 ? "ai" : "");
            EXPECT_TRUE(match->matchHistoryId.startsWith("mh-"));
            EXPECT_FALSE(match->waveGraphData.empty());
        }
    }
    // Checked once after all three modes, over everything they logged.
    EXPECT_FALSE(log.text().contains("\"WaveGraphData\": [")) << "waveforms are redacted in the log";
}

TEST_F(MatchRequest, FailuresGiveNoPageAndTheirMessage)
{
    juce::String error;
    // A token with only five seconds left: getRecommendations gives the login failure message and
    // sends nothing to standIn.
    tokens.token.expiryMs = juce::Time::currentTimeMillis() + 5000;
    EXPECT_EQ(request(1, error), nullptr);
    EXPECT_EQ(error, "Login failed - could not authenticate to match server.");
    EXPECT_TRUE(standIn.getRequests().empty());
    tokens.token = loginToken();

    error.clear();
    // With the recording gone there is no page and no message, only a log line; the file is
    // written again afterwards for the following steps.
    recording.deleteFile();
    EXPECT_EQ(request(1, error), nullptr);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(log.text().contains("Tried to get matches for non-existent file: "));
    recording = writeRecording(folder.getFile());

    // Mode 4 is refused; error is not cleared first, so only the log line is checked.
    EXPECT_EQ(request(4, error), nullptr);
    EXPECT_TRUE(log.text().contains("The AI is not currently capable of supporting multi match strategies"));

    struct Case
    {
        StandInFailure failure;
        const char* line;
    };
    // An HTTP 500 and a dropped connection log the same line, while malformed JSON logs another.
    // The log is cleared per case so each line is counted exactly once.
    for (const auto& c : {Case{StandInFailure::http500, "Get matches returned error code aborting."},
                          Case{StandInFailure::dropConnection, "Get matches returned error code aborting."},
                          Case{StandInFailure::malformedJson, "No Matches Returned by API."}})
    {
        log.clear();
        error.clear();
        standIn.setFailure(c.failure, "getRecommendations");
        EXPECT_EQ(request(1, error), nullptr);
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(log.count(c.line), 1) << c.line;
    }

    // A 401 is the only failure here that fills error, and it reports the refusal to the token
    // source once.
    standIn.setFailure(StandInFailure::http401, "getRecommendations");
    EXPECT_EQ(request(1, error), nullptr);
    EXPECT_EQ(error, "Authentication expired");
    EXPECT_EQ(tokens.authFailures, 1);
}

TEST_F(MatchRequest, AnswersOfEveryShape)
{
    nlohmann::json answer;
    // The lambda captures answer by reference, so assigning answer inside the loop changes what
    // each later request gets back.
    standIn.addRoute("POST", "/api/v5/getRecommendations",
                     [&answer](const StandInRequest&) { return StandInResponse::json(200, answer); });

    struct Case
    {
        const char* json;
        bool page;
        size_t matches;
        const char* line;
    };
    // An empty list and a null Matches both give an empty page; a missing Matches or a top-level
    // array give none; a null inside WaveGraphData or a numeric Key fails while decoding; Matches
    // as an object yields one match per member.
    const Case cases[] = {
        {R"({"Loop": {"Key": "Am", "Tuned": false}, "Matches": []})", true, 0, nullptr},
        {R"({"Matches": null})", true, 0, nullptr},
        {R"({"Loop": {"Key": "C"}})", false, 0, "No Matches Returned by API."},
        {R"([1, 2])", false, 0, "No Matches Returned by API."},
        {R"({"Matches": [{"WaveGraphData": [1, null]}]})", false, 0, "Exception whilst decoding matches "},
        {R"({"Loop": {"Key": 5}, "Matches": []})", false, 0, "Exception whilst decoding matches "},
        {R"({"Matches": {"b": {"LoopId": "2"}, "a": {"LoopId": "1"}}})", true, 2, nullptr},
    };
    for (const auto& c : cases)
    {
        log.clear();
        answer = nlohmann::json::parse(c.json);
        juce::String error;
        // Mode 2 sends no shift, so no row depends on transposition.
        const auto page = request(2, error);
        EXPECT_EQ(page != nullptr, c.page) << c.json;
        if (page != nullptr)
            EXPECT_EQ(page->matches.size(), c.matches) << c.json;
        if (c.line != nullptr)
            EXPECT_EQ(log.count(c.line), 1) << c.json;
    }

    // One more request to check that Key and Tuned from the Loop object reach the page.
    answer = nlohmann::json::parse(R"({"Loop": {"Key": "Am", "Tuned": false}, "Matches": []})");
    juce::String error;
    const auto page = request(2, error);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->key.text, "Am");
    EXPECT_FALSE(page->tuned);
}

TEST(MatchParsing, LoopObjects)
{
    // Four elements: capitalised keys with every field, lower-case spellings with an empty
    // matchHistoryId and a cart link given as a string, an element with its own matchHistoryId,
    // and a plain number.
    const auto list = nlohmann::json::parse(R"([
        {"AudioUrl": "https://a/1.ogg", "audioUrl": "https://b/1.ogg", "LoopId": "L1", "TrackTitle": "One",
         "Key": "F#m", "TrackLength": 8.5, "BeatsPerMinute": 124, "Owned": true, "Favourite": true,
         "createdAt": "2024-05-01T10:00:00Z", "Shift": -2, "Points": 3, "WaveGraphData": [10000, 2500, 0, "0.5"],
         "addToCartUri": {"href": "https://shop/add?id=L1=="}, "Distance": 0.25},
        {"audioUrl": "https://b/2.ogg", "loopId": "L2", "matchHistoryId": "", "Tuned": false,
         "addToCartUri": "https://not-an-object"},
        {"LoopId": "L3", "matchHistoryId": "own"},
        7
    ])");
    QloMatchData page;
    // The third argument is the list's match-history identifier, used for any element whose own is
    // missing or empty.
    TovralinApi::parseMatch(page, list, "mh-list");
    ASSERT_EQ(page.matches.size(), 4u);

    const auto& first = *page.matches[0];
    // The first element has both spellings, and AudioUrl is the one taken.
    EXPECT_EQ(first.audioUrl, "https://a/1.ogg");
    EXPECT_EQ(first.loopId, "L1");
    EXPECT_EQ(first.trackTitle, "One");
    EXPECT_EQ(first.key, "F#m");
    EXPECT_DOUBLE_EQ(first.trackLength, 8.5);
    EXPECT_DOUBLE_EQ(first.bpm, 124.0);
    // Owned true becomes the integer 1.
    EXPECT_EQ(first.owned, 1);
    EXPECT_TRUE(first.favourite);
    EXPECT_EQ(first.createdAt, juce::Time::fromISO8601("2024-05-01T10:00:00Z").toMilliseconds());
    EXPECT_DOUBLE_EQ(first.shift, -2.0);
    // The single Shift value -2 fills both shift and semitones.
    EXPECT_DOUBLE_EQ(first.semitones, -2.0);
    EXPECT_EQ(first.points, 3);
    // This element has no Tuned key, yet tuned is expected true.
    EXPECT_TRUE(first.tuned);
    // The href is read from the object, and the parsed link ends without the trailing "==".
    EXPECT_EQ(first.addToCartUrl, "https://shop/add?id=L1");
    EXPECT_DOUBLE_EQ(first.distance, 0.25);
    EXPECT_EQ(first.matchHistoryId, "mh-list");
    // Numbers are scaled by 1/10000 (10000 to 1.0, 2500 to 0.25), while the string "0.5" yields
    // 0.5.
    const std::vector<float> expectedWave{1.0f, 0.25f, 0.0f, 0.5f};
    EXPECT_EQ(first.waveGraphData, expectedWave);

    EXPECT_EQ(page.matches[1]->audioUrl, "https://b/2.ogg");
    EXPECT_EQ(page.matches[1]->loopId, "L2");
    EXPECT_EQ(page.matches[1]->matchHistoryId, "mh-list") << "an empty identifier takes the list's";
    EXPECT_FALSE(page.matches[1]->tuned);
    // A cart link given as a plain string instead of an object leaves addToCartUrl empty.
    EXPECT_TRUE(page.matches[1]->addToCartUrl.isEmpty());
    EXPECT_EQ(page.matches[2]->matchHistoryId, "own");
    EXPECT_TRUE(page.matches[3]->loopId.isEmpty()) << "a non-object element gives the defaults";
    EXPECT_EQ(page.matches[3]->owned, 0);
}
