#include "QloCredentialCache.h"
#include "QloFiles.h"
#include "QloSafeText.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
juce::String documentText(const juce::String& user, const juce::String& token)
{
    juce::XmlElement root("TovralinIdentity");
    root.setAttribute("refreshToken", token);
    root.setAttribute("username", user);
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.customHeader = {};
    format.customEncoding = {};
    format.addDefaultHeader = true;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return root.toString(format);
}

// Writes `text` to a new file readable by its owner only.
bool writePrivateFile(const juce::File& target, const juce::String& text)
{
#if JUCE_WINDOWS
    // The per-user application-data folder is already private to the user.
    return target.replaceWithText(text, false, false, nullptr);
#else
    const auto path = target.getFullPathName();
    const int fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR); // an earlier leftover may have had wider rights
    const char* data = text.toRawUTF8();
    size_t remaining = text.getNumBytesAsUTF8();
    bool ok = true;
    while (remaining > 0)
    {
        const auto written = ::write(fd, data, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            ok = false;
            break;
        }
        data += written;
        remaining -= (size_t)written;
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
#endif
}
} // namespace

QloCredentialCache::QloCredentialCache()
    : QloCredentialCache(getAppDataFolder().getChildFile(fileName), pollIntervalMs)
{
}

QloCredentialCache::QloCredentialCache(const juce::File& cacheFile, int pollMs) : file(cacheFile)
{
    read(); // nobody listens yet: this only loads the pair
    startTimer(pollMs);
}

QloCredentialCache::~QloCredentialCache()
{
    stopTimer();
}

juce::int64 QloCredentialCache::currentFileTimeMs() const
{
#if JUCE_WINDOWS
    return file.getLastModificationTime().toMilliseconds();
#else
    // JUCE reports whole seconds here; two writes within one second must still count as a change.
    struct stat info
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64)info.st_mtim.tv_sec * 1000 + (juce::int64)(info.st_mtim.tv_nsec / 1000000);
#endif
}

void QloCredentialCache::store(const StoredCredentials& credentials)
{
    if (credentials.username.isNotEmpty() && credentials.refreshToken.isNotEmpty())
        write(credentials.username, credentials.refreshToken);
    else
        clear();
}

void QloCredentialCache::clear()
{
    juce::Logger::writeToLog("Clearing credential cache");
    if (file == juce::File() || file.deleteFile())
    {
        fileTimeMs.store(0);
        return;
    }
    juce::Logger::writeToLog(
        "Could not delete QloCredentialCache file, attempting fallback removal of credentials");
    write({}, {});
}

bool QloCredentialCache::write(const juce::String& user, const juce::String& token)
{
    bool ok = false;
    if (file != juce::File())
    {
        // Written beside the target and renamed over it: another instance polling at the same
        // moment sees the old file or the new one, never half of one.
        juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
        ok = writePrivateFile(temporary.getFile(), documentText(user, token)) &&
             temporary.overwriteTargetFileWithTemporary();
    }
    if (!ok)
    {
        juce::Logger::writeToLog("Update of QloCredentialCache failed. ");
        fileTimeMs.store(0);
        return false;
    }
    fileTimeMs.store(currentFileTimeMs());
    return true;
}

void QloCredentialCache::poll()
{
    const bool exists = file != juce::File() && file.existsAsFile();
    if (!exists)
    {
        if (fileTimeMs.load() > 0)
            read();
        return;
    }
    if (fileTimeMs.load() < currentFileTimeMs())
        read();
}

void QloCredentialCache::read()
{
    if (file == juce::File() || !file.existsAsFile())
    {
        fileTimeMs.store(0);
        username.clear();
        refreshToken.clear();
        notifyChanged();
        return;
    }

    fileTimeMs.store(currentFileTimeMs());
    // Screened before JUCE's parser sees it: some malformed files hang it or overflow its stack.
    juce::String problem;
    auto root = readScreenedXmlFile(file, problem, {64 * 1024, 8});
    if (problem.isNotEmpty() && parseFailures == 0)
        juce::Logger::writeToLog("Credential cache could not be read (" + problem +
                                 "), keeping the login held");

    if (root == nullptr)
    {
        // An empty, unreadable or unparsable file (a writer caught mid-write, a damaged disk) is
        // not a logout: the pair stays as it was and other instances stay logged in.
        if (parseFailures > 5)
            stopTimer();
        if (parseFailures == 1)
            notifyUnreadable();
        ++parseFailures;
        return;
    }

    parseFailures = 0;
    const auto user = root->getStringAttribute("username");
    const auto token = root->getStringAttribute("refreshToken");
    if (user.isNotEmpty() && token.isNotEmpty())
    {
        username = user;
        refreshToken = token;
    }
    else
    {
        username.clear();
        refreshToken.clear();
    }
    notifyChanged();
}

void QloCredentialCache::addListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void QloCredentialCache::removeListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    listeners.removeFirstMatchingValue(listener);
}

// Last to first; the size is read again before each call, so a listener that removes itself
// or another during the call neither skips nor repeats an entry.
void QloCredentialCache::notifyChanged()
{
    const juce::ScopedLock guard(listenerLock);
    const StoredCredentials pair{refreshToken, username};
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin(i, listeners.size() - 1);
        if (i < 0)
            break;
        listeners.getUnchecked(i)->credentialsChanged(pair);
    }
}

void QloCredentialCache::notifyUnreadable()
{
    const juce::ScopedLock guard(listenerLock);
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin(i, listeners.size() - 1);
        if (i < 0)
            break;
        listeners.getUnchecked(i)->credentialsUnreadable();
    }
}
