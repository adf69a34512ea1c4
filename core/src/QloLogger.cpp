#include "QloLogger.h"
#include "QloConstants.h"
#include "QloFiles.h"
#include "QloSafeText.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cstdio>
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

// Keeps the last `limit` bytes of an oversized log, from the start of a line. The shortened
// copy is made owner-only before a byte is written to it, then renamed into place: at no
// moment is there a copy others may read.
void trimLog(const juce::File& file, juce::int64 limit)
{
#if JUCE_WINDOWS
    juce::FileLogger::trimFileSize(file, limit);
#else
    const auto path = file.getFullPathName();
    struct stat info
    {
    };
    // A link at the path is left alone: neither it nor what it points to is the log.
    if (::lstat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= limit)
        return;
    juce::FileInputStream in(file);
    if (!in.openedOk() || !in.setPosition(info.st_size - limit))
        return;
    char lineBreak = 0;
    while (lineBreak == 0 && !in.isExhausted())
    {
        const char c = in.readByte();
        if (c == '\n' || c == '\r')
            lineBreak = c;
    }

    const auto temp = juce::TemporaryFile(file, juce::TemporaryFile::useHiddenFile).getFile();
    const auto mode = S_IRUSR | S_IWUSR;
    const int fd = ::open(temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return;
    ::fchmod(fd, mode);
    bool ok = lineBreak == 0 || ::write(fd, &lineBreak, 1) == 1;
    char buffer[8192];
    for (;;)
    {
        const auto n = in.read(buffer, (int)sizeof(buffer));
        if (n <= 0)
            break;
        for (int done = 0; ok && done < n;)
        {
            const auto written = ::write(fd, buffer + done, (size_t)(n - done));
            ok = written > 0;
            done += ok ? (int)written : 0;
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.getFullPathName().toRawUTF8(), path.toRawUTF8()) != 0)
        temp.deleteFile();
#endif
}

juce::SpinLock sharedLoggerLock;
int sharedLoggerCount = 0;
std::unique_ptr<QloLogger> sharedLogger;
} // namespace

namespace brak
{
TimestampFileLogger::TimestampFileLogger(const juce::File& file, const juce::String& welcomeMessage)
    : logFile(file)
{
    file.getParentDirectory().createDirectory();
    trimLog(file, maxInitialFileSize);
    juce::String welcome;
    welcome << juce::newLine << "**********************************************************" << juce::newLine
            << welcomeMessage << juce::newLine
            << "Log started: " << juce::Time::getCurrentTime().toString(true, true) << juce::newLine;
    appendLine(welcome, true);
}

void TimestampFileLogger::appendLine(const juce::String& line, bool makeOwnerOnly)
{
    const juce::ScopedLock lock(logLock);
    DBG(line);
    // Opened for each line, as another process's log may have trimmed the file since.
    QloRegularFile out(logFile, QloRegularFile::Access::append, false);
    if (!out.isOpen())
        return;
    // The log holds account names and call records: readable by its owner only, like the
    // credential file.
    if (makeOwnerOnly)
        out.restrictToOwner();
    const auto text = line + juce::newLine;
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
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
    appendLine(formatLine(message, prefixThreadId, currentOsThreadId(), now), false);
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
