/*
 * Exercises QloSettings against a real settings file in the user's application data folder. It
 * covers defaults, delayed saving, recovery from bad files, environment choice and the service
 * addresses built from it, colour parsing and listeners, usage counters and guest credentials. The
 * Settings fixture clears the user folders before each test, so no earlier test's file is loaded.
 * Changes made through properties reach disk only after a delay or on destruction. Tests therefore
 * pump the message loop, or scope an instance, before reading back. Time-based counters use the
 * replaceable nowMillis clock instead of the real one.
 */
#include "QloSettings.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// This is the file a new QloSettings loads. Tests write or corrupt it directly to control what
// that instance sees.
juce::File settingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("TovralinLoopScout/TovralinLoopScout.settings");
}

// Uses a separate XML PropertiesFile, so the values are on disk before any QloSettings is
// constructed.
void writeSettings(const juce::StringPairArray& values)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile file(settingsFile(), options);
    for (const auto& key : values.getAllKeys())
        file.setValue(key, values[key]);
    ASSERT_TRUE(file.save());
}

class Settings : public ::testing::Test
{
protected:
    void SetUp() override { tls::test::clearUserFolders(); }
};

// month is 1-based here and shifted to juce::Time's 0-based month. The final true makes the time
// local.
juce::int64 localMillis(int year, int month, int day, int hour = 12)
{
    return juce::Time(year, month - 1, day, hour, 0, 0, 0, true).toMilliseconds();
}
} // namespace

TEST_F(Settings, NoFileGivesTheDefaults)
{
    QloSettings settings;
    // With no file the environment is 4, whose API base is the production one, as the next line
    // checks.
    EXPECT_EQ(settings.getEnvironment(), 4);
    EXPECT_TRUE(settings.getApiUrl("getUser").endsWith("/v5/getUser"));
    EXPECT_TRUE(settings.getApiUrl("getUser").startsWith(QloConstants::apiBaseProd));
    EXPECT_EQ(settings.getShiftRange(), "[6,-5]");
    const auto colours = settings.getSchemeColours();
    EXPECT_EQ(colours.bg1, juce::Colour(0xff361f44));
    EXPECT_EQ(colours.bg2, juce::Colour(0xff102832));
    EXPECT_EQ(colours.accent, juce::Colour(0xff00c2a2));
    EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 4);
    EXPECT_FALSE(settings.matchedRecently());
    EXPECT_FALSE(settingsFile().exists()) << "construction writes nothing";
}

TEST_F(Settings, ChangesAreSavedAfter250msAndReadBack)
{
    {
        QloSettings settings;
        const auto changedAt = juce::Time::getMillisecondCounterHiRes();
        settings.properties.setValue(QloSettings::Keys::barsToMatch, 8);
        settings.properties.setValue(QloSettings::Keys::playVolume, -12.0);
        EXPECT_FALSE(settingsFile().exists()) << "not written at once";
        ASSERT_TRUE(tls::test::pumpUntil([] { return settingsFile().existsAsFile(); }, 5000));
        // The delay itself, about 250 ms: JUCE's timer thread wakes at least every 100 ms and
        // counts the time since its last wake, so a first tick can come up to 100 ms early; a
        // loaded machine may add some at the other end.
        const auto delayMs = juce::Time::getMillisecondCounterHiRes() - changedAt;
        EXPECT_GE(delayMs, 145.0);
        EXPECT_LT(delayMs, 1200.0);
        const auto xml = juce::parseXML(settingsFile());
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getTagName(), "PROPERTIES");
    }
    QloSettings again;
    EXPECT_EQ(again.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 8);
    EXPECT_DOUBLE_EQ(again.properties.getDoubleValue(QloSettings::Keys::playVolume, -6.0), -12.0);
}

TEST_F(Settings, PendingChangesAreWrittenOnDestruction)
{
    {
        QloSettings settings;
        // The instance is destroyed well within the save delay, so only a flush on destruction can
        // have written the value.
        settings.properties.setValue(QloSettings::Keys::shiftUp, 3);
    }
    QloSettings again;
    // The range prints as [up,down], so shiftUp 3 with the default down of -5 gives [3,-5].
    EXPECT_EQ(again.getShiftRange(), "[3,-5]");
}

TEST_F(Settings, CorruptOrUnreadableFileGivesDefaultsAndALogLine)
{
    // Truncated XML, non-XML bytes and an empty file each fall back to defaults. The log line is
    // required only for the two non-empty contents.
    for (const auto* content : {"<PROPERTIES><VALUE name=\"barsToMatch\"", "\x01\x02 not xml at all", ""})
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText(content);
        tls::test::CapturingLogger log;
        QloSettings settings;
        EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 4);
        EXPECT_EQ(settings.getEnvironment(), 4);
        if (juce::String(content).isNotEmpty())
            EXPECT_TRUE(log.contains("Settings file could not be read")) << content;
    }

    // A folder where the file should be cannot be read either.
    settingsFile().deleteFile();
    // A directory sitting at the file's path must also fail over to defaults rather than throw.
    settingsFile().createDirectory();
    QloSettings settings;
    EXPECT_EQ(settings.getShiftRange(), "[6,-5]");
}

TEST_F(Settings, AnotherDocumentAtTheSettingsPathGivesTheDefaults)
{
    // Well-formed XML with the settings' own children, under another root element.
    const juce::String content = "<OTHER><VALUE name=\"barsToMatch\" val=\"8\"/>"
                                 "<VALUE name=\"shiftUp\" val=\"3\"/></OTHER>";
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText(content);
    tls::test::CapturingLogger log;
    QloSettings settings;
    EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 4);
    EXPECT_EQ(settings.getShiftRange(), "[6,-5]");
    // The log line names the full path and why the file was refused.
    EXPECT_TRUE(log.contains("Settings file could not be read, using defaults: " +
                             settingsFile().getFullPathName() + " (not a settings document)"));
    EXPECT_EQ(settingsFile().loadFileAsString(), content) << "left in place for the next save";
}

TEST_F(Settings, EnvironmentFromPlatformOverride)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // Trailing spaces are dropped but a leading one is not, names match case-sensitively, and
    // digits 1 to 4 are taken as given. Every other text in the table gives 4.
    const Case cases[] = {
        {"dev", 1},      {"staging", 2}, {"beta", 3}, {"prod", 4}, {"staging  ", 2},
        {" staging", 4}, {"Staging", 4}, {"Dev", 4},  {"1", 1},    {"2", 2},
        {"3", 3},        {"4", 4},       {"5", 4},    {"", 4},     {"nonsense", 4},
    };
    for (const auto& c : cases)
    {
        // Cleared per case, since the fixture clears only once per test and each case writes its
        // own file.
        tls::test::clearUserFolders();
        juce::StringPairArray values;
        values.set("platformOverride", c.text);
        writeSettings(values);
        QloSettings settings;
        EXPECT_EQ(settings.getEnvironment(), c.expected) << "'" << c.text << "'";
    }
}

TEST_F(Settings, SetEnvironmentStoresTheTextForm)
{
    QloSettings settings;
    for (const auto& [choice, env, text] :
         {std::tuple{1, 1, "dev"}, {2, 2, "staging"}, {3, 3, "beta"}, {0, 4, "prod"}, {9, 4, "prod"}})
    {
        // Out-of-range choices such as 0 and 9 store and report prod, environment 4.
        settings.setEnvironment(choice);
        EXPECT_EQ(settings.getEnvironment(), env);
        EXPECT_EQ(settings.properties.getValue("platformOverride"), text);
    }
}

TEST_F(Settings, ApiOverrideOnlyInDevelopmentAndOnlyAsVersionText)
{
    QloSettings settings;
    settings.properties.setValue(QloSettings::Keys::apiOverride, "v7");
    // The override is read only in environment 1, so here the default v5 stays.
    EXPECT_TRUE(settings.getApiUrl("getUser").endsWith("/v5/getUser")) << "ignored in production";

    settings.setEnvironment(1);
    EXPECT_EQ(settings.getApiUrl("getUser"), QloConstants::apiBaseDev + "v7/getUser");
    // Of these texts only v7 was accepted above. A bare v, a bare number, a path or query, and
    // empty text all fall back to v5.
    for (const auto* bad : {"v", "7", "v7/../admin", "v7?x=1", ""})
    {
        settings.properties.setValue(QloSettings::Keys::apiOverride, bad);
        EXPECT_EQ(settings.getApiUrl("getUser"), QloConstants::apiBaseDev + "v5/getUser") << bad;
    }
}

TEST_F(Settings, AddressesOfEachEnvironment)
{
    QloSettings settings;
    struct Case
    {
        int env;
        juce::String api;
        juce::String web;
    };
    const Case cases[] = {
        {1, QloConstants::apiBaseDev, QloConstants::webBaseDev},
        {2, QloConstants::apiBaseStaging, QloConstants::webBaseStaging},
        {3, QloConstants::apiBaseBeta, QloConstants::webBaseBeta},
        {4, QloConstants::apiBaseProd, QloConstants::webBaseProd},
    };
    for (const auto& c : cases)
    {
        settings.setEnvironment(c.env);
        EXPECT_TRUE(c.api.endsWithChar('/'));
        // API calls insert the v5 version segment after the base, while the two version addresses
        // attach straight to the base.
        EXPECT_EQ(settings.getApiUrl("auth/login"), c.api + "v5/auth/login");
        EXPECT_EQ(settings.getWebUrl("register"), c.web + "register");
        EXPECT_EQ(settings.getApiVersionUrl(), c.api + "version");
        EXPECT_EQ(settings.getPluginVersionUrl(), c.api + "plugin_version");
    }
}

TEST_F(Settings, LocalServiceBasesApplyInDevelopmentOnly)
{
    QloSettings settings;
    // These bases lack a trailing slash, yet the URLs below come out with one. They take effect
    // only once the environment is 1.
    settings.properties.setValue(QloSettings::Keys::apiBase, "http://127.0.0.1:8123");
    settings.properties.setValue(QloSettings::Keys::webBase, "http://127.0.0.1:8123/web");
    EXPECT_TRUE(settings.getApiUrl("getUser").startsWith(QloConstants::apiBaseProd));
    settings.setEnvironment(1);
    EXPECT_EQ(settings.getApiUrl("getUser"), "http://127.0.0.1:8123/v5/getUser");
    EXPECT_EQ(settings.getWebUrl("register"), "http://127.0.0.1:8123/web/register");
    EXPECT_EQ(settings.getApiVersionUrl(), "http://127.0.0.1:8123/version");
}

TEST(SettingsColour, ParseColour)
{
    struct Case
    {
        const char* text;
        juce::uint32 argb;
    };
    // Any number of leading # signs is stripped, and six digits get a fully opaque alpha. Lengths
    // other than six or eight, including empty text, yield one fixed fallback colour.
    const Case cases[] = {
        {"FF00C2A2", 0xff00c2a2},   {"#FF00C2A2", 0xff00c2a2}, {"##FF00C2A2", 0xff00c2a2},
        {"00C2A2", 0xff00c2a2},     {"#00c2a2", 0xff00c2a2},   {"80102030", 0x80102030},
        {"#", 0xffff0000},          {"1234567", 0xffff0000},   {"", 0xffff0000},
        {"FF00C2A2FF", 0xffff0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QloSettings::parseColour(c.text).getARGB(), c.argb) << c.text;
}

TEST_F(Settings, ColourListenersHearOnlyColourChanges)
{
    struct Counter : QloSettings::Listener
    {
        int calls = 0;
        void colourSettingsChanged(QloSettings&) override { ++calls; }
    } first, second;

    QloSettings settings;
    settings.addListener(&first);
    settings.addListener(&second);

    settings.properties.setValue(QloSettings::Keys::playVolume, -10.0);
    // Pumps for 100 ms so that a wrongly sent notification has time to arrive before the count is
    // checked.
    tls::test::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(first.calls, 0);

    settings.properties.setValue(QloSettings::Keys::colourAccent, "FF112233");
    EXPECT_TRUE(tls::test::pumpUntil([&] { return first.calls == 1 && second.calls == 1; }));

    settings.removeListener(&first);
    settings.properties.setValue(QloSettings::Keys::colourBg2, "#445566");
    // The removed listener must stay at one call while the remaining one hears the second change.
    EXPECT_TRUE(tls::test::pumpUntil([&] { return second.calls == 2; }));
    EXPECT_EQ(first.calls, 1);
    settings.removeListener(&second);
}

TEST_F(Settings, UsageCountersCompareTheWholeDate)
{
    QloSettings settings;
    juce::int64 now = localMillis(2026, 3, 10, 9);
    settings.nowMillis = [&] { return now; };

    // umc rises by one per call. udmc stays 0 on the day's first call and counts later ones that
    // day. ulmd holds the day of the year and ulm holds the millisecond time as text.
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue("umc"), 1);
    EXPECT_EQ(settings.properties.getIntValue("udmc"), 0);
    EXPECT_EQ(settings.properties.getIntValue("ulmd"), juce::Time(now).getDayOfYear());
    EXPECT_EQ(settings.properties.getValue("ulm"), juce::String(now));

    // One hour later is still the same day, so udmc climbs to 1.
    now += 3600 * 1000;
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue("udmc"), 1);
    EXPECT_EQ(settings.getDailyMatchCount(), 1);

    // The next day starts over; the day's first match leaves the count at 0.
    now = localMillis(2026, 3, 11, 9);
    EXPECT_EQ(settings.getDailyMatchCount(), 0);
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue("udmc"), 0);
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue("udmc"), 1);

    // Same day number one year later is another date.
    now = localMillis(2027, 3, 11, 9);
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue("udmc"), 0);
    // umc counts all five calls across both days; only udmc restarts.
    EXPECT_EQ(settings.properties.getIntValue("umc"), 5);
}

TEST_F(Settings, MatchedRecentlyIsTwentyMinutes)
{
    QloSettings settings;
    juce::int64 now = localMillis(2026, 6, 1);
    settings.nowMillis = [&] { return now; };
    EXPECT_FALSE(settings.matchedRecently()) << "no ulm";

    settings.recordMatchUsage();
    // 1,199,999 ms is one short of twenty minutes (1,200,000 ms), so the match still counts as
    // recent until the next millisecond.
    now += 1199999;
    EXPECT_TRUE(settings.matchedRecently());
    now += 1;
    EXPECT_FALSE(settings.matchedRecently());

    // A ulm in the future still counts as recent, while a value that does not parse as a number
    // does not.
    settings.properties.setValue("ulm", juce::String(now + 60000)); // clock moved back
    EXPECT_TRUE(settings.matchedRecently());
    settings.properties.setValue("ulm", "not a number");
    EXPECT_FALSE(settings.matchedRecently());
}

TEST_F(Settings, GuestCredentialsComeFromSettingsOrBuildConfiguration)
{
    QloSettings settings;
    // With no stored values both credentials come from the build defaults. Stored user and pass
    // then take precedence.
    EXPECT_EQ(settings.getGuestUser(), QloSettings::buildDefaultGuestUser());
    EXPECT_EQ(settings.getGuestPassword(), QloSettings::buildDefaultGuestPassword());
    settings.properties.setValue("user", "guest-7");
    settings.properties.setValue("pass", "pw");
    EXPECT_EQ(settings.getGuestUser(), "guest-7");
    EXPECT_EQ(settings.getGuestPassword(), "pw");
}
