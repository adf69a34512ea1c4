/*
 * Plays a plug-in as a host would, with a worker thread that feeds it looped WAV input or
 * generated music block by block in real time and records its output, while the calling thread
 * pumps the message loop so an optional editor window stays live. The threads share `stop`,
 * `position` and `audioFailed` as atomics; `audioFailure` is written before `audioFailed` is set
 * and is read only after the join. The session ends when the hold file appears, the deadline
 * passes, the recording buffer is full or the output turns non-finite. Only the samples actually
 * processed are written to the output WAV.
 */
#include "HostSession.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tlshost
{

namespace
{
// Flushing after each line lets a parent reading a pipe see it at once, since piped stdout is
// otherwise buffered.
void say(const juce::String& line)
{
    std::printf("session: %s\n", line.toRawUTF8());
    std::fflush(stdout);
}

// Shift-xor and multiply rounds mix every input bit into the low 32 bits, so one sample index
// gives repeatable noise with no generator state.
uint32_t hash32(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return (uint32_t)x;
}

// Note 69 is 440 Hz; for example, note 45 gives 440 · 2^(−24/12) = 110 Hz.
double midiToHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// One sample of the piece at time t (seconds); `beat` is the beat length in seconds.
double musicSample(int64_t sampleIndex, double rate, double beat, int channel)
{
    // At 124 bpm a beat is 0.4839 s, so t = 1.0 s gives beats 2.067, beatIndex 2, beatInBar 2 (a
    // kick) and inBeat 0.032 s.
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double t = (double)sampleIndex / rate;
    const double beats = t / beat;
    const auto beatIndex = (int64_t)std::floor(beats);
    const double inBeat = (beats - (double)beatIndex) * beat; // seconds since the beat
    const auto bar = beatIndex / 4;
    const int beatInBar = (int)(beatIndex % 4);

    // Am, F, C, G: root notes (MIDI) of the bass and the chord tones.
    static const int roots[4] = {45, 41, 48, 43};
    static const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
    // The chord changes once per bar and the progression repeats every four bars.
    const int chord = (int)(bar % 4);

    double v = 0.0;
    // Kick on beats 1 and 3: a falling sine.
    if (beatInBar == 0 || beatInBar == 2)
    {
        // The kick's pitch starts at 140 Hz on the beat and falls towards 50 Hz within a few tens
        // of milliseconds.
        const double f = 50.0 + 90.0 * std::exp(-inBeat * 30.0);
        v += 0.55 * std::exp(-inBeat * 9.0) * std::sin(twoPi * f * inBeat);
    }
    // Snare on 2 and 4, hats on every eighth: noise bursts.
    const double noise =
        (double)hash32((uint64_t)sampleIndex * 2654435761ull + (uint64_t)channel) / 4294967296.0 * 2.0 - 1.0;
    if (beatInBar == 1 || beatInBar == 3)
        v += 0.3 * std::exp(-inBeat * 18.0) * (0.7 * noise + 0.3 * std::sin(twoPi * 190.0 * inBeat));
    // Restarts every half beat, so the hat envelope fires twice per beat.
    const double inEighth = std::fmod(inBeat, beat * 0.5);
    v += 0.08 * std::exp(-inEighth * 60.0) * noise;
    // Bass: the root on every beat, plucked.
    v += 0.22 * std::exp(-inBeat * 3.0) * std::sin(twoPi * midiToHz(roots[chord]) * t);
    // Chords: sustained triad with a soft attack each bar.
    const double inBar = t - (double)(bar * 4) * beat;
    // Rises with a time constant of about 25 ms and then fades slowly, restarting at each bar
    // line.
    const double chordEnv = (1.0 - std::exp(-inBar * 40.0)) * std::exp(-inBar * 0.6);
    // The phase offset grows with channel and chord tone, which gives the small stereo spread.
    for (int i = 0; i < 3; ++i)
        v += 0.07 * chordEnv * std::sin(twoPi * midiToHz(chords[chord][i]) * t + 0.3 * channel * (i + 1));
    return v;
}

// Supplies input blocks by absolute sample position, either from a looped file or from the
// generator.
class AudioSource
{
public:
    AudioSource(const juce::AudioBuffer<float>* file, double rate, double bpm)
        : input(file), sampleRate(rate), tempo(bpm)
    {
    }

    void fill(juce::AudioBuffer<float>& block, int64_t position) const
    {
        if (input == nullptr)
        {
            fillGeneratedMusic(block, position, sampleRate, tempo);
            return;
        }
        const int length = input->getNumSamples();
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            // When the block has more channels than the file, the file's last channel is reused,
            // so a mono file feeds both sides.
            const auto* src = input->getReadPointer(juce::jmin(ch, input->getNumChannels() - 1));
            auto* dst = block.getWritePointer(ch);
            for (int i = 0; i < block.getNumSamples(); ++i)
                dst[i] = src[(position + i) % length];
        }
    }

private:
    const juce::AudioBuffer<float>* input;
    double sampleRate, tempo;
};

bool readWav(const juce::File& file, juce::AudioBuffer<float>& out, double& rate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    // Rejects empty files and files longer than one hour at their own rate, which also keeps the
    // length within int.
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64)reader->sampleRate * 3600)
    {
        error = "unusable length in " + file.getFullPathName();
        return false;
    }
    // At least one channel, so AudioSource always has a channel to read.
    out.setSize((int)juce::jmax(1u, reader->numChannels), (int)reader->lengthInSamples);
    reader->read(&out, 0, (int)reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return true;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, int numSamples, double rate)
{
    // Deleted first because FileOutputStream writes after any existing content instead of
    // replacing it.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), rate, (unsigned)buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Released only once the writer exists; if creation fails, the unique_ptr still frees the
    // stream.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, numSamples);
}
} // namespace

void fillGeneratedMusic(juce::AudioBuffer<float>& buffer, int64_t startSample, double sampleRate, double bpm)
{
    const double beat = 60.0 / bpm;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* out = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out[i] = (float)juce::jlimit(-0.99, 0.99, musicSample(startSample + i, sampleRate, beat, ch));
    }
}

bool writeGeneratedMusic(const juce::File& file, double sampleRate, double bpm, double seconds)
{
    // Rounded up, so a fractional sample count still yields at least `seconds` of audio.
    const auto length = (int)std::ceil(seconds * sampleRate);
    juce::AudioBuffer<float> music(2, length);
    fillGeneratedMusic(music, 0, sampleRate, bpm);
    const bool ok = writeWav(file, music, length, sampleRate);
    std::printf("%s %s: %.2f s of generated music at %.2f bpm\n", ok ? "wrote" : "cannot write",
                file.getFullPathName().toRawUTF8(), seconds, bpm);
    std::fflush(stdout);
    return ok;
}

juce::String runSession(juce::AudioPluginInstance& plugin, const SessionOptions& options)
{
    juce::AudioBuffer<float> input;
    double rate = options.sampleRate;
    if (options.inputWav != juce::File())
    {
        juce::String error;
        if (!readWav(options.inputWav, input, rate, error))
            return error;
        say("input " + options.inputWav.getFullPathName() + ", " +
            juce::String(input.getNumSamples() / rate, 2) + " s at " + juce::String((int)rate) +
            " Hz, looped");
    }
    else
        say("input: generated music in A minor at " + juce::String(options.tempo, 2) + " bpm");

    // The block must hold both the input and the output channels for in-place processBlock.
    const int channels = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    // One block of spare room lets the last full block fit, matching the audio loop's `pos +
    // blockSize <= capacity` test.
    const auto capacity = (int)std::ceil(options.maxSeconds * rate) + options.blockSize;
    juce::AudioBuffer<float> recorded(channels, capacity);
    recorded.clear();

    SimulatedPlayHead playHead(rate, options.tempo, 4, 4, true);
    // Released first so a plug-in that was already prepared starts from a clean state.
    plugin.releaseResources();
    plugin.setPlayHead(&playHead);
    plugin.prepareToPlay(rate, options.blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (options.editorWindow)
    {
        editor.reset(plugin.createEditorIfNeeded());
        if (editor == nullptr)
            return "the plug-in made no editor";
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);
        const auto b = editor->getScreenBounds();
        say("window " + juce::String(b.getX()) + " " + juce::String(b.getY()) + " " +
            juce::String(b.getWidth()) + " " + juce::String(b.getHeight()));
    }

    // An empty input buffer selects the generated music.
    AudioSource source(input.getNumSamples() > 0 ? &input : nullptr, rate, options.tempo);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> position{0};
    std::atomic<bool> audioFailed{false};
    juce::String audioFailure; // written by the audio thread before audioFailed, read after join
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(channels, options.blockSize);
            juce::MidiBuffer midi;
            const auto started = juce::Time::getMillisecondCounterHiRes();
            int64_t pos = 0;
            // Stops on request or when the next block would overrun `recorded`.
            while (!stop.load() && pos + options.blockSize <= capacity)
            {
                source.fill(block, pos);
                plugin.processBlock(block, midi);
                midi.clear();
                // The bad block is not recorded, so `position` ends at the last good block.
                if (auto bad = firstNonFinite(block))
                {
                    audioFailure = "non-finite output at sample " + juce::String(pos + bad->sample);
                    audioFailed = true;
                    break;
                }
                for (int ch = 0; ch < channels; ++ch)
                    recorded.copyFrom(ch, (int)pos, block, ch, 0, options.blockSize);
                playHead.advance(options.blockSize);
                pos += options.blockSize;
                position.store(pos);
                // Real time, as a host plays: the plug-in's timers and the user see the music pass.
                const auto due = started + (double)pos / rate * 1000.0;
                const auto wait = due - juce::Time::getMillisecondCounterHiRes();
                // Sleeps only when ahead of schedule; a late block is followed by the next at
                // once, which catches up.
                if (wait > 1.0)
                    std::this_thread::sleep_for(std::chrono::microseconds((int64_t)(wait * 1000.0)));
            }
        });

    say("playing at " + juce::String(options.tempo, 2) + " bpm 4/4, " + juce::String((int)rate) +
        " Hz, blocks of " + juce::String(options.blockSize));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.maxSeconds * 1000.0;
    juce::String error;
    for (;;)
    {
        // Pumped in 20 ms slices so the editor, timers and hold-file check all stay responsive.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        const bool held = options.holdUntilFile != juce::File();
        if (held && options.holdUntilFile.exists())
        {
            say("released by " + options.holdUntilFile.getFullPathName());
            break;
        }
        // Mirrors the audio thread's exit conditions, so the loop does not wait out the deadline
        // after playback has stopped.
        const bool audioEnded = position.load() + options.blockSize > capacity || audioFailed.load();
        if (juce::Time::getMillisecondCounterHiRes() > deadline || audioEnded)
        {
            // Reaching the deadline counts as an error only when a hold file was expected;
            // otherwise it is the normal end.
            if (held)
                error = "still held after " + juce::String(options.maxSeconds, 1) + " s";
            break;
        }
    }
    stop = true;
    // Joined before `audioFailure`, `recorded` and the plug-in are touched, so the audio thread no
    // longer uses them.
    audio.join();
    if (audioFailure.isNotEmpty())
        error = audioFailure;

    // The editor goes while its window is still on the desktop: the plug-in's view is detached
    // from a live parent first.
    editor.reset();
    plugin.releaseResources();
    plugin.setPlayHead(nullptr);

    // Counts only the blocks that were fully recorded, so the WAV holds no silent tail from the
    // unused capacity.
    const auto samples = (int)position.load();
    say("processed " + juce::String(samples) + " samples (" + juce::String(samples / rate, 2) + " s)");
    if (options.outputWav != juce::File())
    {
        if (!writeWav(options.outputWav, recorded, samples, rate))
            return "cannot write " + options.outputWav.getFullPathName();
        say("output " + options.outputWav.getFullPathName());
    }
    // Empty on success; an audio failure takes precedence over a hold timeout.
    return error;
}

} // namespace tlshost
