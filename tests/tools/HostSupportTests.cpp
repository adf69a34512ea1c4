/*
 * Unit tests for the host helpers: path folding, resolving a .vst3 bundle to what a loader needs,
 * reading class-id words from two byte layouts, finding the plug-in's part of a JUCE state block,
 * a deterministic test signal, sample comparison and a simulated play head. The bundle tests share
 * a fixture that builds a fake bundle in a temporary folder before each test and removes it
 * afterwards. The other tests build their inputs inline. Table-driven tests stream the case into
 * the failure message so a failure names its input.
 */
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace tlshost;

namespace
{
// A throw-away folder holding a fake plug-in bundle in the layouts of both platforms.
struct BundleFixture : ::testing::Test
{
    // Only its path is used here, and SetUp makes it a directory, which is why TearDown removes
    // the whole tree.
    juce::TemporaryFile root;
    juce::File folder, bundle, linuxLibrary, windowsLibrary;

    void SetUp() override
    {
        folder = root.getFile();
        ASSERT_TRUE(folder.createDirectory());
        bundle = folder.getChildFile("Probe.vst3");
        // The Linux layout keeps a .so under Contents/x86_64-linux. The Windows layout keeps an
        // inner file with the same .vst3 extension under Contents/x86_64-win.
        linuxLibrary = bundle.getChildFile("Contents/x86_64-linux/Probe.so");
        windowsLibrary = bundle.getChildFile("Contents/x86_64-win/Probe.vst3");
        ASSERT_TRUE(linuxLibrary.create());
        ASSERT_TRUE(windowsLibrary.create());
    }

    void TearDown() override { folder.deleteRecursively(); }
};

uint32_t bitsOf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
} // namespace

TEST(HostPaths, NormaliseFoldsDotsForBothSeparators)
{
    // Folding clamps at the root ("/.." gives "/") and keeps a leading ".." that a relative path
    // cannot fold ("a/../../b" gives "../b"). Backslash paths keep their drive or \\server\share
    // prefix.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c/", "/a/b/c"},
        {"/x/Contents/x86_64-linux/../..", "/x"},
        {"/..", "/"},
        {"a/../../b", "../b"},
        {"C:\\x\\y\\..\\z", "C:\\x\\z"},
        {"\\\\server\\share\\p\\..\\q", "\\\\server\\share\\q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalisePath(c.in), juce::String(c.out)) << c.in;
}

// The third form ends in "/../..", so it only matches the bundle once it has been folded. Every
// form must give the bundle as loadPath and the .so as modulePath.
TEST_F(BundleFixture, LinuxLoaderGetsTheBundleFromAnyOfItsForms)
{
    const juce::String forms[] = {
        bundle.getFullPathName(),
        linuxLibrary.getFullPathName(),
        linuxLibrary.getParentDirectory().getFullPathName() + "/../..",
    };
    for (const auto& given : forms)
    {
        const auto r = resolvePluginPath(given, LoaderWants::bundleFolder);
        EXPECT_TRUE(r.error.isEmpty()) << given << ": " << r.error;
        EXPECT_EQ(r.loadPath, bundle) << given;
        EXPECT_EQ(r.modulePath, linuxLibrary) << given;
    }
}

TEST_F(BundleFixture, WindowsLoaderGetsTheDllInsideTheBundle)
{
    // With innerWindowsDll, loadPath and modulePath both point at the inner file, whether the
    // bundle or that file is given.
    for (const auto& given : {bundle.getFullPathName(), windowsLibrary.getFullPathName()})
    {
        const auto r = resolvePluginPath(given, LoaderWants::innerWindowsDll);
        EXPECT_TRUE(r.error.isEmpty()) << given << ": " << r.error;
        EXPECT_EQ(r.loadPath, windowsLibrary) << given;
        EXPECT_EQ(r.modulePath, windowsLibrary) << given;
    }

    // A plain single-file plug-in is taken as it is.
    const auto single = folder.getChildFile("Single.vst3");
    ASSERT_TRUE(single.create());
    // A .vst3 that is a plain file rather than a folder comes back unchanged as loadPath.
    EXPECT_EQ(resolvePluginPath(single.getFullPathName(), LoaderWants::innerWindowsDll).loadPath, single);
}

TEST_F(BundleFixture, BadPathsGiveAReason)
{
    const auto plainFolder = folder.getChildFile("NotABundle");
    ASSERT_TRUE(plainFolder.createDirectory());
    const auto strayFile = folder.getChildFile("stray.so");
    ASSERT_TRUE(strayFile.create());

    // Covers an empty path, a missing path, a folder without the .vst3 extension and a file that
    // is not .vst3. Each reason is matched as a substring of the error.
    const struct
    {
        juce::String given;
        LoaderWants wants;
        const char* reason;
    } cases[] = {
        {"", LoaderWants::bundleFolder, "no plug-in path"},
        {folder.getChildFile("Missing.vst3").getFullPathName(), LoaderWants::bundleFolder, "no such file"},
        {plainFolder.getFullPathName(), LoaderWants::bundleFolder, "not a .vst3 bundle"},
        {strayFile.getFullPathName(), LoaderWants::bundleFolder, "not a .vst3 bundle"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(resolvePluginPath(c.given, c.wants).error.contains(c.reason)) << c.given;

    // The Windows library is deleted first, so the Linux one still exists and only the Windows
    // lookup fails. Deleting the .so next leaves the bundle with no library, which is the
    // bundle-folder case.
    ASSERT_TRUE(windowsLibrary.deleteFile());
    EXPECT_TRUE(resolvePluginPath(bundle.getFullPathName(), LoaderWants::innerWindowsDll)
                    .error.contains("no Windows library"));
    ASSERT_TRUE(linuxLibrary.deleteFile());
    EXPECT_TRUE(resolvePluginPath(bundle.getFullPathName(), LoaderWants::bundleFolder)
                    .error.contains("no library for this platform"));
}

TEST(HostClassIds, WordsComeBackFromBothByteLayouts)
{
    // {0xABCDEF01, 0x9182FAEB, 'Tovr', 'Qlox'} as the SDK lays it out without and with COM order.
    const unsigned char plain[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                     'T',  'o',  'v',  'r',  'Q',  'l',  'o',  'x'};
    // COM order reverses the bytes of the first word and of each 16-bit half of the second word
    // (0x9182FAEB becomes 82 91 EB FA). The last eight bytes are read big-endian in both layouts,
    // so 'T','o','v','r' gives 0x546F7672.
    const unsigned char com[16] = {0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                   'T',  'o',  'v',  'r',  'Q',  'l',  'o',  'x'};
    const std::array<uint32_t, 4> expected{0xABCDEF01u, 0x9182FAEBu, 0x546F7672u, 0x516C6F78u};

    EXPECT_EQ(fuidWords(plain, false), expected);
    EXPECT_EQ(fuidWords(com, true), expected);
    EXPECT_EQ(fuidToHex(expected), "ABCDEF01 9182FAEB 546F7672 516C6F78");
    // Each word is printed as eight uppercase hex digits, zero-padded and separated by single
    // spaces.
    EXPECT_EQ(fuidToHex({0, 1, 0x10, 0xFFFFFFFFu}), "00000000 00000001 00000010 FFFFFFFF");
}

TEST(HostState, PluginPartIsFoundBehindJucesTrailer)
{
    // Wrapping a block and measuring it again returns the block's own size: 0 for an empty block
    // and 37 for 37 bytes.
    EXPECT_EQ(pluginPartOfJuceState(frameAsJuceState({})), 0u);
    EXPECT_EQ(pluginPartOfJuceState(frameAsJuceState(juce::MemoryBlock(37, true))), 37u);

    // As the wrapper writes it: plug-in part, 0, private data, its size, the magic.
    juce::MemoryOutputStream withPrivate;
    // 3 + 8 + 5 + 8 + 15 = 39 bytes in all. Removing the 15-byte magic, the 8-byte size, the 5
    // private bytes and the 8-byte zero leaves the 3 bytes of the plug-in part.
    withPrivate.write("abc", 3);
    withPrivate.writeInt64(0);
    withPrivate.write("12345", 5);
    withPrivate.writeInt64(5);
    withPrivate.write("JUCEPrivateData", 15);
    EXPECT_EQ(pluginPartOfJuceState(withPrivate.getMemoryBlock()), 3u);

    // No trailer, a short block, or a private size larger than the block: all of it is the plug-in's.
    EXPECT_EQ(pluginPartOfJuceState(juce::MemoryBlock("plain state", 11)), 11u);
    // The 15 bytes are only the magic, with no room for the size fields in front of it, so the
    // whole block counts as the plug-in's.
    EXPECT_EQ(pluginPartOfJuceState(juce::MemoryBlock("JUCEPrivateData", 15)), 15u);
    // 8 + 8 + 15 = 31 bytes, but the claimed private size is 1000. That exceeds the block, so all
    // 31 bytes are returned.
    juce::MemoryOutputStream lying;
    lying.writeInt64(0);
    lying.writeInt64(1000);
    lying.write("JUCEPrivateData", 15);
    EXPECT_EQ(pluginPartOfJuceState(lying.getMemoryBlock()), 31u);
}

TEST(HostSignal, SameSamplesWhateverTheBlockSize)
{
    constexpr int total = 5000;
    juce::AudioBuffer<float> whole(2, total);
    // The second argument is the absolute index of the first sample. Refilling in 7-sample pieces
    // starting at 100 + start must give the same bits, so the signal depends only on sample
    // position. 5000 = 714 × 7 + 2, so the last piece is 2 samples.
    fillTestSignal(whole, 100, 44100.0);

    juce::AudioBuffer<float> pieces(2, total);
    for (int start = 0; start < total;)
    {
        const int n = juce::jmin(7, total - start);
        juce::AudioBuffer<float> block(2, n);
        fillTestSignal(block, 100 + start, 44100.0);
        for (int ch = 0; ch < 2; ++ch)
            pieces.copyFrom(ch, start, block, ch, 0, n);
        start += n;
    }
    EXPECT_FALSE(firstBitDifference(whole, pieces, 2).has_value());

    int differentChannels = 0;
    // Every sample must be finite, below 1 in magnitude, not subnormal and not -0.0. The channels
    // must then differ on more than half the samples, and channel 0 must peak above 0.3.
    for (int i = 0; i < total; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const float v = whole.getSample(ch, i);
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LT(std::abs(v), 1.0f);
            ASSERT_FALSE(std::fpclassify(v) == FP_SUBNORMAL);
            ASSERT_FALSE(v == 0.0f && std::signbit(v));
        }
        differentChannels += whole.getSample(0, i) != whole.getSample(1, i);
    }
    EXPECT_GT(differentChannels, total / 2);
    EXPECT_GT(whole.getMagnitude(0, total), 0.3f);
}

TEST(HostCompare, BitDifferencesAndNonFiniteSamplesAreFound)
{
    juce::AudioBuffer<float> a(3, 16);
    fillTestSignal(a, 0, 48000.0);
    // A +0.0 here lets the -0.0 case change only the sign bit.
    a.setSample(1, 4, 0.0f);

    // Each change is made on a fresh copy. The reported actual value is compared by bits because a
    // NaN never equals itself.
    const struct
    {
        const char* name;
        int channel, sample;
        float value;
    } changes[] = {
        {"negative zero", 1, 4, -0.0f},
        {"one ulp", 0, 9, std::nextafter(a.getSample(0, 9), 2.0f)},
        {"NaN", 1, 15, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : changes)
    {
        juce::AudioBuffer<float> b;
        b.makeCopyOf(a);
        b.setSample(c.channel, c.sample, c.value);
        const auto diff = firstBitDifference(a, b, 2);
        ASSERT_TRUE(diff.has_value()) << c.name;
        EXPECT_EQ(diff->channel, c.channel) << c.name;
        EXPECT_EQ(diff->sample, c.sample) << c.name;
        EXPECT_EQ(bitsOf(diff->actual), bitsOf(c.value)) << c.name;
    }

    // Channels past the compared ones may differ.
    juce::AudioBuffer<float> c;
    c.makeCopyOf(a);
    // Channel 2 lies outside the two channels compared.
    c.setSample(2, 0, 0.75f);
    EXPECT_FALSE(firstBitDifference(a, c, 2).has_value());

    EXPECT_FALSE(firstNonFinite(a).has_value());
    // firstNonFinite checks every channel, including channel 2, and must report both infinities as
    // well as NaN.
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()})
    {
        juce::AudioBuffer<float> d;
        d.makeCopyOf(a);
        d.setSample(2, 11, bad);
        const auto found = firstNonFinite(d);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->channel, 2);
        EXPECT_EQ(found->sample, 11);
    }
}

TEST(HostPlayHead, PositionFollowsSamplesTempoAndMetre)
{
    SimulatedPlayHead fourFour(48000.0, 120.0, 4, 4, true);
    // 108000 samples at 48 kHz is 2.25 s, and 120 bpm is 2 quarters per second, giving 4.5
    // quarters. A 4/4 bar holds 4 quarters, so the last bar starts at 4.0 and the zero-based bar
    // count is 1.
    for (int i = 0; i < 108000; i += 250) // 2.25 s in odd blocks: 4.5 quarter notes
        fourFour.advance(juce::jmin(250, 108000 - i));
    auto pos = *fourFour.getPosition();
    EXPECT_EQ(*pos.getTimeInSamples(), 108000);
    EXPECT_DOUBLE_EQ(*pos.getPpqPosition(), 4.5);
    EXPECT_DOUBLE_EQ(*pos.getPpqPositionOfLastBarStart(), 4.0);
    EXPECT_EQ(*pos.getBarCount(), 1);
    EXPECT_DOUBLE_EQ(*pos.getBpm(), 120.0);
    EXPECT_EQ(pos.getTimeSignature()->numerator, 4);
    EXPECT_TRUE(pos.getIsPlaying());

    // 6/8 has three quarter notes per bar; exactly on a bar line counts as that bar.
    SimulatedPlayHead sixEight(44100.0, 90.0, 6, 8, true);
    // 90 bpm is 1.5 quarters per second, so 2 s gives 3.0. A 6/8 bar is 6 × 4 / 8 = 3 quarters
    // long, so 3.0 is exactly the start of bar 1.
    sixEight.advance(88200); // 2 s at 90 bpm: 3 quarter notes
    pos = *sixEight.getPosition();
    EXPECT_DOUBLE_EQ(*pos.getPpqPosition(), 3.0);
    EXPECT_DOUBLE_EQ(*pos.getPpqPositionOfLastBarStart(), 3.0);
    EXPECT_EQ(*pos.getBarCount(), 1);

    // The transport is stopped, so advancing leaves time at 0.
    SimulatedPlayHead stopped(48000.0, 120.0, 4, 4, false);
    stopped.advance(48000);
    pos = *stopped.getPosition();
    EXPECT_EQ(*pos.getTimeInSamples(), 0);
    EXPECT_FALSE(pos.getIsPlaying());
}
