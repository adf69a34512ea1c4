/*
 * Guards one user-data value with a lock, so get hands back a copy taken under it, and judges
 * token validity at the current wall-clock millisecond.
 */
#include "TovralinUserData.h"

TovralinUserData UserDataHolder::get() const
{
    const juce::ScopedLock sl(lock);
    return data;
}

void UserDataHolder::set(const TovralinUserData& newData)
{
    const juce::ScopedLock sl(lock);
    data = newData;
}

void UserDataHolder::clear()
{
    const juce::ScopedLock sl(lock);
    // Clearing assigns a freshly default-constructed value under the same lock.
    data = TovralinUserData{};
}

juce::int64 wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

bool AccessToken::isValid() const
{
    return isValidAt(wallClockMs());
}
