#pragma once
// Plain helpers of the VST3 host: path resolution, test signals, comparisons, the JUCE state
// trailer and the simulated play-head. Only juce_core and juce_audio_basics, so they can be
// tested without hosting anything.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

namespace tlshost
{

/** Which file the VST3 loader of this platform wants: the bundle folder (Linux, macOS) or the
    DLL inside the bundle (Windows: <bundle>/Contents/x86_64-win/<name>.vst3). */
enum class LoaderWants
{
    bundleFolder,
    innerWindowsDll
};

struct ResolvedPlugin
{
    juce::File loadPath;   ///< what to hand to the VST3 loader
    juce::File modulePath; ///< the shared library itself (for reading the factory directly)
    juce::String error;    ///< empty on success
};

/** Turns a user-given path (bundle folder, or the library inside it, possibly with "." and ".."
    parts) into what the loader wants. Never throws; on failure `error` says why. */
ResolvedPlugin resolvePluginPath(const juce::String& given, LoaderWants wants);

/** The path with "." and ".." parts folded away, without touching the file system. */
juce::String normalisePath(const juce::String& path);

/** The four 32-bit words of a VST3 class identifier given as its 16 raw bytes. Windows builds of
    the SDK store the first eight bytes in the COM layout (little-endian word and half-words). */
std::array<uint32_t, 4> fuidWords(const unsigned char* bytes16, bool comLayout);

/** "ABCDEF01 9182FAEB 546F7672 516C6F78" style upper-case hex of the four words. */
juce::String fuidToHex(const std::array<uint32_t, 4>& words);

/** Fills the buffer with a deterministic music-like signal (tones plus noise, |x| < 1, no NaN, no
    denormals, no negative zero) starting at absolute sample `startSample`; the same position
    always yields the same values, whatever the block size. */
void fillTestSignal(juce::AudioBuffer<float>& buffer, int64_t startSample, double sampleRate);

struct SampleDifference
{
    int channel = 0;
    int sample = 0;
    float expected = 0.0f;
    float actual = 0.0f;
};

/** The first sample whose bit pattern differs between the first `numChannels` channels of the
    two buffers (equal sizes assumed for those channels), or nothing when all match. */
std::optional<SampleDifference> firstBitDifference(const juce::AudioBuffer<float>& expected,
                                                   const juce::AudioBuffer<float>& actual, int numChannels);

/** The first NaN or infinite sample, or nothing. */
std::optional<SampleDifference> firstNonFinite(const juce::AudioBuffer<float>& buffer);

/** Size of the plug-in's own part of a component state written by JUCE's VST3 wrapper, which
    appends a private trailer ("JUCEPrivateData"). Without a well-formed trailer the whole block
    counts as the plug-in's. */
size_t pluginPartOfJuceState(const juce::MemoryBlock& componentState);

/** Builds a component state the way JUCE's wrapper frames it: the plug-in's bytes followed by an
    empty private section and the trailer. */
juce::MemoryBlock frameAsJuceState(const juce::MemoryBlock& pluginPart);

/** A host transport: tempo, time signature, position in quarter notes, playing. Advanced by the
    caller after every block; positions derive from the sample count, so they never drift. */
class SimulatedPlayHead : public juce::AudioPlayHead
{
public:
    SimulatedPlayHead(double sampleRate, double bpm, int numerator, int denominator, bool playing);

    juce::Optional<PositionInfo> getPosition() const override;

    /** Moves the transport by one block (only while playing). */
    void advance(int numSamples);

    void setSampleRate(double newRate) { sampleRate = newRate; }
    double getPpqPosition() const;
    int64_t getTimeInSamples() const { return timeInSamples; }
    double quarterNotesPerBar() const { return numerator * 4.0 / denominator; }

private:
    double sampleRate;
    double bpm;
    int numerator;
    int denominator;
    bool playing;
    int64_t timeInSamples = 0;
};

} // namespace tlshost
