#pragma once
// Process-wide exclusive use of one file path, so that two workers never fetch or write the same
// file at once (a preview and a drag-out of one loop, two drags of one target).
#include <juce_core/juce_core.h>

#include <functional>

class QloScopedFileLock
{
public:
    /** Waits until no other holder has `file`; gives up (isLocked false) as soon as shouldAbort
        returns true, tested every 50 ms while waiting. */
    explicit QloScopedFileLock(const juce::File& file, std::function<bool()> shouldAbort = {});
    ~QloScopedFileLock();

    bool isLocked() const { return locked; }

private:
    juce::String key;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE(QloScopedFileLock)
};
