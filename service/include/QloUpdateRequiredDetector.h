#pragma once

#include "QloServiceSeams.h"
#include "TovralinApi.h"

#include <juce_events/juce_events.h>

/** Checks once per plug-in instance whether the service wants a newer plug-in and tells the
    user. The owner starts the timer (1000 ms); the first tick starts the thread, which runs
    the check once. The destructor stops the thread (500 ms; the client's calls end early when
    the thread is asked to exit) and the timer. */
class QloUpdateRequiredDetector : public juce::Thread, public juce::Timer
{
public:
    QloUpdateRequiredDetector(TovralinApi& api, QloNoticeSink notices);
    ~QloUpdateRequiredDetector() override;

    void run() override;
    void timerCallback() override;

    /** The check itself, on the calling thread. */
    void checkNow();

private:
    TovralinApi& api;
    QloNoticeSink notices;
};
