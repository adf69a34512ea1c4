#pragma once
// The refresh token and user name of the last non-guest login, kept in "tovralin.usr" in the
// application-data folder and watched, so that every plug-in instance on the machine follows one
// account: one instance rewrites or deletes the file, the others notice within one poll.
//
// File: XML, root element "TovralinIdentity" with the attributes "refreshToken" and "username".
// The format stores the refresh token as plain text, so the file is written through a temporary
// file and a rename (readers never see half a file) and, on POSIX systems, is readable and
// writable by its owner only (0600).
//
// Thread-safety: construction, polling, read and store belong to the message thread; clear may
// also run on a worker thread (a refused token logs the user out where it was refused). The
// in-memory pair changes only in read().
#include "TovralinUserData.h"

#include <juce_events/juce_events.h>

#include <atomic>

class QloCredentialCache : private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 4000;
    static constexpr const char* fileName = "tovralin.usr";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The file changed: the pair now in it (both empty when it was deleted or emptied). */
        virtual void credentialsChanged(StoredCredentials credentials) = 0;
        /** The file stayed unparsable over two consecutive reads. */
        virtual void credentialsUnreadable() = 0;
    };

    /** The cache in the application-data folder, polled every 4000 ms. */
    QloCredentialCache();
    /** A cache on another file or period (tests; two objects on one file act as two instances). */
    QloCredentialCache(const juce::File& cacheFile, int pollMs);
    ~QloCredentialCache() override;

    /** Writes the pair when both texts are non-empty; otherwise deletes the file. */
    void store(const StoredCredentials& credentials);
    /** Deletes the file; when that fails, rewrites it with both attributes empty. Any thread. */
    void clear();

    /** The pair from the last read (both empty or both non-empty). Message thread. */
    StoredCredentials getCredentials() const { return {refreshToken, username}; }
    const juce::File& getFile() const { return file; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** One poll: re-reads the file when it appeared newer or vanished since this object last
        read or wrote it. The timer calls it; tests may call it directly. */
    void poll();
    /** Whether the polling still runs (it stops after seven consecutive unparsable reads). */
    bool isPolling() const { return isTimerRunning(); }

private:
    void timerCallback() override { poll(); }
    void read();
    bool write(const juce::String& user, const juce::String& token);
    void notifyChanged();
    void notifyUnreadable();
    juce::int64 currentFileTimeMs() const;

    juce::File file;
    std::atomic<juce::int64> fileTimeMs{0};
    juce::String username;
    juce::String refreshToken;
    int parseFailures = 0;
    juce::Array<Listener*> listeners;
    juce::CriticalSection listenerLock;

    JUCE_DECLARE_NON_COPYABLE(QloCredentialCache)
};
