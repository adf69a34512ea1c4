#pragma once
// The plug-in's settings: a properties file "TovralinLoopScout.settings" in the application-data
// folder, saved 250 ms after a change. Single reads and writes are thread-safe (PropertySet's
// lock); the usage counters and listener calls belong to the message thread.
#include "QloConstants.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>

/** The settings file: read once at construction (only a regular file, its bytes screened before
    they are parsed, see QloSafeText.h), kept as a PropertySet, and written back in the same XML
    form ("PROPERTIES" of "VALUE" name/val elements) a set time after a change, through a
    temporary file. Broadcasts a change message on every change. */
class QloSettingsFile : public juce::PropertySet, public juce::ChangeBroadcaster, private juce::Timer
{
public:
    /** `values` are what was read from `file`; `readOk` false when a file there could not be. */
    QloSettingsFile(const juce::File& file, const juce::StringPairArray& values, bool readOk,
                    int millisecondsBeforeSaving);
    ~QloSettingsFile() override;

    const juce::File& getFile() const noexcept { return file; }
    /** False when a file stood at the path but could not be read (the defaults are in use). */
    bool isValidFile() const noexcept { return loadedOk; }
    bool needsToBeSaved() const;
    /** Writes the file when a change is pending; true when nothing was pending or it was written. */
    bool saveIfNeeded();
    bool save();

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;

    const juce::File file;
    const int saveDelayMs;
    bool loadedOk;
    bool needsWriting = false;
};

struct QloSchemeColours
{
    juce::Colour bg1;
    juce::Colour bg2;
    juce::Colour accent;
};

class QloSettings : private juce::ChangeListener
{
public:
    using Keys = QloSettingsKeys;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called on the message thread after one of the three scheme colours changed. */
        virtual void colourSettingsChanged(QloSettings& settings) = 0;
    };

    QloSettings();
    ~QloSettings() override;

    Environment getEnvironment() const { return environment.load(); }
    /** 1 development, 2 staging, 3 beta; anything else production. Stores the choice. */
    void setEnvironment(int choice);

    /** <API base>/<version>/<path>; the version is "v5", or "apiOverride" (form v<digits>) in
        development. */
    juce::String getApiUrl(const juce::String& path) const;
    juce::String getWebUrl(const juce::String& path) const;
    juce::String getApiVersionUrl() const;
    juce::String getPluginVersionUrl() const;

    /** "[<shiftUp>,<shiftDown>]" for the match request. */
    juce::String getShiftRange() const;

    /** Counts one finished match (message thread only). */
    void recordMatchUsage();
    /** Whether the last match was less than 20 minutes ago. */
    bool matchedRecently() const;
    /** Matches counted today after the first one; 0 when the last match was on another date. */
    int getDailyMatchCount() const;

    juce::String getGuestUser() const;
    juce::String getGuestPassword() const;
    /** The guest login's defaults come from build configuration (empty unless configured). */
    static juce::String buildDefaultGuestUser();
    static juce::String buildDefaultGuestPassword();

    static juce::Colour parseColour(const juce::String& text);
    QloSchemeColours getSchemeColours() const;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** Test seam: the clock used by the usage counters (milliseconds since 1970). */
    std::function<juce::int64()> nowMillis = [] { return juce::Time::currentTimeMillis(); };

private:
    int readEnvironment() const;
    juce::String apiBase() const;
    juce::String webBase() const;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

public:
    /** Direct key access for the other parts of the plug-in. */
    QloSettingsFile properties;

private:
    std::atomic<int> environment{0};
    juce::String versionPath{"version"};
    juce::String pluginVersionPath{"plugin_version"};
    juce::Colour cachedBg1, cachedBg2, cachedAccent;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE(QloSettings)
};
