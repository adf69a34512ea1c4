#pragma once
// Turns a stream of change signals from any thread into calls of one function on the message
// thread, no closer together than the interval: the first signal after a quiet period is served
// at once, later signals inside the interval merge into one call when it closes, and that call
// opens the next interval.
//
// Signal with triggerAsyncUpdate() from any thread, the audio thread included (it neither
// allocates nor waits). The callback, the timer and the delivery run on the message thread.
// Destroying the object (on the message thread) cancels a delivery not yet made.
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kvt
{
class RateLimitedCallback : public juce::Timer, public juce::AsyncUpdater
{
public:
    RateLimitedCallback(std::function<void()> callbackToUse, int intervalMilliseconds)
        : callback(std::move(callbackToUse)), intervalMs(intervalMilliseconds)
    {
        jassert(callback != nullptr);
    }

    ~RateLimitedCallback() override
    {
        stopTimer();
        cancelPendingUpdate();
    }

    void handleAsyncUpdate() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (!isTimerRunning() && now - lastCallMs >= intervalMs)
        {
            call(now);
            startTimer(intervalMs);
            return;
        }
        pending = true;
        if (!isTimerRunning())
            startTimer(remainingMs(now));
    }

    void timerCallback() override
    {
        if (!pending)
        {
            stopTimer(); // quiet: the next signal is served at once
            return;
        }
        // juce::Timer may tick early (its clock runs on another thread), so measure.
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastCallMs < intervalMs)
        {
            startTimer(remainingMs(now));
            return;
        }
        // The trailing call keeps the interval open, so calls never come closer than it.
        pending = false;
        call(now);
        startTimer(intervalMs);
    }

private:
    void call(double now)
    {
        lastCallMs = now;
        callback();
    }

    int remainingMs(double now) const
    {
        return std::max(1, static_cast<int>(std::ceil(intervalMs - (now - lastCallMs))));
    }

    std::function<void()> callback;
    const int intervalMs;
    // Message thread only.
    bool pending = false;
    double lastCallMs = -1.0e12;

    JUCE_DECLARE_NON_COPYABLE(RateLimitedCallback)
};
} // namespace kvt
