#include "RateLimitedCallback.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tls::test::pumpUntil;

TEST(RateLimitedCallback, ASingleSignalIsServedAtOnceAndOnlyOnce)
{
    // An interval long enough that "at once" never depends on how busy the machine is.
    constexpr int intervalMs = 500;
    int calls = 0;
    juce::uint32 calledAt = 0;
    kvt::RateLimitedCallback limited(
        [&]
        {
            ++calls;
            calledAt = juce::Time::getMillisecondCounter();
        },
        intervalMs);
    const auto signalledAt = juce::Time::getMillisecondCounter();
    limited.triggerAsyncUpdate();
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_LT(calledAt - signalledAt, static_cast<juce::uint32>(intervalMs)) << "not held for the interval";
    EXPECT_TRUE(pumpUntil([&] { return !limited.isTimerRunning(); }));
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
}

TEST(RateLimitedCallback, MergesABurstFromAnotherThreadIntoAtMostTwoCallsPerInterval)
{
    constexpr int intervalMs = 200;
    std::vector<juce::uint32> callTimes;
    kvt::RateLimitedCallback limited([&] { callTimes.push_back(juce::Time::getMillisecondCounter()); },
                                     intervalMs);

    std::atomic<bool> burstOver{false};
    std::atomic<juce::uint32> firstSignal{0};
    std::atomic<juce::uint32> lastSignal{0};
    std::thread signaller(
        [&]
        {
            firstSignal = juce::Time::getMillisecondCounter();
            for (int i = 0; i < 100; ++i) // every 15 ms for 1.5 seconds
            {
                lastSignal = juce::Time::getMillisecondCounter();
                limited.triggerAsyncUpdate();
                juce::Thread::sleep(15);
            }
            burstOver = true;
        });
    pumpUntil([&] { return burstOver.load(); }, 10000);
    signaller.join();
    pumpUntil([] { return false; }, 3 * intervalMs);

    ASSERT_FALSE(callTimes.empty());
    EXPECT_LT(callTimes.front() - firstSignal.load(), static_cast<juce::uint32>(intervalMs))
        << "first served at once";
    // A trailing call opens no interval, so a new signal right after it is served at once; but
    // no three calls ever share one interval.
    for (size_t i = 2; i < callTimes.size(); ++i)
        EXPECT_GE(callTimes[i] - callTimes[i - 2], static_cast<juce::uint32>(intervalMs - 1)) << "call " << i;
    // Leading and trailing calls alternate: about two per interval of the burst (which a loaded
    // machine stretches), and the last signal was not lost.
    const auto burstIntervals =
        (lastSignal.load() - firstSignal.load()) / static_cast<juce::uint32>(intervalMs) + 1;
    EXPECT_GE(callTimes.size(), 6u);
    EXPECT_LE(callTimes.size(), 2u * burstIntervals + 2u);
    EXPECT_GE(callTimes.back(), lastSignal.load());
}

TEST(RateLimitedCallback, TrailingCallOpensNoIntervalAndAnEarlyTickCallsNothing)
{
    // Long enough that the early tick below always comes inside the interval.
    constexpr int intervalMs = 300;
    int calls = 0;
    kvt::RateLimitedCallback limited([&] { ++calls; }, intervalMs);

    // Driven by direct calls, as the message thread would deliver them.
    limited.handleAsyncUpdate(); // leading call, interval opens
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(limited.isTimerRunning());
    limited.handleAsyncUpdate(); // owed
    EXPECT_EQ(calls, 1);

    limited.timerCallback(); // a tick long before the interval has passed
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(limited.isTimerRunning());

    juce::Thread::sleep(intervalMs + 5);
    limited.timerCallback(); // the interval closes with the owed call
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(limited.isTimerRunning());

    limited.handleAsyncUpdate(); // right after the trailing call: served at once
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(limited.isTimerRunning());

    juce::Thread::sleep(intervalMs + 5);
    limited.timerCallback(); // nothing owed: quiet, no call
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(limited.isTimerRunning());
}

TEST(RateLimitedCallback, DestroyingItWithADeliveryPendingCallsNothing)
{
    int calls = 0;
    {
        kvt::RateLimitedCallback limited([&] { ++calls; }, 20);
        limited.triggerAsyncUpdate();
    }
    pumpUntil([] { return false; }, 60);
    EXPECT_EQ(calls, 0);
}
