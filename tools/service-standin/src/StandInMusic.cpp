// The stand-in's music: the catalogue loops' audio and outlines, and the key of an uploaded
// recording, so that matches can be ranked and transposed as the real service does.
#include "ServiceStandIn.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstring>

namespace
{
constexpr double loopRate = 44100.0;
constexpr int wavePeaks = 560;

struct ParsedKey
{
    int pitchClass = -1; // 0 C ... 11 B; -1 no key
    bool minor = false;
};

ParsedKey parseKey(juce::String text)
{
    ParsedKey key;
    text = text.trim();
    for (const char* suffix : {"min", "m"})
        if (text.endsWith(suffix))
        {
            text = text.dropLastCharacters((int)std::strlen(suffix));
            key.minor = true;
            break;
        }
    static const int letters[] = {9, 11, 0, 2, 4, 5, 7}; // A to G
    if (text.isEmpty() || text.length() > 2)
        return {};
    const auto letter = juce::CharacterFunctions::toUpperCase(text[0]);
    if (letter < 'A' || letter > 'G')
        return {};
    int pc = letters[letter - 'A'];
    if (text.length() == 2)
    {
        if (text[1] == '#')
            ++pc;
        else if (text[1] == 'b')
            --pc;
        else
            return {};
    }
    key.pitchClass = (pc + 12) % 12;
    return key;
}

struct Note
{
    double startBeat, beats, hz, level, attackSeconds;
};

// One note added to both channels: a raised-cosine attack, held, a 30 ms release at its end;
// a sine with a little second harmonic.
void addNote(juce::AudioBuffer<float>& audio, const Note& note, int beatSamples)
{
    const auto start = (int)std::lround(note.startBeat * beatSamples);
    const auto length = (int)std::lround(note.beats * beatSamples);
    const double attack = note.attackSeconds * loopRate, release = 0.03 * loopRate;
    const double w = 2.0 * juce::MathConstants<double>::pi * note.hz / loopRate;
    for (int i = 0; i < length && start + i < audio.getNumSamples(); ++i)
    {
        double envelope =
            i < attack ? 0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * i / attack) : 1.0;
        envelope *= std::min(1.0, (length - i) / release);
        const auto v = (float)(note.level * envelope * (std::sin(w * i) + 0.3 * std::sin(2.0 * w * i)));
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.addSample(ch, start + i, v);
    }
}

// Chords held for two beats (tonic, then subdominant) with 40 ms attacks, so that the chord
// already sounds on the beat between its strikes; a bass with 15 ms attacks; an arpeggio of
// eighths with 20 ms attacks. Notes before the lead-in are left out, except the first chord,
// which starts there.
juce::AudioBuffer<float> renderSustainedLoop(const ServiceStandIn::Loop& loop)
{
    const auto beatSamples = (int)std::lround(loopRate * 60.0 / loop.bpm);
    const int beats = 4 * loop.bars;
    juce::AudioBuffer<float> audio(2, beatSamples * beats);
    audio.clear();
    const bool minor = loop.key.endsWithChar('m');
    const double third = minor ? 3.0 : 4.0;
    auto pitch = [&](double semitones) { return loop.frequency * std::pow(2.0, semitones / 12.0); };

    std::vector<Note> notes;
    for (int bar = 0; bar < loop.bars; ++bar)
        for (int half = 0; half < 2; ++half)
        {
            const double at = 4.0 * bar + 2.0 * half;
            const double root = half == 0 ? 0.0 : 5.0;
            for (double s : {0.0, third, 7.0})
                notes.push_back({at, 2.0, pitch(root + s), 0.09, 0.04});
            notes.push_back({at, 1.5, pitch(root - 12.0), 0.16, 0.015});
            notes.push_back({at + 1.5, 0.5, pitch(root - 5.0), 0.12, 0.015});
            const double arpeggio[] = {0.0, third, 7.0, 12.0};
            for (int e = 0; e < 4; ++e)
                notes.push_back({at + 0.5 * e, 0.45, pitch(root + 12.0 + arpeggio[e]), 0.06, 0.02});
        }
    for (auto note : notes)
    {
        if (note.startBeat < loop.leadInBeats)
        {
            if (note.beats < 2.0 || note.startBeat + note.beats <= loop.leadInBeats)
                continue;
            note.beats -= loop.leadInBeats - note.startBeat;
            note.startBeat = loop.leadInBeats;
        }
        addNote(audio, note, beatSamples);
    }
    return audio;
}

// A chord on the loop's root (minor third for minor keys) struck anew on every beat, so the
// tempo and key are known. Each note starts from phase 0 at its beat: every attack has the
// same shape, so an onset measured in a preview shows the plug-in's timing, not where the
// partials of a running chord happen to cancel.
juce::AudioBuffer<float> renderLoop(const ServiceStandIn::Loop& loop)
{
    if (loop.sound == ServiceStandIn::LoopSound::sustained)
        return renderSustainedLoop(loop);
    const auto beatSamples = (int)std::lround(loopRate * 60.0 / loop.bpm);
    const int length = beatSamples * 4 * loop.bars;
    juce::AudioBuffer<float> audio(2, length);
    const bool minor = loop.key.endsWithChar('m');
    const double ratios[] = {1.0, minor ? std::pow(2.0, 3.0 / 12.0) : std::pow(2.0, 4.0 / 12.0),
                             std::pow(2.0, 7.0 / 12.0)};
    for (int i = 0; i < length; ++i)
    {
        const double t = (i % beatSamples) / loopRate;
        const double envelope = std::exp(-6.0 * (i % beatSamples) / (double)beatSamples);
        double v = 0.0;
        for (auto r : ratios)
            v += std::sin(2.0 * juce::MathConstants<double>::pi * loop.frequency * r * t);
        audio.setSample(0, i, (float)(0.25 * envelope * v));
        audio.setSample(1, i, (float)(0.25 * envelope * v));
    }
    return audio;
}

// Power of one frequency over a Hann-windowed block.
double goertzel(const float* x, int n, double hz, double rate, const std::vector<float>& window)
{
    const double c = 2.0 * std::cos(2.0 * juce::MathConstants<double>::pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s = x[i] * window[(size_t)i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double correlation(const std::array<double, 12>& a, const std::array<double, 12>& b)
{
    double ma = 0.0, mb = 0.0;
    for (int i = 0; i < 12; ++i)
        ma += a[(size_t)i] / 12.0, mb += b[(size_t)i] / 12.0;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < 12; ++i)
    {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}
} // namespace

juce::String ServiceStandIn::estimateKey(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (audio.getNumChannels() == 0 || audio.getNumSamples() == 0 || sampleRate <= 0.0)
        return {};
    // Mono, at most 30 s.
    const int length = std::min(audio.getNumSamples(), (int)(30.0 * sampleRate));
    std::vector<float> mono((size_t)length, 0.0f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
            mono[(size_t)i] += audio.getSample(ch, i) / (float)audio.getNumChannels();

    // Pitch-class energy of the notes from A2 to G#6, in blocks of about 0.34 s: long enough to
    // part neighbouring semitones at the bottom of that range.
    const int block = juce::nextPowerOfTwo((int)(sampleRate / 3.0));
    std::vector<float> window((size_t)block);
    for (int i = 0; i < block; ++i)
        window[(size_t)i] = (float)(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / block));
    std::array<double, 12> chroma{};
    double total = 0.0;
    for (int start = 0; start + block <= length; start += block)
        for (int note = 45; note < 93; ++note)
        {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            // Magnitudes rather than powers, so that one loud bass note does not decide the key.
            const double m = std::sqrt(goertzel(mono.data() + start, block, hz, sampleRate, window));
            chroma[(size_t)(note % 12)] += m;
            total += m;
        }
    if (total < 1e-3 * block)
        return {};

    // Major and minor key profiles (tonic first), as in the usual tonal-hierarchy studies.
    static const std::array<double, 12> majorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                     2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    static const std::array<double, 12> minorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                     2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    double best = -2.0;
    juce::String key;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (bool minor : {false, true})
        {
            std::array<double, 12> rotated{};
            for (int i = 0; i < 12; ++i)
                rotated[(size_t)i] = chroma[(size_t)((tonic + i) % 12)];
            const auto r = correlation(rotated, minor ? minorProfile : majorProfile);
            if (r > best)
            {
                best = r;
                key = juce::String(names[tonic]) + (minor ? "m" : "");
            }
        }
    return key;
}

std::optional<int> ServiceStandIn::keyShift(const juce::String& recordingKey, const juce::String& loopKey)
{
    const auto reference = parseKey(recordingKey);
    const auto loop = parseKey(loopKey);
    if (reference.pitchClass < 0 || loop.pitchClass < 0)
        return std::nullopt;
    int n = reference.pitchClass - loop.pitchClass;
    if (loop.minor && !reference.minor)
        n -= 3;
    else if (!loop.minor && reference.minor)
        n += 3;
    n = ((n % 12) + 12) % 12; // 0 to 11
    return n > 6 ? n - 12 : n;
}

const ServiceStandIn::Loop* ServiceStandIn::findLoop(const juce::String& loopId) const
{
    for (const auto& l : catalogue)
        if (l.id == loopId)
            return &l;
    return nullptr;
}

juce::MemoryBlock ServiceStandIn::getLoopAudio(const juce::String& loopId, bool hq)
{
    const auto cacheKey = loopId + (hq ? ".wav" : ".ogg");
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = audioCache.find(cacheKey); it != audioCache.end())
            return it->second;
    }
    const Loop* loop = findLoop(loopId);
    if (loop == nullptr)
        return {};

    const auto audio = renderLoop(*loop);
    juce::MemoryBlock bytes;
    {
        auto* out = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (hq)
            writer.reset(juce::WavAudioFormat().createWriterFor(out, loopRate, 2, 16, {}, 0));
        else
            writer.reset(juce::OggVorbisAudioFormat().createWriterFor(out, loopRate, 2, 16, {}, 4));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    std::lock_guard<std::mutex> guard(lock);
    audioCache[cacheKey] = bytes;
    return bytes;
}

std::vector<int> ServiceStandIn::getWaveGraphData(const juce::String& loopId)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = waveCache.find(loopId); it != waveCache.end())
            return it->second;
    }
    const Loop* loop = findLoop(loopId);
    if (loop == nullptr)
        return {};

    const auto audio = renderLoop(*loop);
    const int length = audio.getNumSamples();
    std::vector<int> peaks;
    peaks.reserve(wavePeaks);
    for (int p = 0; p < wavePeaks; ++p)
    {
        const int from = (int)((juce::int64)length * p / wavePeaks);
        const int to = std::max(from + 1, (int)((juce::int64)length * (p + 1) / wavePeaks));
        float peak = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max(peak, audio.getMagnitude(ch, from, std::min(to, length) - from));
        peaks.push_back(juce::jlimit(0, 10000, (int)std::lround(peak * 10000.0)));
    }
    std::lock_guard<std::mutex> guard(lock);
    waveCache[loopId] = peaks;
    return peaks;
}
