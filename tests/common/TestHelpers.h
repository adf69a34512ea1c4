#pragma once
// Small helpers shared by the JUCE test programs.
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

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

namespace detail
{
/** JUCE reads its current logger and calls it without a lock, so a logger destroyed while another
    thread logs would be called after its end. The test loggers therefore never become JUCE's
    current logger themselves: this relay does. It lives until the program ends and hands each
    line to the newest test logger under a lock that a test logger takes to leave, so no thread is
    inside a test logger once it has gone. */
class LogRelay final : public juce::Logger
{
public:
    using Sink = std::function<void(const juce::String&)>;

    static LogRelay& instance()
    {
        static auto* relay = new LogRelay(); // never destroyed: pool threads may log until exit
        return *relay;
    }

    void attach(const void* owner, Sink sink)
    {
        const std::lock_guard<std::mutex> guard(lock);
        sinks.emplace_back(owner, std::move(sink));
    }

    /** Returns once no line is being handed to `owner`. */
    void detach(const void* owner)
    {
        const std::lock_guard<std::mutex> guard(lock);
        sinks.erase(
            std::remove_if(sinks.begin(), sinks.end(), [owner](const auto& s) { return s.first == owner; }),
            sinks.end());
    }

protected:
    void logMessage(const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!sinks.empty())
            sinks.back().second(message);
    }

private:
    std::mutex lock;
    std::vector<std::pair<const void*, Sink>> sinks;
};
} // namespace detail

/** Collects what is logged while it is installed (the newest one installed gets the lines). Any
    thread may still be logging when it goes: it leaves only once no line is being handed to it. */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() : previous(juce::Logger::getCurrentLogger())
    {
        auto& relay = detail::LogRelay::instance();
        relay.attach(this, [this](const juce::String& message) { logMessage(message); });
        juce::Logger::setCurrentLogger(&relay);
    }
    ~CapturingLogger() override
    {
        detail::LogRelay::instance().detach(this);
        juce::Logger::setCurrentLogger(previous);
    }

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
    // The save folder and whatever an earlier run moved out of its way ("Tovralin(2)"): under
    // Wine the documents folder outlives one test program.
    for (const auto& f : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                             .findChildFiles(juce::File::findFilesAndDirectories, false, "Tovralin*"))
        f.deleteRecursively();
}
} // namespace tls::test
