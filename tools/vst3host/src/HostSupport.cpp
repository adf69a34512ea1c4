/*
 * Collects the host's helpers that need no loaded plug-in. normalisePath folds a path as text, and
 * resolvePluginPath builds on it, checking the file system to pick the bundle or inner library the
 * loader wants. fuidWords and fuidToHex turn a class identifier's raw bytes into printable words,
 * while fillTestSignal, firstBitDifference and firstNonFinite make and compare audio
 * deterministically. pluginPartOfJuceState and frameAsJuceState read and write the trailer that
 * JUCE's wrapper appends to component state. SimulatedPlayHead derives every transport field from
 * one sample counter, which advance moves after each block.
 */
#include "HostSupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace tlshost
{

namespace
{
// Matched against the last bytes of a state block and written by frameAsJuceState. Both sides use
// its strlen, so no terminating zero becomes part of the trailer.
const char* const juceTrailerMagic = "JUCEPrivateData";

bool isSeparator(juce::juce_wchar c)
{
    return c == '/' || c == '\\';
}

// Scrambles a 64-bit value so that neighbouring inputs give unrelated outputs. It keeps no state,
// which is what makes fillTestSignal's noise repeatable for any block split.
uint64_t mix64(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Compares bytes rather than values, so 0.0f and -0.0f differ and a NaN equals an identical NaN.
// memcpy reads the bytes without the aliasing a pointer cast would involve.
uint32_t bitsOf(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Looks for <name>.so under Contents, trying x86_64-linux first and then every other subfolder in
// sorted order, so the choice is repeatable. For example, Foo.vst3 yields
// Contents/x86_64-linux/Foo.so when that file exists. Returns a default File when no folder holds
// the library.
juce::File findLinuxLibrary(const juce::File& bundle)
{
    const auto name = bundle.getFileNameWithoutExtension() + ".so";
    const auto contents = bundle.getChildFile("Contents");
    const auto preferred = contents.getChildFile("x86_64-linux").getChildFile(name);
    if (preferred.existsAsFile())
        return preferred;

    auto dirs = contents.findChildFiles(juce::File::findDirectories, false);
    dirs.sort();
    for (const auto& dir : dirs)
        if (dir.getChildFile(name).existsAsFile())
            return dir.getChildFile(name);
    return {};
}
} // namespace

// The output separator follows the input. Backslashes are used only when the path has no forward
// slash at all, so a mixed path comes out with forward slashes.
juce::String normalisePath(const juce::String& path)
{
    const bool backslashes = path.containsChar('\\') && !path.containsChar('/');
    const juce::String sep = backslashes ? "\\" : "/";

    // The root is split off and kept verbatim: a leading pair of separators, a drive letter (with
    // a separator only if one followed it), or a single leading separator. A relative path has no
    // root.
    juce::String root;
    auto rest = path;
    if (path.startsWith("\\\\") || path.startsWith("//"))
        root = path.substring(0, 2);
    else if (path.length() >= 2 && juce::CharacterFunctions::isLetter(path[0]) && path[1] == ':')
        root = path.substring(0, 2) + (path.length() > 2 && isSeparator(path[2]) ? sep : juce::String());
    else if (path.isNotEmpty() && isSeparator(path[0]))
        root = sep;
    rest = path.substring(root.length());

    juce::StringArray parts;
    // Both separator kinds split the rest, and the empty parts left by doubled separators are
    // dropped below.
    parts.addTokens(rest.replaceCharacter('\\', '/'), "/", "");
    juce::StringArray kept;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        // A ".." cancels the last kept part unless that part is itself "..". Without a root,
        // leading ".." parts survive: "../../a/.." gives "../..". With a root they vanish:
        // "/a/../../b" gives "/b".
        if (part == ".." && kept.size() > 0 && kept[kept.size() - 1] != "..")
            kept.remove(kept.size() - 1);
        else if (part == ".." && root.isNotEmpty())
            continue; // above the root is the root
        else
            kept.add(part);
    }
    // For example, "C:\x\.\y\..\z" has root "C:\" and kept parts x and z, giving "C:\x\z".
    return root + kept.joinIntoString(sep);
}

ResolvedPlugin resolvePluginPath(const juce::String& given, LoaderWants wants)
{
    ResolvedPlugin result;
    if (given.trim().isEmpty())
    {
        result.error = "no plug-in path given";
        return result;
    }

    // Relative paths are joined to the working directory before folding, so ".." parts are
    // resolved against a real location.
    const auto absolute = juce::File::isAbsolutePath(given)
                              ? given
                              : juce::File::getCurrentWorkingDirectory().getFullPathName() +
                                    juce::File::getSeparatorString() + given;
    const juce::File file(normalisePath(absolute));
    if (!file.exists())
    {
        result.error = "no such file or folder: " + file.getFullPathName();
        return result;
    }

    juce::File bundle;
    juce::File givenLibrary;
    // A folder must itself be the .vst3 bundle; a folder inside a bundle is refused.
    if (file.isDirectory())
    {
        if (!file.hasFileExtension("vst3"))
        {
            result.error = "not a .vst3 bundle: " + file.getFullPathName();
            return result;
        }
        bundle = file;
    }
    else
    {
        const auto contents = file.getParentDirectory().getParentDirectory();
        const auto outer = contents.getParentDirectory();
        if (contents.getFileName() == "Contents" && outer.isDirectory() && outer.hasFileExtension("vst3"))
        {
            bundle = outer;
            // Kept so that, on the bundle-folder path, the library the user named is used instead
            // of a search.
            givenLibrary = file;
        }
        else if (wants == LoaderWants::innerWindowsDll && file.hasFileExtension("vst3"))
        {
            // A single-file plug-in outside any bundle: the DLL is all there is.
            result.loadPath = result.modulePath = file;
            return result;
        }
        else
        {
            result.error = "not a .vst3 bundle nor the library inside one: " + file.getFullPathName();
            return result;
        }
    }

    // For the Windows loader, the given library is not reused. Both paths become the DLL at the
    // fixed x86_64-win location, named after the bundle.
    if (wants == LoaderWants::innerWindowsDll)
    {
        const auto dll = bundle.getChildFile("Contents")
                             .getChildFile("x86_64-win")
                             .getChildFile(bundle.getFileNameWithoutExtension() + ".vst3");
        if (!dll.existsAsFile())
        {
            result.error = "the bundle holds no Windows library: " + dll.getFullPathName();
            return result;
        }
        result.loadPath = result.modulePath = dll;
        return result;
    }

    result.loadPath = bundle;
    // The named library wins when it exists; otherwise findLinuxLibrary searches. loadPath stays
    // the bundle either way, so a missing library sets error while loadPath remains filled.
    result.modulePath = givenLibrary.existsAsFile() ? givenLibrary : findLinuxLibrary(bundle);
    if (!result.modulePath.existsAsFile())
        result.error = "the bundle holds no library for this platform: " + bundle.getFullPathName();
    return result;
}

std::array<uint32_t, 4> fuidWords(const unsigned char* b, bool comLayout)
{
    auto be32 = [b](int i)
    {
        return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) |
               uint32_t(b[i + 3]);
    };
    if (!comLayout)
        return {be32(0), be32(4), be32(8), be32(12)};

    const uint32_t l1 =
        uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    const uint32_t l2 =
        (uint32_t(b[4]) << 16) | (uint32_t(b[5]) << 24) | uint32_t(b[6]) | (uint32_t(b[7]) << 8);
    return {l1, l2, be32(8), be32(12)};
}

// Each word becomes eight upper-case hex digits, zero-padded on the left and separated by single
// spaces.
juce::String fuidToHex(const std::array<uint32_t, 4>& words)
{
    juce::StringArray parts;
    for (auto w : words)
        parts.add(juce::String::toHexString((juce::int64)w).paddedLeft('0', 8).toUpperCase());
    return parts.joinIntoString(" ");
}

// Each sample depends only on its absolute index t and its channel, never on its place in the
// block, so any block split gives identical samples. Noise takes the top 53 bits of mix64(2t +
// ch), scales them into [0, 1) and maps them to [-1, 1). The peak stays below 0.35 + 0.2 + 0.1 =
// 0.65.
void fillTestSignal(juce::AudioBuffer<float>& buffer, int64_t startSample, double sampleRate)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* out = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = startSample + i;
            const double seconds = (double)t / sampleRate;
            const double noise =
                (double)(mix64((uint64_t)t * 2u + (uint64_t)ch) >> 11) * 0x1.0p-53 * 2.0 - 1.0;
            const double v = 0.35 * std::sin(twoPi * 220.0 * seconds + 0.5 * ch) +
                             0.2 * std::sin(twoPi * 331.7 * seconds) + 0.1 * noise;
            auto f = (float)v;
            // FLT_MIN * 1024 is about 1.2e-35, so the cut also clears small normal values far
            // below anything audible.
            if (std::abs(f) < FLT_MIN * 1024.0f)
                f = 0.0f; // keeps denormals and negative zero out of the signal
            out[i] = f;
        }
    }
}

// Only the shorter length is compared, and channel indices are used as given, so numChannels must
// not exceed either buffer's channel count. Channel order wins: a mismatch at channel 0, sample
// 500 is reported before one at channel 1, sample 0.
std::optional<SampleDifference> firstBitDifference(const juce::AudioBuffer<float>& expected,
                                                   const juce::AudioBuffer<float>& actual, int numChannels)
{
    const int samples = juce::jmin(expected.getNumSamples(), actual.getNumSamples());
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* e = expected.getReadPointer(ch);
        const auto* a = actual.getReadPointer(ch);
        for (int i = 0; i < samples; ++i)
            if (bitsOf(e[i]) != bitsOf(a[i]))
                return SampleDifference{ch, i, e[i], a[i]};
    }
    return std::nullopt;
}

// expected stays 0 because there is nothing to compare against; actual carries the bad value.
std::optional<SampleDifference> firstNonFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* p = buffer.getReadPointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(p[i]))
                return SampleDifference{ch, i, 0.0f, p[i]};
    }
    return std::nullopt;
}

// For example, 100 bytes framed by frameAsJuceState make 100 + 8 + 8 + 15 = 131 bytes. The stored
// n is 0, so the result is 131 - 31 - 0 = 100.
size_t pluginPartOfJuceState(const juce::MemoryBlock& state)
{
    const size_t total = state.getSize();
    const size_t magicLength = std::strlen(juceTrailerMagic);
    // plug-in part, int64 0, private data (n bytes), int64 n, magic
    if (total < magicLength + 2 * sizeof(uint64_t))
        return total;

    const auto* bytes = static_cast<const char*>(state.getData());
    if (std::memcmp(bytes + total - magicLength, juceTrailerMagic, magicLength) != 0)
        return total;

    uint64_t privateSize = 0;
    std::memcpy(&privateSize, bytes + total - magicLength - sizeof(uint64_t), sizeof privateSize);
    // The size is stored little-endian and turned into host order here.
    privateSize = juce::ByteOrder::swapIfBigEndian(privateSize);
    const size_t overhead = magicLength + 2 * sizeof(uint64_t);
    // A private size larger than what precedes the trailer means the block is not really framed,
    // so the whole block counts as the plug-in's. The check also keeps the subtraction below from
    // wrapping around.
    if (privateSize > total - overhead)
        return total;
    return total - overhead - (size_t)privateSize;
}

// Writes the framing in the form pluginPartOfJuceState reads back, so for the result that function
// returns exactly pluginPart's size.
juce::MemoryBlock frameAsJuceState(const juce::MemoryBlock& pluginPart)
{
    juce::MemoryOutputStream out;
    out.write(pluginPart.getData(), pluginPart.getSize());
    out.writeInt64(0);
    out.writeInt64(0); // no private data
    out.write(juceTrailerMagic, std::strlen(juceTrailerMagic));
    return out.getMemoryBlock();
}

SimulatedPlayHead::SimulatedPlayHead(double rate, double tempo, int num, int den, bool isPlaying)
    : sampleRate(rate), bpm(tempo), numerator(num), denominator(den), playing(isPlaying)
{
}

// Quarter notes elapsed since sample 0. At 48000 Hz and 120 bpm, 96000 samples are 2 s, or 4
// quarter notes.
double SimulatedPlayHead::getPpqPosition() const
{
    return (double)timeInSamples / sampleRate * bpm / 60.0;
}

// The bar count is zero-based. In 4/4 (4 quarter notes per bar), ppq 9.5 gives bar 2, whose start
// is quarter note 8.
juce::Optional<juce::AudioPlayHead::PositionInfo> SimulatedPlayHead::getPosition() const
{
    PositionInfo info;
    const double ppq = getPpqPosition();
    const double perBar = quarterNotesPerBar();
    // The tolerance keeps a bar line that rounding put a hair early on its own bar.
    const auto bar = (int64_t)std::floor(ppq / perBar + 1.0e-9);

    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{numerator, denominator});
    info.setTimeInSamples(timeInSamples);
    info.setTimeInSeconds((double)timeInSamples / sampleRate);
    info.setPpqPosition(ppq);
    info.setPpqPositionOfLastBarStart((double)bar * perBar);
    info.setBarCount(bar);
    info.setIsPlaying(playing);
    info.setIsRecording(false);
    info.setIsLooping(false);
    return info;
}

// A stopped transport keeps its position, so every time-based field stays frozen until playback.
void SimulatedPlayHead::advance(int numSamples)
{
    if (playing)
        timeInSamples += numSamples;
}

} // namespace tlshost
