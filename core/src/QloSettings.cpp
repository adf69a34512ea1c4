/*
 * Keeps the plug-in's persistent settings in an XML file and derives the environment, URLs,
 * colours and usage counters from them. loadSettings reads the file through the screening helpers
 * into a LoadedSettings, which seeds a QloSettingsFile. That PropertySet marks itself dirty on
 * each change and writes the file after a short delay, on demand, or on destruction. QloSettings
 * owns the file object, listens to its changes, and tells its own listeners only when a parsed
 * colour actually changed. Match usage is stored as a last time in milliseconds plus total and
 * daily counters, with "same day" decided by local calendar date.
 */
#include "QloSettings.h"
#include "QloFiles.h"
#include "QloSafeText.h"

#include <limits>

#ifndef TLS_GUEST_USER
#define TLS_GUEST_USER ""
#endif
#ifndef TLS_GUEST_PASS
#define TLS_GUEST_PASS ""
#endif

namespace
{
juce::String withFinalSlash(juce::String base)
{
    return base.endsWithChar('/') ? base : base + "/";
}

bool isApiVersionText(const juce::String& text)
{
    // Accepts 'v' followed by one or more digits, such as "v2", and refuses "v", "2" or "v2b".
    return text.length() > 1 && text[0] == 'v' && text.substring(1).containsOnly("0123456789");
}

// The local calendar date of a time, as one comparable number.
juce::int64 localDateKey(juce::int64 millis)
{
    const juce::Time time(millis);
    // Year Y, month M and day D map to Y*10000 + M*100 + D, so equal keys mean the same local day.
    return (juce::int64)time.getYear() * 10000 + time.getMonth() * 100 + time.getDayOfMonth();
}

// Stored times outside 1970..9999 are damage, not a last match.
constexpr juce::int64 latestPlausibleMillis = 253402300799000; // 9999-12-31

juce::int64 storedMatchTime(const juce::PropertySet& properties)
{
    // A missing key reads as "0"; anything not positive or beyond the limit gives 0, meaning no
    // match is recorded.
    const auto value = properties.getValue(QloSettingsKeys::lastMatchTime, "0").getLargeIntValue();
    return (value > 0 && value <= latestPlausibleMillis) ? value : 0;
}

// A counter one up, stopping at the largest int instead of wrapping.
int incremented(int value)
{
    // A negative stored count restarts from 1, since jmax(0, -3) + 1 is 1, and the largest int is
    // returned unchanged.
    return value < std::numeric_limits<int>::max() ? juce::jmax(0, value) + 1 : value;
}

struct LoadedSettings
{
    juce::File file;
    // Keys compare case-sensitively.
    juce::StringPairArray values{false};
    // False only when the file existed but could not be read as settings.
    bool ok = true;
};

// The settings as read through one open of the file: a file that fails the screen (JUCE's XML
// parser hangs or overflows its stack on some malformed files) is moved aside, so the plug-in
// starts with the defaults and the bad file stays for inspection.
LoadedSettings loadSettings(const juce::File& file)
{
    LoadedSettings loaded;
    loaded.file = file;
    // A missing file is not an error: the defaults apply and ok stays true.
    if (!file.exists())
        return loaded;

    juce::MemoryBlock bytes;
    auto problem = readSmallRegularFile(file, QloXmlLimits{}.maxBytes, bytes);
    std::unique_ptr<juce::XmlElement> root;
    if (problem.isEmpty())
        root = parseScreenedXml(static_cast<const char*>(bytes.getData()), bytes.getSize(), problem);
    if (root != nullptr && !root->hasTagName("PROPERTIES"))
        problem = "not a settings document";
    if (root != nullptr && problem.isEmpty())
    {
        // Each VALUE child with a non-empty name becomes one entry; a later duplicate name
        // overwrites the earlier one.
        for (auto* e : root->getChildWithTagNameIterator("VALUE"))
        {
            const auto name = e->getStringAttribute("name");
            // A value that holds a child element is kept as that element's single-line XML without
            // a header; otherwise the "val" attribute is used, or an empty string when it is
            // missing.
            if (name.isNotEmpty())
                loaded.values.set(name, e->getFirstChildElement() != nullptr
                                            ? e->getFirstChildElement()->toString(
                                                  juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                            : e->getStringAttribute("val"));
        }
        return loaded;
    }
    if (problem.isEmpty())
        return loaded; // an empty file

    loaded.ok = false;
    juce::Logger::writeToLog("Settings file could not be read, using defaults: " + file.getFullPathName() +
                             " (" + problem + ")");
    // Files that only fail to parse, or cannot be read as a file at all, stay where they are:
    // the next save replaces them.
    if (problem == "cannot be opened" || problem == "not a regular file" ||
        problem == "not well-formed XML" || problem == "not a settings document")
        return loaded;
    // The problems still left here are the size limit and the screen's refusals; only files that
    // fail for those reasons are moved aside or deleted.
    const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable");
    if (file.moveFileTo(aside) || file.deleteFile())
        return loaded;
    // Neither: write a fresh file beside it rather than lose every change.
    juce::Logger::writeToLog("Could not move the unreadable settings file aside");
    loaded.file = file.getNonexistentSibling(false);
    return loaded;
}
} // namespace

// Fills getAllProperties() directly, which does not go through propertyChanged, so loading neither
// marks the file dirty nor starts a save. PropertySet(false) keeps keys case-sensitive, matching
// LoadedSettings.
QloSettingsFile::QloSettingsFile(const juce::File& f, const juce::StringPairArray& values, bool readOk,
                                 int millisecondsBeforeSaving)
    : juce::PropertySet(false), file(f), saveDelayMs(millisecondsBeforeSaving), loadedOk(readOk)
{
    for (int i = 0; i < values.size(); ++i)
        getAllProperties().set(values.getAllKeys()[i], values.getAllValues()[i]);
}

// Flushes any pending delayed save, so a change is not lost when the object is destroyed.
QloSettingsFile::~QloSettingsFile()
{
    saveIfNeeded();
}

bool QloSettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl(getLock());
    return needsWriting;
}

bool QloSettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl(getLock());
    // Succeeds at once when nothing has changed; otherwise it returns the result of save().
    return !needsWriting || save();
}

bool QloSettingsFile::save()
{
    const juce::ScopedLock sl(getLock());
    // Stopping the timer first keeps a pending delayed save from writing the file again after this
    // one.
    stopTimer();
    // Refuses the default File and a directory path, and needs the parent directory to exist or be
    // creatable.
    if (file == juce::File() || file.isDirectory() || !file.getParentDirectory().createDirectory())
        return false;

    // Values are written as attributes only: a value is never handed to the XML parser.
    juce::XmlElement doc("PROPERTIES");
    const auto& all = getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", all.getAllKeys()[i]);
        e->setAttribute("val", all.getAllValues()[i]);
    }
    // On failure needsWriting stays true, so the next change or saveIfNeeded tries again.
    if (!doc.writeTo(file, {}))
        return false;
    needsWriting = false;
    return true;
}

// Each change notifies listeners first. With a positive delay it then restarts the timer, so a
// burst of changes is written once, saveDelayMs after the last; with a delay of zero or less it
// saves at once.
void QloSettingsFile::propertyChanged()
{
    sendChangeMessage();
    needsWriting = true;
    if (saveDelayMs > 0)
        startTimer(saveDelayMs);
    else
        saveIfNeeded();
}

void QloSettingsFile::timerCallback()
{
    saveIfNeeded();
}

namespace
{
QloSettingsFile makeSettingsFile()
{
    const auto loaded = loadSettings(getAppDataFile(QloConstants::productName + ".settings"));
    // 250 is the save delay in milliseconds.
    return QloSettingsFile(loaded.file, loaded.values, loaded.ok, 250);
}
} // namespace

QloSettings::QloSettings() : properties(makeSettingsFile())
{
    // The colours are cached before the listener is added, so the first change is compared against
    // the values that were loaded.
    cachedBg1 = parseColour(properties.getValue(Keys::colourBg1, QloConstants::defaultColourBg1));
    cachedBg2 = parseColour(properties.getValue(Keys::colourBg2, QloConstants::defaultColourBg2));
    cachedAccent = parseColour(properties.getValue(Keys::colourAccent, QloConstants::defaultColourAccent));
    properties.addChangeListener(this);
    environment = readEnvironment();
}

QloSettings::~QloSettings()
{
    // Detaches from the file and drops its own listeners before writing any pending change.
    properties.removeChangeListener(this);
    listeners.clear();
    properties.saveIfNeeded();
}

int QloSettings::readEnvironment() const
{
    // Accepts either the stored environment name or its digit, ignoring trailing space; anything
    // else, including a missing key, selects 4.
    const auto text = properties.getValue(Keys::platformOverride, QloConstants::envProd).trimEnd();
    if (text == QloConstants::envDev || text == "1")
        return 1;
    if (text == QloConstants::envStaging || text == "2")
        return 2;
    if (text == QloConstants::envBeta || text == "3")
        return 3;
    return 4;
}

void QloSettings::setEnvironment(int choice)
{
    // Any choice outside 1..3 becomes 4. The name, not the number, is stored, and names[env - 1]
    // maps 1..4 onto the four names.
    const int env = (choice >= 1 && choice <= 3) ? choice : 4;
    static const juce::String names[] = {QloConstants::envDev, QloConstants::envStaging,
                                         QloConstants::envBeta, QloConstants::envProd};
    properties.setValue(Keys::platformOverride, names[env - 1]);
    environment = env;
}

juce::String QloSettings::apiBase() const
{
    switch (environment.load())
    {
        case 1:
        {
            // Only environment 1 lets a stored base replace the constant; a blank stored value
            // falls back to it.
            const auto local = properties.getValue(Keys::apiBase).trim();
            return local.isNotEmpty() ? local : QloConstants::apiBaseDev;
        }
        case 2:
            return QloConstants::apiBaseStaging;
        case 3:
            return QloConstants::apiBaseBeta;
        default:
            return QloConstants::apiBaseProd;
    }
}

juce::String QloSettings::webBase() const
{
    switch (environment.load())
    {
        case 1:
        {
            const auto local = properties.getValue(Keys::webBase).trim();
            return local.isNotEmpty() ? local : QloConstants::webBaseDev;
        }
        case 2:
            return QloConstants::webBaseStaging;
        case 3:
            return QloConstants::webBaseBeta;
        default:
            return QloConstants::webBaseProd;
    }
}

// Builds base, version and path joined by slashes: base B, version v3 and path p give "B/v3/p". A
// version override is taken only in environment 1, and only in the 'v'-plus-digits form.
juce::String QloSettings::getApiUrl(const juce::String& path) const
{
    auto version = QloConstants::apiVersion;
    if (environment.load() == 1)
    {
        const auto requested = properties.getValue(Keys::apiOverride, QloConstants::apiVersion);
        if (isApiVersionText(requested))
            version = requested;
    }
    return withFinalSlash(apiBase()) + version + "/" + path;
}

juce::String QloSettings::getWebUrl(const juce::String& path) const
{
    return withFinalSlash(webBase()) + path;
}

juce::String QloSettings::getApiVersionUrl() const
{
    return withFinalSlash(apiBase()) + versionPath;
}

juce::String QloSettings::getPluginVersionUrl() const
{
    return withFinalSlash(apiBase()) + pluginVersionPath;
}

juce::String QloSettings::getShiftRange() const
{
    // With no stored values this yields "[6,-5]".
    return "[" + juce::String(properties.getIntValue(Keys::shiftUp, 6)) + "," +
           juce::String(properties.getIntValue(Keys::shiftDown, -5)) + "]";
}

void QloSettings::recordMatchUsage()
{
    // The time is stored and the total count raised before the same-day test, which compares
    // against the previously stored time.
    const auto now = nowMillis();
    const auto previous = storedMatchTime(properties);

    properties.setValue(Keys::lastMatchTime, juce::String(now));
    properties.setValue(Keys::matchCount, incremented(properties.getIntValue(Keys::matchCount, 0)));

    // The whole local date decides "same day": a day-of-year alone would carry a count over
    // from the same day a year earlier.
    const bool sameDay = previous > 0 && localDateKey(previous) == localDateKey(now);
    if (sameDay)
    {
        properties.setValue(Keys::dailyMatchCount,
                            incremented(properties.getIntValue(Keys::dailyMatchCount, 0)));
    }
    else
    {
        // A new day records the day of the year and restarts the daily count at zero.
        properties.setValue(Keys::lastMatchDay, juce::Time(now).getDayOfYear());
        properties.setValue(Keys::dailyMatchCount, 0);
    }
}

bool QloSettings::matchedRecently() const
{
    const auto last = storedMatchTime(properties);
    // True when the last stored match time lies less than 1200000 ms before now.
    return last > 0 && nowMillis() - last < 1200000;
}

int QloSettings::getDailyMatchCount() const
{
    const auto last = storedMatchTime(properties);
    // The daily count applies only when the last match fell on today's local date. Otherwise, or
    // when no match is stored, it is 0, and a negative stored count also reads as 0.
    if (last <= 0 || localDateKey(last) != localDateKey(nowMillis()))
        return 0;
    return juce::jmax(0, properties.getIntValue(Keys::dailyMatchCount, 0));
}

juce::String QloSettings::getGuestUser() const
{
    const auto stored = properties.getValue(Keys::user);
    // A non-empty stored value wins over the build-time default.
    return stored.isNotEmpty() ? stored : buildDefaultGuestUser();
}

juce::String QloSettings::getGuestPassword() const
{
    const auto stored = properties.getValue(Keys::pass);
    return stored.isNotEmpty() ? stored : buildDefaultGuestPassword();
}

juce::String QloSettings::buildDefaultGuestUser()
{
    return juce::String::fromUTF8(TLS_GUEST_USER);
}

juce::String QloSettings::buildDefaultGuestPassword()
{
    return juce::String::fromUTF8(TLS_GUEST_PASS);
}

// Any number of leading '#' characters are stripped. Six hex digits get an "ff" alpha prefix,
// eight are used as they stand, and any other length gives the fixed colour 0xffff0000.
juce::Colour QloSettings::parseColour(const juce::String& text)
{
    auto hex = text;
    while (hex.startsWithChar('#'))
        hex = hex.substring(1);
    if (hex.length() == 6)
        hex = "ff" + hex;
    if (hex.length() != 8)
        return juce::Colour(0xffff0000);
    return juce::Colour(static_cast<juce::uint32>(hex.getHexValue64() & 0xffffffff));
}

// Parses the stored values on every call, rather than returning the cached colours.
QloSchemeColours QloSettings::getSchemeColours() const
{
    const auto accent =
        parseColour(properties.getValue(Keys::colourAccent, QloConstants::defaultColourAccent));
    const auto bg1 = parseColour(properties.getValue(Keys::colourBg1, QloConstants::defaultColourBg1));
    const auto bg2 = parseColour(properties.getValue(Keys::colourBg2, QloConstants::defaultColourBg2));
    return {bg1, bg2, accent};
}

// Runs on every property change. Listeners are told only when one of the three parsed colours
// differs from the cache, and the cache is updated first, so listeners that read it see the new
// values.
void QloSettings::changeListenerCallback(juce::ChangeBroadcaster*)
{
    const auto bg1 = parseColour(properties.getValue(Keys::colourBg1, QloConstants::defaultColourBg1));
    const auto bg2 = parseColour(properties.getValue(Keys::colourBg2, QloConstants::defaultColourBg2));
    const auto accent =
        parseColour(properties.getValue(Keys::colourAccent, QloConstants::defaultColourAccent));
    if (bg1 == cachedBg1 && bg2 == cachedBg2 && accent == cachedAccent)
        return;

    cachedBg1 = bg1;
    cachedBg2 = bg2;
    cachedAccent = accent;
    listeners.call([this](Listener& l) { l.colourSettingsChanged(*this); });
}
