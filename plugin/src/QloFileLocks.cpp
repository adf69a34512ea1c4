/*
 * A process-wide lock keyed by full path string. The constructor waits while another
 * QloScopedFileLock holds the same path, checking shouldAbort at least every 50 ms, then records
 * the path. The destructor removes it and wakes waiters. An aborted lock is never taken, so its
 * destructor does nothing.
 */
#include "QloFileLocks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace
{
struct HeldFiles
{
    std::mutex mutex;
    std::condition_variable released;
    std::set<juce::String> paths;
};

HeldFiles& heldFiles()
{
    static HeldFiles held;
    return held;
}
} // namespace

QloScopedFileLock::QloScopedFileLock(const juce::File& file, std::function<bool()> shouldAbort)
    : key(file.getFullPathName())
{
    auto& held = heldFiles();
    std::unique_lock<std::mutex> guard(held.mutex);
    while (held.paths.count(key) > 0)
    {
        if (shouldAbort && shouldAbort())
            return;
        // The timeout lets shouldAbort be checked even when no lock is released.
        held.released.wait_for(guard, std::chrono::milliseconds(50));
    }
    held.paths.insert(key);
    locked = true;
}

QloScopedFileLock::~QloScopedFileLock()
{
    if (!locked)
        return;
    auto& held = heldFiles();
    {
        const std::lock_guard<std::mutex> guard(held.mutex);
        held.paths.erase(key);
    }
    held.released.notify_all();
}
