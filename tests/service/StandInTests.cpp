// The stand-in itself: what later issues rely on (accounts, catalogue audio, state changes).
#include "HttpTransport.h"
#include "ServiceTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// The status and parsed JSON body of one call.
struct Answer
{
    int status = 0;
    nlohmann::json json;
};

// POST sends form as a form body; other methods send an empty text body and ignore form. The
// status comes from perform(999) and json from the response body.
Answer call(const juce::String& url, HttpMethod method, const juce::StringArray& headers,
            const juce::StringPairArray& form = {})
{
    auto request = method == HttpMethod::POST ? makeFormRequest(url, {}, headers, form)
                                              : HttpRequest::withTextBody(url, {}, headers, {}, method);
    Answer a;
    a.status = request.perform(999);
    a.json = request.getJsonResponse({});
    return a;
}
} // namespace

using StandIn = ServiceFixture;

TEST_F(StandIn, CatalogueAudioHasTheLoopsTempoAndLength)
{
    for (const auto& loop : standIn.getCatalogue())
    {
        // Each loop is checked in both qualities: false is read as Ogg Vorbis, true as WAV.
        for (bool hq : {false, true})
        {
            auto data = standIn.getLoopAudio(loop.id, hq);
            std::unique_ptr<juce::AudioFormat> format;
            if (hq)
                format = std::make_unique<juce::WavAudioFormat>();
            else
                format = std::make_unique<juce::OggVorbisAudioFormat>();
            std::unique_ptr<juce::AudioFormatReader> reader(
                format->createReaderFor(new juce::MemoryInputStream(data, true), true));
            ASSERT_NE(reader, nullptr) << loop.id << hq;
            EXPECT_EQ(reader->numChannels, 2u);
            EXPECT_EQ(reader->sampleRate, 44100.0);
            const double seconds = (double)reader->lengthInSamples / reader->sampleRate;
            // The expected length is bars × 4 beats × 60 / bpm, so 2 bars at 120 bpm give 4 s,
            // within 10 ms.
            EXPECT_NEAR(seconds, loop.bars * 4 * 60.0 / loop.bpm, 0.01) << loop.id;
        }
    }
    // An unknown loop id gives an empty block.
    EXPECT_TRUE(standIn.getLoopAudio("no-such-loop", false).isEmpty());
}

// Large answers (the high-quality WAV files, ~700 kB) used to be cut short when the socket's
// send buffer was full.
TEST_F(StandIn, LargeAudioFilesArriveWhole)
{
    // Three rounds over the catalogue, each fetching every high-quality WAV through the default
    // transport.
    for (int round = 0; round < 3; ++round)
        for (const auto& loop : standIn.getCatalogue())
        {
            const auto expected = standIn.getLoopAudio(loop.id, true);
            HttpTransportRequest request;
            request.url = standIn.getBaseUrl() + "files/hq/" + loop.id + ".wav";
            int status = 0;
            juce::StringPairArray headers(true);
            auto stream = HttpTransport::getDefault().open(request, status, headers);
            ASSERT_NE(stream, nullptr) << loop.id;
            juce::MemoryBlock body;
            // -1 reads until the stream ends; completedCleanly then tells whether the transfer
            // finished without an error.
            juce::MemoryOutputStream(body, false).writeFromInputStream(*stream, -1);
            EXPECT_EQ(status, 200);
            EXPECT_TRUE(stream->completedCleanly()) << loop.id;
            EXPECT_TRUE(body == expected)
                << loop.id << ": " << body.getSize() << " of " << expected.getSize();
        }
}

TEST_F(StandIn, FavouritesHistoryPurchaseAndFilters)
{
    const auto base = standIn.getApiBase() + "v5/";
    const juce::StringArray token{"token:" + standIn.issueToken("user@example.test", 60000)};

    juce::StringPairArray add;
    add.set("loopId", "loop-002");
    add.set("Shift", "-1");
    // Adding a favourite and listing it gives a total of 1 with Favourite true; deleting it brings
    // the total back to 0.
    EXPECT_EQ(call(base + "favourites", HttpMethod::POST, token, add).status, 200);
    auto page = call(base + "favourites?pageNo=1&perPage=30", HttpMethod::GET, token);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.json["data"]["total"], 1);
    EXPECT_EQ(page.json["data"]["loops"][0]["LoopId"], "loop-002");
    EXPECT_EQ(page.json["data"]["loops"][0]["Favourite"], true);
    EXPECT_EQ(call(base + "favourites/loop-002", HttpMethod::DELETE_, token).status, 200);
    EXPECT_EQ(call(base + "favourites", HttpMethod::GET, token).json["data"]["total"], 0);

    juce::StringPairArray drag;
    drag.set("loopId", "loop-003");
    drag.set("matchHistoryId", "mh-1");
    // A drag-out record with a match history id shows up first in the history list.
    EXPECT_EQ(call(base + "dragOutHistory", HttpMethod::POST, token, drag).status, 200);
    EXPECT_EQ(call(base + "dragOutHistory", HttpMethod::GET, token).json["data"]["loops"][0]["LoopId"],
              "loop-003");

    juce::StringPairArray buy;
    buy.set("loopId", "loop-004"); // 3 points of 10
    // The answer points at the loop's high-quality WAV, and 3 points are taken from 10, leaving 7.
    const auto bought = call(base + "purchase", HttpMethod::POST, token, buy);
    EXPECT_EQ(bought.status, 200);
    EXPECT_EQ(bought.json["data"]["newAudioUrl"],
              (standIn.getBaseUrl() + "files/hq/loop-004.wav").toStdString());
    EXPECT_EQ(standIn.getAccount("user@example.test")->points, 7);

    const juce::StringArray guestToken{"token:" + standIn.issueToken("guest@example.test", 60000)};
    // The guest account cannot pay for the same loop and gets 400 with the message "Not enough
    // points".
    const auto refused = call(base + "purchase", HttpMethod::POST, guestToken, buy);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json["message"], "Not enough points");

    // filters answers a top-level array of three sections, Mood first.
    const auto filters = call(base + "filters", HttpMethod::GET, token);
    ASSERT_EQ(filters.json.size(), 3u);
    EXPECT_EQ(filters.json[0]["name"], "Mood");

    // Expired and missing tokens are refused.
    const juce::StringArray expired{"token:" + standIn.issueToken("user@example.test", -1)};
    // issueToken with a lifetime of -1 ms gives a token that has already expired; it and a request
    // with no token both get 401.
    EXPECT_EQ(call(base + "getUser", HttpMethod::GET, expired).status, 401);
    EXPECT_EQ(call(base + "getUser", HttpMethod::GET, {}).status, 401);
}

TEST_F(StandIn, RecommendationsNeedADecodableRecording)
{
    const auto url = standIn.getApiBase() + "v5/getRecommendations";
    const juce::StringArray token{"token:" + standIn.issueToken("user@example.test", 60000)};

    juce::TemporaryFile recording(".ogg");
    // A catalogue loop's own Ogg data serves as the recording, so it decodes and its key, Am, is
    // known.
    auto ogg = standIn.getLoopAudio("loop-001", false);
    recording.getFile().replaceWithData(ogg.getData(), ogg.getSize());
    MultipartForm form;
    form.addField("feature-name", "harmony");
    form.addField("limit", "20");
    form.addField("BPM", "124");
    form.addField("version", "v2.0.5");
    form.addField("shift", "[6,-5]");
    form.addFile(recording.getFile(), "File", "audio/ogg", recording.getFile().getFileName());
    {
        auto request = makeMultipartRequest(url, {}, token, form);
        ASSERT_EQ(request.perform(299), 200);
        const auto answer = request.getJsonResponse({"WaveGraphData"});
        EXPECT_EQ(answer["Matches"].size(), standIn.getCatalogue().size());
        // The answer carries a string matchHistoryId at its top level.
        EXPECT_TRUE(answer["matchHistoryId"].is_string());
        EXPECT_EQ(answer["Loop"]["Key"], "Am");
    }
    // A request without its fields, or with a recording that does not decode, is refused.
    MultipartForm noFields;
    noFields.addFile(recording.getFile(), "File", "audio/ogg", "take.ogg");
    // A form with only the file and none of the fields is refused with 400.
    EXPECT_EQ(makeMultipartRequest(url, {}, token, noFields).perform(299), 400);

    recording.getFile().replaceWithText("not audio");
    // The copy keeps form's fields; its file list is rebuilt around the file, which now holds
    // text.
    auto bad = form;
    bad.files.clear();
    bad.addFile(recording.getFile(), "File", "audio/ogg", "take.ogg");
    auto request = makeMultipartRequest(url, {}, token, bad);
    EXPECT_EQ(request.perform(299), 400);
}

TEST_F(StandIn, WrongJsonTypesKeepTheShape)
{
    // wrongJsonTypes on the version route still answers 200, with current a number and active an
    // array of numbers.
    standIn.setFailure(StandInFailure::wrongJsonTypes, "version");
    const auto answer = call(standIn.getApiBase() + "version", HttpMethod::GET, {});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.json["current"].is_number());
    EXPECT_TRUE(answer.json["active"].is_array());
    EXPECT_TRUE(answer.json["active"][0].is_number());
}

TEST(StandInProgram, RunsAsAChildProcessOnAGivenPort)
{
    int port = 0;
    {
        // The probe socket closes at the end of this block, leaving port free for the child to
        // take.
        juce::StreamingSocket probe; // a port that is free right now
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        port = probe.getBoundPort();
    }
    juce::ChildProcess child;
    // TLS_STANDIN_PROGRAM is a macro naming the program to run; stream flags 0 capture neither of
    // its output streams.
    ASSERT_TRUE(child.start(juce::StringArray{TLS_STANDIN_PROGRAM, "--port", juce::String(port)}, 0));

    // Poll until it answers, with a deadline (never read its output: JUCE's read blocks).
    const auto base = "http://127.0.0.1:" + juce::String(port) + "/";
    int status = 0;
    const auto deadline = juce::Time::currentTimeMillis() + 10000;
    // Polls api/version every 20 ms until it answers 200, the child exits, or 10 s pass.
    while (status != 200 && child.isRunning() && juce::Time::currentTimeMillis() < deadline)
    {
        auto request = HttpRequest::withTextBody(base + "api/version", {}, {}, {}, HttpMethod::GET);
        status = request.perform(299);
        if (status != 200)
            juce::Thread::sleep(20);
    }
    EXPECT_EQ(status, 200);
    // The child is killed and not left to exit by itself, then waited on for up to 5 s.
    EXPECT_TRUE(child.kill());
    EXPECT_TRUE(child.waitForProcessToFinish(5000));
}
