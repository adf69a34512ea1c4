#pragma once

#include "QloServiceSeams.h"
#include "QloSettings.h"

/** The plug-in's service configuration: addresses and "apiOverride" from its settings. */
class QloSettingsServiceConfig final : public QloServiceConfig
{
public:
    explicit QloSettingsServiceConfig(QloSettings& s) : settings(s) {}

    juce::String getApiUrl(const juce::String& path) const override { return settings.getApiUrl(path); }
    juce::String getWebUrl(const juce::String& path) const override { return settings.getWebUrl(path); }
    juce::String getApiVersionUrl() const override { return settings.getApiVersionUrl(); }
    juce::String getPluginVersionUrl() const override { return settings.getPluginVersionUrl(); }
    /** The override counts in development only (as for the API addresses). */
    juce::String getApiOverride() const override
    {
        if (settings.getEnvironment() != 1)
            return QloConstants::apiVersion;
        return settings.properties.getValue(QloSettings::Keys::apiOverride, QloConstants::apiVersion);
    }
    juce::String getShiftRange() const override { return settings.getShiftRange(); }

private:
    QloSettings& settings;
};
