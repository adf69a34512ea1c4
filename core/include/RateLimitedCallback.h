#pragma once
// Turns a stream of change signals from any thread into calls of one function on the message
// thread, at most about once per interval: the first signal after a quiet period is served at
// once and opens an interval; later signals inside the interval merge into one call when it
// closes. That trailing call opens no new interval, so the next signal is again served at once
// (two calls may lie less than an interval apart; at most two fall into any one interval).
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
        if (isTimerRunning())
        {
            pending = true;
            return;
        }
        intervalStartMs = juce::Time::getMillisecondCounterHiRes();
        callback();
        startTimer(intervalMs);
    }

    void timerCallback() override
    {
        // juce::Timer may tick early (its clock runs on another thread): the interval stays
        // open until it has really passed since the leading call.
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double elapsed = now - intervalStartMs;
        if (elapsed < intervalMs)
        {
            startTimer(std::max(1, static_cast<int>(std::ceil(intervalMs - elapsed))));
            return;
        }
        stopTimer();
        if (pending)
        {
            pending = false;
            callback();
        }
    }

private:
    std::function<void()> callback;
    const int intervalMs;
    // Message thread only.
    bool pending = false;
    double intervalStartMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE(RateLimitedCallback)
};
} // namespace kvt
