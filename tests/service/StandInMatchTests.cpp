// The stand-in's match answers: the recording's key, loops ranked by tempo and key distance
// with their transposition, and waveform outlines drawn from each loop's audio.
#include "HttpTransport.h"
#include "ServiceTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// A triad struck on every beat at 120 bpm, 4 s, 48 kHz, with a quiet octave-down root as a bass.
juce::AudioBuffer<float> triad(double rootHz, bool minor)
{
    constexpr double rate = 48000.0;
    // 4 s of samples at 48 kHz, which holds eight beats.
    juce::AudioBuffer<float> audio(2, (int)(4 * rate));
    // 24000 samples, half a second per beat, which gives 120 bpm.
    const int beat = (int)(rate / 2);
    // Root, third (3 semitones up for minor, 4 for major), fifth 7 semitones up, and the root an
    // octave down.
    const double notes[] = {rootHz, rootHz * std::pow(2.0, (minor ? 3 : 4) / 12.0),
                            rootHz * std::pow(2.0, 7 / 12.0), rootHz / 2};
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // t restarts at each beat, so every note's phase and the exp(-4t) decay restart there,
        // striking the chord again.
        const double t = (i % beat) / rate;
        double v = 0.0;
        for (size_t n = 0; n < 4; ++n)
            v += (n == 3 ? 0.5 : 1.0) * std::sin(2.0 * juce::MathConstants<double>::pi * notes[n] * t);
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, (float)(0.2 * std::exp(-4.0 * t) * v));
    }
    return audio;
}
} // namespace

TEST(StandInKeys, EstimatesTheKeyOfAChord)
{
    struct Case
    {
        double root;
        bool minor;
        const char* key;
    };
    // Each root with its expected key name: minor keys end in m and sharps are spelled with #.
    for (const auto& c : {Case{220.0, true, "Am"}, Case{261.63, false, "C"}, Case{185.0, true, "F#m"},
                          Case{311.13, false, "D#"}, Case{146.83, true, "Dm"}})
        EXPECT_EQ(ServiceStandIn::estimateKey(triad(c.root, c.minor), 48000.0), c.key) << c.root;

    juce::AudioBuffer<float> silence(2, 48000);
    silence.clear();
    // Silence and a zero-length buffer both give an empty key.
    EXPECT_EQ(ServiceStandIn::estimateKey(silence, 48000.0), "") << "no tonal energy, no key";
    EXPECT_EQ(ServiceStandIn::estimateKey(juce::AudioBuffer<float>(2, 0), 48000.0), "");
}

TEST(StandInKeys, ShiftBringsTheLoopOntoTheRecordingsKey)
{
    struct Case
    {
        const char* recording;
        const char* loop;
        int shift;
    };
    // Every expected shift lies between -5 and 6. A tritone is +6 in either direction, relative
    // keys such as C and Am give 0, and "Bbmin" and "A#m" count as one key.
    for (const auto& c : {Case{"Am", "Cm", -3}, Case{"Am", "Em", 5}, Case{"Am", "Dm", -5}, Case{"D", "C", 2},
                          Case{"C", "Am", 0}, Case{"Am", "C", 0}, Case{"C", "G", 5}, Case{"G", "C", -5},
                          Case{"C", "F#", 6}, Case{"F#", "C", 6}, Case{"Bbmin", "A#m", 0}})
    {
        const auto shift = ServiceStandIn::keyShift(c.recording, c.loop);
        ASSERT_TRUE(shift.has_value()) << c.recording << " " << c.loop;
        EXPECT_EQ(*shift, c.shift) << c.recording << " " << c.loop;
    }
    // An empty key on either side or an unknown name such as H gives no shift.
    EXPECT_FALSE(ServiceStandIn::keyShift("Am", "").has_value());
    EXPECT_FALSE(ServiceStandIn::keyShift("", "C").has_value());
    EXPECT_FALSE(ServiceStandIn::keyShift("H", "C").has_value());
}

TEST(StandInKeys, WaveformOutlineFollowsTheLoopsBeats)
{
    ServiceStandIn standIn;
    for (const auto& loop : standIn.getCatalogue())
    {
        const auto wave = standIn.getWaveGraphData(loop.id);
        ASSERT_EQ(wave.size(), 560u) << loop.id;
        // The chord is struck on each of the loop's 8 beats and decays: 8 rises in the outline.
        const auto top = *std::max_element(wave.begin(), wave.end());
        int rises = 0;
        for (size_t i = 1; i < wave.size(); ++i)
            rises += wave[i] > top / 2 && wave[i - 1] < top / 10 ? 1 : 0;
        // For a 2-bar loop, 8 beats: the first strike is at index 0 with no low point before it,
        // so 7 rises are counted.
        EXPECT_EQ(rises, loop.bars * 4 - 1) << loop.id << ": the first beat starts the outline";
        // Outline values are expected between 0 and 10000, with a peak above 3000.
        EXPECT_GT(*std::max_element(wave.begin(), wave.end()), 3000) << loop.id;
        EXPECT_LE(*std::max_element(wave.begin(), wave.end()), 10000) << loop.id;
        EXPECT_GE(*std::min_element(wave.begin(), wave.end()), 0) << loop.id;
    }
    EXPECT_TRUE(standIn.getWaveGraphData("no-such-loop").empty());
}

using StandInMatches = ServiceFixture;

TEST_F(StandInMatches, RanksByTempoAndKeyAndCarriesTheShift)
{
    const auto url = standIn.getApiBase() + "v5/getRecommendations";
    // A 60-second token issued directly by standIn, sent as the only extra header.
    const juce::StringArray token{"token:" + standIn.issueToken("user@example.test", 60000)};
    // The recording file is deleted when the TemporaryFile goes out of scope at the end of the
    // test.
    juce::TemporaryFile recording(".ogg");
    {
        const auto audio = triad(220.0, true);
        juce::OggVorbisAudioFormat format;
        // The writer lives in this block so it is destroyed, finishing the Ogg file, before ask
        // uploads it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(recording.getFile()), 48000.0, 2, 16, {}, 4));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    // Sends one getRecommendations form with the given tempo, limit and shift range, expects
    // status 200, and returns the parsed JSON body.
    auto ask = [&](const char* bpm, const char* limit, const char* shift)
    {
        MultipartForm form;
        form.addField("feature-name", "harmony");
        form.addField("limit", limit);
        form.addField("BPM", bpm);
        form.addField("version", "v2.0.5");
        form.addField("shift", shift);
        form.addFile(recording.getFile(), "File", "audio/ogg", "take.ogg");
        auto request = makeMultipartRequest(url, {}, token, form);
        EXPECT_EQ(request.perform(299), 200);
        return request.getJsonResponse({});
    };

    // An A minor take at 124 bpm: the C minor loop at 124 bpm, 3 semitones down, comes before
    // the A minor loop at 120 bpm.
    const auto answer = ask("124", "20", "[6,-5]");
    EXPECT_EQ(answer["Loop"]["Key"], "Am");
    EXPECT_EQ(answer["Loop"]["Tuned"], true);
    const auto& matches = answer["Matches"];
    ASSERT_EQ(matches.size(), standIn.getCatalogue().size());
    EXPECT_EQ(matches[0]["LoopId"], "loop-006");
    EXPECT_EQ(matches[0]["Shift"], -3);
    EXPECT_EQ(matches[1]["LoopId"], "loop-001");
    EXPECT_EQ(matches[1]["Shift"], 0);
    // Distance never decreases down the list.
    for (size_t i = 1; i < matches.size(); ++i)
        EXPECT_LE(matches[i - 1]["Distance"].get<double>(), matches[i]["Distance"].get<double>());
    for (const auto& m : matches)
    {
        EXPECT_EQ(m["WaveGraphData"].size(), 560u);
        if (m["LoopId"] == "loop-007")
        {
            EXPECT_EQ(m["Shift"], 5) << "E minor up a fourth";
        }
        if (m["LoopId"] == "loop-004")
        {
            EXPECT_EQ(m["Shift"], 0) << "a loop without a key is not transposed";
        }
    }

    // The limit caps the list; a narrower transposition range leaves a loop untransposed and
    // further away.
    EXPECT_EQ(ask("124", "2", "[6,-5]")["Matches"].size(), 2u);
    // With the range [2,-2], loop-006's shift of -3 is out of reach, so it comes back at shift 0.
    const auto narrow = ask("124", "20", "[2,-2]");
    for (const auto& m : narrow["Matches"])
        if (m["LoopId"] == "loop-006")
        {
            EXPECT_EQ(m["Shift"], 0);
            EXPECT_DOUBLE_EQ(m["Distance"].get<double>(), 3.0) << "six semitones' worth of key distance";
        }
}
