// From a finished take to a playable preview, step by step, on one core: the take's Ogg file,
// the match request and the preview's download (against the local stand-in, which decodes the
// upload as the real service does), decoding, resampling to the host rate, stretching to the host
// tempo with the engine's mode 0, normalising. The loop is 8 s of stereo at 44.1 kHz (4 bars at
// 120 bpm); the host runs at 48 kHz and 124 bpm. The stretch step's figure is its speed against
// real time (8 s of audio); the goal is 30x or more. A summary table follows the benchmarks.
#include "HttpTransport.h"
#include "QloAudioDecode.h"
#include "QloPlaybackProcessorThread.h"
#include "QloRecordingFile.h"
#include "QloStretchDriver.h"
#include "ServiceStandIn.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sched.h>
#include <string>

namespace
{
// The take is written at this rate, and the decode step fails unless the downloaded preview comes
// back at exactly this rate.
constexpr double loopRate = 44100.0;
constexpr double hostRate = 48000.0;
constexpr double loopBpm = 120.0;
constexpr double hostBpm = 124.0;
// Sets both the take's length (8 × 44100 = 352800 frames) and the real-time reference for the
// stretch speed: a stretch taking 0.2 s per iteration reports 40x.
constexpr double loopSeconds = 8.0;
const juce::String loopId = "bench-8s";

// Keys must be the step names listed in main, or a step never appears in the summary table.
std::map<std::string, double> stepSeconds; // median-free: the last run's mean per iteration

// Shared state carried from one benchmark to the next. Each step reads the buffer or file the
// previous step left here, so the steps depend on running in the order they are registered.
struct Fixture
{
    juce::File home;
    ServiceStandIn standIn;
    juce::String token;
    juce::AudioBuffer<float> take; // the finished take: 8 s stereo at 44.1 kHz
    juce::File takeOgg;            // written by the encode step
    juce::MemoryBlock previewOgg;  // downloaded by the request step
    juce::File previewFile;
    std::unique_ptr<juce::AudioBuffer<float>> decoded, resampled, stretched;

    Fixture()
    {
        // The save folder lives under HOME: never the user's own.
        home = juce::File::createTempFile("bench-home");
        home.createDirectory();
        // The third argument replaces any existing HOME for the whole process, so everything
        // written under HOME lands in the temporary folder.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        ServiceStandIn::Loop loop;
        loop.id = loopId;
        loop.title = "Bench Loop";
        loop.key = "Am";
        loop.bpm = loopBpm;
        loop.bars = 4;
        standIn.addLoops({loop});
        if (!standIn.start())
            std::abort();
        token = standIn.issueToken("user@example.test", 3600000);

        // A take of music: chords and noise bursts on the beats.
        const int n = (int)(loopSeconds * loopRate);
        take.setSize(2, n);
        // A fixed seed gives the same noise, and so the same take, on every run.
        juce::Random random(7);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / loopRate;
            // Restarts at 1 every 0.5 s, one beat at 120 bpm, and decays within the beat: 0.25 s
            // into a beat it is exp(-2) ≈ 0.135.
            const double env = std::exp(-8.0 * std::fmod(t, 0.5));
            // The peak is at most 0.2 × 2 + 0.05 = 0.45, so the take never clips.
            const double v = 0.2 * env *
                                 (std::sin(2 * juce::MathConstants<double>::pi * 220.0 * t) +
                                  std::sin(2 * juce::MathConstants<double>::pi * 329.63 * t)) +
                             0.05 * env * (random.nextFloat() * 2.0f - 1.0f);
            take.setSample(0, i, (float)v);
            // The right channel is scaled down so the two channels are not identical.
            take.setSample(1, i, (float)(0.9 * v));
        }
        previewFile = home.getChildFile("preview.ogg");
    }

    ~Fixture()
    {
        standIn.stop();
        home.deleteRecursively();
    }
};

std::unique_ptr<Fixture> theFixture; // made on first use, released before JUCE shuts down

Fixture& fixture()
{
    // Built lazily, so whichever benchmark runs first pays for the setup outside its timed loop.
    if (theFixture == nullptr)
        theFixture = std::make_unique<Fixture>();
    return *theFixture;
}

// One core for the whole process, the stand-in's threads included.
void pinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // sched_getcpu returns -1 on failure; jmax then falls back to core 0.
    const auto cpu = (size_t)juce::jmax(0, sched_getcpu());
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void record(benchmark::State& state, const char* name, double seconds)
{
    // Divides the summed time by the iteration count to get a mean; jmax keeps a run with zero
    // iterations from dividing by zero.
    stepSeconds[name] = seconds / (double)juce::jmax<benchmark::IterationCount>(1, state.iterations());
}

double now()
{
    // Converts milliseconds to seconds. Each step is timed with this clock around exactly the work
    // it measures, separate from the framework's timer.
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

void BM_1_OggEncode(benchmark::State& state)
{
    auto& f = fixture();
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = now();
        juce::String error;
        // Removes the previous iteration's file, so the existsAsFile check below tests only this
        // iteration's output.
        f.takeOgg.deleteFile();
        f.takeOgg = QloRecordingFile::writeRecordingOgg(f.take, f.take.getNumSamples(), loopRate, error);
        total += now() - t0;
        if (!f.takeOgg.existsAsFile())
            state.SkipWithError(("encode failed: " + error).toRawUTF8());
    }
    record(state, "Ogg encode", total);
}

// Builds a multipart/form-data body. Each field part opens with "--" plus the boundary, the file
// part carries its own headers before the raw Ogg bytes, and the closing boundary ends in "--".
// The boundary must match the one in the request's Content-Type header.
juce::MemoryBlock multipartBody(const juce::MemoryBlock& ogg, const juce::String& boundary)
{
    juce::MemoryOutputStream out;
    auto field = [&](const juce::String& name, const juce::String& value)
    {
        out << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
            << value << "\r\n";
    };
    field("feature-name", "harmony");
    field("Percussive", "Nonpercussive");
    field("limit", "20");
    // The host tempo is truncated to an integer: 124.
    field("BPM", juce::String((int)hostBpm));
    field("version", "v2.0.5");
    field("shift", "[-5,6]");
    out << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"take.ogg\"\r\n"
        << "Content-Type: audio/ogg\r\n\r\n";
    out.write(ogg.getData(), ogg.getSize());
    out << "\r\n--" << boundary << "--\r\n";
    return out.getMemoryBlock();
}

bool exchange(const HttpTransportRequest& request, juce::MemoryBlock& body, int& status)
{
    // Zeroed first so that a failed open reports status 0 in the error text.
    status = 0;
    juce::StringPairArray headers(true);
    auto stream = HttpTransport::getDefault().open(request, status, headers);
    if (stream == nullptr)
        return false;
    body.reset();
    // With false, the stream writes from the start of body; the reset above empties body so a
    // shorter answer leaves no old bytes behind.
    juce::MemoryOutputStream out(body, false);
    out.writeFromInputStream(*stream, -1);
    // A 200 whose stream ends early still counts as a failure.
    return status == 200 && stream->completedCleanly();
}

void BM_2_RequestAndDownload(benchmark::State& state)
{
    auto& f = fixture();
    // Encodes once here when the encode step did not leave a file, for example when it was
    // filtered out.
    if (!f.takeOgg.existsAsFile())
    {
        juce::String error;
        f.takeOgg = QloRecordingFile::writeRecordingOgg(f.take, f.take.getNumSamples(), loopRate, error);
    }
    juce::MemoryBlock ogg;
    f.takeOgg.loadFileAsData(ogg);
    const juce::String boundary = "----bench7d41";
    HttpTransportRequest match;
    match.url = f.standIn.getApiBase() + "v5/getRecommendations";
    match.method = "POST";
    match.headerLines = {"token: " + f.token, "Content-Type: multipart/form-data; boundary=" + boundary};
    // The request is built once, outside the timed loop, so only the two network exchanges are
    // timed.
    match.body = multipartBody(ogg, boundary);
    HttpTransportRequest download;
    download.url = f.standIn.getBaseUrl() + "files/preview/" + loopId + ".ogg";

    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = now();
        juce::MemoryBlock answer;
        int matchStatus = 0, downloadStatus = 0;
        const bool matched = exchange(match, answer, matchStatus);
        // Overwrites previewOgg on every iteration; the last download is the one kept.
        const bool fetched = exchange(download, f.previewOgg, downloadStatus);
        total += now() - t0;
        if (!matched || !fetched || f.previewOgg.isEmpty())
        {
            // Includes the first 120 characters of the answer with line breaks removed, so the
            // error stays on one line.
            const auto why = "request failed: match " + juce::String(matchStatus) + " " +
                             answer.toString().removeCharacters("\r\n").substring(0, 120) + ", download " +
                             juce::String(downloadStatus);
            state.SkipWithError(why.toRawUTF8());
            // Stops at the first failure, so previewOgg holds whatever the failing exchange left.
            break;
        }
        f.standIn.clearRequests();
    }
    // Saves the last download to disk so the decode step decodes the file that was actually
    // fetched.
    f.previewFile.replaceWithData(f.previewOgg.getData(), f.previewOgg.getSize());
    record(state, "request + download", total);
}

void BM_3_Decode(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.previewFile.existsAsFile())
        f.previewFile.replaceWithData(f.standIn.getLoopAudio(loopId, false).getData(),
                                      f.standIn.getLoopAudio(loopId, false).getSize());
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = now();
        double rate = 0.0;
        // The lambda is the cancel check; it never asks the decode to stop.
        f.decoded = decodeAudioFile(f.previewFile, rate, [] { return false; });
        total += now() - t0;
        if (f.decoded == nullptr || rate != loopRate)
            state.SkipWithError("decode failed");
    }
    record(state, "decode", total);
}

void BM_4_Resample(benchmark::State& state)
{
    auto& f = fixture();
    if (f.decoded == nullptr)
    {
        state.SkipWithError("no decoded loop");
        return;
    }
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = now();
        // At 8 s, 352800 frames at 44.1 kHz become 384000 at 48 kHz. Each iteration replaces the
        // previous result.
        f.resampled = resampleBuffer(*f.decoded, loopRate, hostRate);
        total += now() - t0;
    }
    record(state, "resample", total);
}

void BM_5_Stretch(benchmark::State& state)
{
    auto& f = fixture();
    if (f.resampled == nullptr)
    {
        state.SkipWithError("no resampled loop");
        return;
    }
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = now();
        // The tempo ratio is 124 / 120 ≈ 1.033. The lambda is the cancel check and never asks the
        // stretch to stop.
        f.stretched = stretchBuffer(*f.resampled, hostRate, loopBpm, hostBpm, 0.0, [] { return false; });
        total += now() - t0;
        if (f.stretched == nullptr)
            state.SkipWithError("stretch failed");
    }
    record(state, "stretch", total);
    // record has just stored this key, so the lookup reads this run's mean; for example, 0.25 s
    // gives 32x.
    state.counters["x_real_time"] = loopSeconds / stepSeconds["stretch"];
}

void BM_6_Normalise(benchmark::State& state)
{
    auto& f = fixture();
    if (f.stretched == nullptr)
    {
        state.SkipWithError("no stretched loop");
        return;
    }
    double total = 0.0;
    juce::AudioBuffer<float> copy;
    for (auto _ : state)
    {
        // Timing is paused around the copy, and the step's own timer also starts after it, so
        // neither clock counts the copy.
        state.PauseTiming();
        // normaliseBuffer changes the buffer in place, so each iteration needs a fresh copy rather
        // than the previous iteration's normalised output.
        copy.makeCopyOf(*f.stretched);
        state.ResumeTiming();
        const auto t0 = now();
        QloPlaybackProcessorThread::normaliseBuffer(copy);
        total += now() - t0;
    }
    record(state, "normalise", total);
}
} // namespace

// Registration order is the order the steps run in, and each step relies on the one before it.
BENCHMARK(BM_1_OggEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_2_RequestAndDownload)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_3_Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_4_Resample)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_5_Stretch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_6_Normalise)->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    pinToOneCore();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theFixture.reset();

    double sum = 0.0;
    std::printf("\nFrom a finished take to a playable preview (8 s stereo loop, 44.1 kHz -> 48 kHz, "
                "%.0f -> %.0f bpm, one core):\n",
                loopBpm, hostBpm);
    for (const char* step :
         {"Ogg encode", "request + download", "decode", "resample", "stretch", "normalise"})
    {
        const auto it = stepSeconds.find(step);
        // A step that never recorded, because it was filtered out or returned early, is left out
        // of both its row and the total.
        if (it == stepSeconds.end())
            continue;
        sum += it->second;
        std::printf("  %-20s %9.2f ms\n", step, it->second * 1000.0);
    }
    std::printf("  %-20s %9.2f ms\n", "total", sum * 1000.0);
    // Uses count rather than operator[], so an absent stretch step is not inserted as zero.
    if (stepSeconds.count("stretch") != 0)
        std::printf("  stretch speed: %.1fx real time (goal: 30x or more)\n",
                    loopSeconds / stepSeconds["stretch"]);
    return 0;
}
