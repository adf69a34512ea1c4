/*
 * Checks the processor's fixed identity as a host sees it, its analytics key/value pairs, and that
 * processBlock leaves audio untouched. Each test clears the user folders first and builds its own
 * processor, so nothing carries over from one test to the next.
 */
#include "QloProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <cmath>

// An infinite tail and an empty state block are expected. The processor keeps no saved state, so
// setStateInformation accepts any bytes and the next getStateInformation still returns zero bytes.
TEST(Processor, IdentityBusesAndNoState)
{
    tls::test::clearUserFolders();
    QloProcessor processor;
    EXPECT_EQ(processor.getName(), "TovralinLoopScout");
    EXPECT_TRUE(std::isinf(processor.getTailLengthSeconds()));
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getNumPrograms(), 1);

    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
    // sizeof counts the terminating null as well. The content does not matter, because the state
    // is ignored.
    const char junk[] = "anything at all";
    processor.setStateInformation(junk, sizeof(junk));
    processor.getStateInformation(state);
    EXPECT_EQ(state.getSize(), 0u);
}

TEST(Processor, AnalyticsPairsDescribeTheHostInOrder)
{
    tls::test::clearUserFolders();
    QloProcessor processor;
    // This is a copy of the context's analytics pairs, and its key order is checked exactly. The
    // HOSTINFO lookup relies on StringPairArray comparing keys without regard to case by default.
    const auto pairs = processor.getContext().analytics;
    const juce::StringArray expected{"operatingSystem", "operatingSystemCode", "hostInfo", "wrapperType"};
    EXPECT_EQ(pairs.getAllKeys(), expected);
    EXPECT_EQ(pairs["HOSTINFO"], pairs["hostInfo"]);
    // The operating-system code is the integer value of the JUCE operating-system enum, written as
    // a decimal string.
    EXPECT_EQ(pairs["operatingSystemCode"], juce::String((int)juce::SystemStats::getOperatingSystemType()));
}

TEST(Processor, AudioPassesThroughBitForBit)
{
    tls::test::clearUserFolders();
    QloProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    // A fixed seed makes a failure repeat with the same samples.
    juce::Random random(7);
    // The block sizes lie below, at and above the 512 given to prepareToPlay, and include a single
    // sample, so pass-through cannot depend on the prepared size.
    for (const int size : {1, 64, 512, 4096})
    {
        juce::AudioBuffer<float> buffer(2, size), original(2, size);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < size; ++i)
                original.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
        buffer.makeCopyOf(original);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        // The comparison uses memcmp, not a tolerance: any gain, dither or rounding would fail it.
        // The streamed size names the failing block.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch),
                                  sizeof(float) * (size_t)size),
                      0)
                << size;
    }
}
