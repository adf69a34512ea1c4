/*
 * Tests that kvt::RateLimitedCallback turns any number of triggerAsyncUpdate signals into calls of
 * its function: the first call comes at once, later ones at least the interval apart, and the last
 * signal is never dropped. Calls are expected while pumpUntil waits on this thread, so the
 * counters the callbacks touch are plain values. Only the state shared with the signalling thread
 * is atomic. Destroying the object must cancel a pending call.
 */
#include "RateLimitedCallback.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tls::test::pumpUntil;

TEST(RateLimitedCallback, ASingleSignalIsServedAtOnceAndOnlyOnce)
{
    int calls = 0;
    kvt::RateLimitedCallback limited([&] { ++calls; }, 50);
    limited.triggerAsyncUpdate();
    // 40 ms is under the 50 ms interval, so the call must come from the signal itself, not from a
    // later timer tick.
    EXPECT_TRUE(pumpUntil([&] { return calls == 1; }, 40)); // well inside the interval
    pumpUntil([] { return false; }, 150);
    EXPECT_EQ(calls, 1);
    // With nothing more signalled, the timer must stop after the interval instead of ticking on.
    EXPECT_FALSE(limited.isTimerRunning());
}

TEST(RateLimitedCallback, MergesABurstFromAnotherThreadIntoCallsNoCloserThanTheInterval)
{
    constexpr int intervalMs = 100;
    std::vector<juce::uint32> callTimes;
    kvt::RateLimitedCallback limited([&] { callTimes.push_back(juce::Time::getMillisecondCounter()); },
                                     intervalMs);

    std::atomic<bool> burstOver{false};
    std::atomic<juce::uint32> lastSignal{0};
    const auto start = juce::Time::getMillisecondCounter();
    std::thread signaller(
        [&]
        {
            // 100 signals 10 ms apart means ten per 100 ms interval, so most of them must be
            // merged.
            for (int i = 0; i < 100; ++i) // every 10 ms for one second
            {
                lastSignal = juce::Time::getMillisecondCounter();
                limited.triggerAsyncUpdate();
                juce::Thread::sleep(10);
            }
            burstOver = true;
        });
    pumpUntil([&] { return burstOver.load(); }, 5000);
    signaller.join();
    pumpUntil([] { return false; }, 3 * intervalMs);

    ASSERT_FALSE(callTimes.empty());
    EXPECT_LT(callTimes.front() - start, static_cast<juce::uint32>(intervalMs)); // first served at once
    for (size_t i = 1; i < callTimes.size(); ++i)
        EXPECT_GE(callTimes[i] - callTimes[i - 1], static_cast<juce::uint32>(intervalMs - 1)) << "call " << i;
    // About one call per interval over the second, and the last signal was not lost.
    EXPECT_GE(callTimes.size(), 5u);
    // The bounds of 5 and 12 leave room for scheduling slack around the ideal of about ten calls
    // in one second.
    EXPECT_LE(callTimes.size(), 12u);
    // The last call comes no earlier than the last signal, so a signal that arrives mid-interval
    // is delivered in a later slot, not dropped.
    EXPECT_GE(callTimes.back(), lastSignal.load());
}

TEST(RateLimitedCallback, DestroyingItWithADeliveryPendingCallsNothing)
{
    int calls = 0;
    {
        // The object is destroyed before the loop is pumped, so its destructor must cancel the
        // pending delivery.
        kvt::RateLimitedCallback limited([&] { ++calls; }, 20);
        limited.triggerAsyncUpdate();
    }
    pumpUntil([] { return false; }, 60);
    EXPECT_EQ(calls, 0);
}
