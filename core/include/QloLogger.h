#pragma once
// The process-wide log "Tovralin.log". Every part of the plug-in logs through
// juce::Logger::writeToLog; the shared QloLogger installs itself as JUCE's current logger while
// at least one processor holds it.
#include <juce_core/juce_core.h>

namespace brak
{
/** A file logger that puts the writing thread's id (last 4 digits) and the local ISO 8601 time
    with milliseconds in front of every line. Any thread may log; lines never interleave.

    Lines are appended only to a regular file at the path, owner-only: a FIFO, a device or a
    link standing there is never opened for writing nor waited on, and the lines then go
    nowhere. An existing log is first cut to its last maxInitialFileSize bytes. */
class TimestampFileLogger : public juce::Logger
{
public:
    static constexpr juce::int64 maxInitialFileSize = 262144;

    TimestampFileLogger(const juce::File& file, const juce::String& welcomeMessage);
    ~TimestampFileLogger() override = default;

    void logMessage(const juce::String& message) override;

    const juce::File& getLogFile() const noexcept { return logFile; }

    /** The line as it is written, for a given thread id and time (exposed for tests). */
    static juce::String formatLine(const juce::String& message, bool withThreadId, juce::uint64 threadId,
                                   juce::Time time);

    bool prefixThreadId = true;

private:
    void appendLine(const juce::String& line, bool makeOwnerOnly);

    const juce::File logFile;
    juce::CriticalSection logLock;
};
} // namespace brak

/** The plug-in's log: "Tovralin.log" in the application-data folder, a welcome text with the
    version, installed as JUCE's current logger for its lifetime. */
class QloLogger : public brak::TimestampFileLogger
{
public:
    QloLogger();
    ~QloLogger() override;
};

/** Takes a reference on the shared log; the first reference of the process creates it. */
QloLogger* acquireSharedLogger();

/** Drops a reference; the last one deletes the log and leaves JUCE without a current logger. */
void releaseSharedLogger();

/** One reference on the shared log for the lifetime of the holder. Declared before the members
    that may still log while they are destroyed, it outlives them. */
class SharedLoggerReference
{
public:
    SharedLoggerReference() : logger(acquireSharedLogger()) {}
    ~SharedLoggerReference() { releaseSharedLogger(); }
    QloLogger* operator->() const { return logger; }
    QloLogger* get() const { return logger; }

private:
    QloLogger* const logger;
    JUCE_DECLARE_NON_COPYABLE(SharedLoggerReference)
};
