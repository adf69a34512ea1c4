#pragma once

#include <juce_core/juce_core.h>

/** Subscription states as the service reports them. */
enum class SubscriptionStatus : juce::int32
{
    none = 0,
    active = 1,
    canceled = 2
};

/** The signed-in account as the service last reported it. Plain value. */
struct TovralinUserData
{
    SubscriptionStatus subscription = SubscriptionStatus::none;
    bool isGuest = true;
    juce::int32 availablePoints = 0;
    juce::String email;
    bool valid = false;

    bool operator==(const TovralinUserData&) const = default;
};

/** The current user record of a plug-in instance. Readers get whole copies; no reference
    outlives the lock, which is held only for the copy or assignment. */
class UserDataHolder
{
public:
    TovralinUserData get() const;
    void set(const TovralinUserData& newData);
    void clear();

    TovralinUserData data;
    juce::CriticalSection lock;
};

/** Outcome codes of the login calls (3 is unused). */
namespace LoginResult
{
enum Code : juce::int32
{
    ok = 0,
    userNotRecognised = 1,
    apiVersionRejected = 2,
    serverError = 4,
    abandoned = 5,
    socialPending = 6,
    failed = 7
};
}

/** The long-lived credentials of a non-guest account; empty texts mean none. */
struct StoredCredentials
{
    juce::String refreshToken;
    juce::String username;

    bool operator==(const StoredCredentials&) const = default;
};

/** The short-lived token. `token` is the whole header line, "token:" + the service's text. */
struct AccessToken
{
    juce::int64 expiryMs = -1;
    juce::String token;

    /** Not empty and at least 10 s left at `nowMs`. */
    bool isValidAt(juce::int64 nowMs) const { return token.isNotEmpty() && expiryMs >= nowMs + 10000; }
    /** The same against the wall clock. */
    bool isValid() const;
};

/** Wall clock in milliseconds since 1970 (seconds x 1000 + milliseconds). */
juce::int64 wallClockMs();
