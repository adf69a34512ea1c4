#pragma once
// Small helpers shared by the JUCE test programs.
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>

namespace juce
{
// JUCE's own one-message dispatch (what its modal loops use); plug-ins build without modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace tls::test
{
/** Runs the message loop until `condition` holds or `timeoutMs` passes; returns the condition. */
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

/** Collects what is logged while it is JUCE's current logger. */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger(previous); }

    void logMessage(const juce::String& message) override
    {
        const juce::ScopedLock lock(mutex);
        lines.add(message);
    }

    bool contains(const juce::String& text) const
    {
        const juce::ScopedLock lock(mutex);
        for (const auto& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }

    juce::StringArray getLines() const
    {
        const juce::ScopedLock lock(mutex);
        return lines;
    }

private:
    juce::Logger* previous;
    juce::CriticalSection mutex;
    juce::StringArray lines;
};

/** Removes the product's application-data folder and the save folder (test HOME only). */
inline void clearUserFolders()
{
    // Only ever inside the temporary HOME that the test main made, or a Wine prefix of the run.
#if JUCE_WINDOWS
    if (juce::SystemStats::getEnvironmentVariable("WINEPREFIX", {}).isEmpty())
        std::abort();
#else
    if (!juce::File::getSpecialLocation(juce::File::userHomeDirectory)
             .getFullPathName()
             .contains("tls-test-home-"))
        std::abort();
#endif
    juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("TovralinLoopScout")
        .deleteRecursively();
    juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("Tovralin")
        .deleteRecursively();
}
} // namespace tls::test
