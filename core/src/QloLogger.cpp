#include "QloLogger.h"
#include "QloConstants.h"
#include "QloFiles.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
juce::uint64 currentOsThreadId()
{
#if JUCE_WINDOWS
    return static_cast<juce::uint64>(GetCurrentThreadId());
#elif JUCE_LINUX
    return static_cast<juce::uint64>(syscall(SYS_gettid));
#else
    return static_cast<juce::uint64>(
        reinterpret_cast<juce::pointer_sized_uint>(juce::Thread::getCurrentThreadId()));
#endif
}

// The log holds account names and call records: readable by its owner only, like the
// credential file (the per-user application-data folder already is on Windows).
const juce::File& ownerOnly(const juce::File& file)
{
#if !JUCE_WINDOWS
    const auto path = file.getFullPathName();
    file.getParentDirectory().createDirectory();
    const int fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
    {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
#endif
    return file;
}

juce::SpinLock sharedLoggerLock;
int sharedLoggerCount = 0;
std::unique_ptr<QloLogger> sharedLogger;
} // namespace

namespace brak
{
TimestampFileLogger::TimestampFileLogger(const juce::File& file, const juce::String& welcomeMessage)
    : juce::FileLogger(ownerOnly(file), welcomeMessage, maxInitialFileSize)
{
    // Trimming an old log rewrites it through a new file: its rights are set again.
    ownerOnly(file);
}

juce::String TimestampFileLogger::formatLine(const juce::String& message, bool withThreadId,
                                             juce::uint64 threadId, juce::Time time)
{
    juce::String prefix;
    if (withThreadId)
        prefix = juce::String(threadId).paddedLeft('0', 4).getLastCharacters(4) + " ";
    return prefix + time.toISO8601(true) + "  " + message;
}

void TimestampFileLogger::logMessage(const juce::String& message)
{
    const auto now = juce::Time(juce::Time::currentTimeMillis());
    juce::FileLogger::logMessage(formatLine(message, prefixThreadId, currentOsThreadId(), now));
}
} // namespace brak

QloLogger::QloLogger()
    : brak::TimestampFileLogger(getAppDataFile(QloConstants::logFileName),
                                "Tovralin log file start " + QloConstants::pluginVersionText)
{
    prefixThreadId = true;
    juce::Logger::setCurrentLogger(this);
    juce::Logger::writeToLog(
        "initial 6 characters in log file are the thread ID, this is not the plugin id as "
        "there are many threads per plugin.");
}

QloLogger::~QloLogger()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger(nullptr);
}

QloLogger* acquireSharedLogger()
{
    const juce::SpinLock::ScopedLockType lock(sharedLoggerLock);
    if (++sharedLoggerCount == 1)
    {
        sharedLogger.reset();
        sharedLogger = std::make_unique<QloLogger>();
    }
    return sharedLogger.get();
}

void releaseSharedLogger()
{
    const juce::SpinLock::ScopedLockType lock(sharedLoggerLock);
    if (sharedLoggerCount > 0 && --sharedLoggerCount == 0)
        sharedLogger.reset();
}
