#pragma once

#include <juce_core/juce_core.h>

/** Why a call to the web service did not give its answer. */
enum class QloCallFailure
{
    none,        // the call got its answer
    notLoggedIn, // no access token: nothing was sent
    expired,     // the token was stale (nothing sent) or the service answered 401
    network,     // no answer: no connection, a time-out or a broken transfer
    status,      // an answer with a status the call does not accept
    badAnswer,   // an accepted answer that could not be decoded
    cancelled,   // the client was cancelled or the calling thread asked to exit
    badInput     // the call refused its own input before sending anything
};

/** A value-less result for calls that only report how they went. */
struct QloNoValue
{
};

/** The outcome of one call to the web service: the call's value (always set: on failure the
    value the call documents as its failure value), the kind of failure, the HTTP status when
    an answer arrived (0 otherwise) and the text for the user where there is one (the
    service's own message, or the call's explanation). */
template <typename T = QloNoValue> struct QloCallResult
{
    T value{};
    QloCallFailure failure = QloCallFailure::none;
    int status = 0;
    juce::String message;

    bool ok() const noexcept { return failure == QloCallFailure::none; }
};
