#pragma once

#include "QloNotificationData.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Where the web client takes its addresses and the one setting it reads. In the plug-in this
    is the settings object (QloSettingsServiceConfig); tests point it at the local stand-in. */
class QloServiceConfig
{
public:
    virtual ~QloServiceConfig() = default;
    virtual juce::String getApiUrl(const juce::String& path) const = 0;
    virtual juce::String getWebUrl(const juce::String& path) const = 0;
    virtual juce::String getApiVersionUrl() const = 0;
    virtual juce::String getPluginVersionUrl() const = 0;
    /** The stored "apiOverride" value, "v5" when none. */
    virtual juce::String getApiOverride() const = 0;
    /** The pitch-shift range of a match request, "[<up>,<down>]". */
    virtual juce::String getShiftRange() const { return "[6,-5]"; }
};

/** Receives the client's notices from any thread (QloUiAccess::postNotification in the plug-in). */
using QloNoticeSink = std::function<void(const QloNotificationData&)>;

/** Opens a page in the system browser; true when the browser took it. Message thread. */
using QloBrowserLauncher = std::function<bool(const juce::URL&)>;

/** Wall-clock milliseconds since 1970. */
using QloClock = std::function<juce::int64()>;
