#pragma once
// The record of shared objects that every component receives, so that it reaches them without
// knowing the plug-in context. The pointers never change after the context is built; the
// objects they point to do their own locking.
#include <juce_core/juce_core.h>

class QloUiAccess;
class TovralinApi;
class QloSettings;
class QloCredentialCache;
class QloAsync;
class UserDataHolder;

struct QloServices
{
    QloUiAccess* uiAccess = nullptr;
    TovralinApi* api = nullptr;
    QloSettings* settings = nullptr;
    QloCredentialCache* credentialCache = nullptr;
    QloAsync* async = nullptr;
    UserDataHolder* userData = nullptr;

    /** Host description pairs, written once while the processor is built, then only copied. */
    juce::StringPairArray analytics { true };

    /** A copy of the analytics pairs (case-insensitive keys, in the order they were added). */
    juce::StringPairArray getAnalytics() const { return analytics; }

    QloServices() = default;
    QloServices(QloUiAccess* ui, TovralinApi* client, QloSettings* s, QloCredentialCache* cache, QloAsync* pool,
                UserDataHolder* user)
        : uiAccess(ui), api(client), settings(s), credentialCache(cache), async(pool), userData(user)
    {
    }
    QloServices(const QloServices&) = delete;
    QloServices& operator=(const QloServices&) = delete;
};
