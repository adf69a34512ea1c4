// The plug-in's two local files and the values read from them: hostile or damaged content must
// give the defaults and a log line, never a hang, a crash or an overflow.
#include "QloAudioDecode.h"
#include "QloLogger.h"
#include "QloPlaybackProcessorThread.h"
#include "QloRecorder.h"
#include "QloSafeText.h"
#include "QloSettings.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
juce::File settingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("TovralinLoopScout/TovralinLoopScout.settings");
}

// A document `depth` elements deep, closed unless `closed` is false.
std::string nested(int depth, bool closed = true)
{
    std::string text = "<PROPERTIES>";
    for (int i = 1; i < depth; ++i)
        text += "<a>";
    if (closed)
    {
        for (int i = 1; i < depth; ++i)
            text += "</a>";
        text += "</PROPERTIES>";
    }
    return text;
}
} // namespace

TEST(SafeText, Utf8ValidationAndRepair)
{
    const std::string replacement = "\xef\xbf\xbd";
    struct Case
    {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        {"\xfb", false, replacement}, // a six-byte lead at the end
        {"\xfbZ", false, replacement + "Z"},
        {"ok\xf0", false, "ok" + replacement}, // truncated four-byte form
        {std::string("a\0b", 3), false, "a" + replacement + "b"},
        {"\xc0\xaf", false, replacement + replacement},                                     // overlong '/'
        {"\xed\xa0\x80", false, replacement + replacement + replacement},                   // a surrogate
        {"\xf4\x90\x80\x80", false, replacement + replacement + replacement + replacement}, // > U+10FFFF
        {"\x80", false, replacement},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isValidUtf8Text(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
        const auto repaired = toValidUtf8(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(repaired, c.repaired) << c.bytes;
        EXPECT_TRUE(isValidUtf8Text(repaired.data(), repaired.size()));
        const auto text = stringFromUntrustedBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.toStdString(), c.repaired);
    }
}

TEST(SafeText, XmlScreen)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES><VALUE name=\"a\" "
         "val=\"1\"/></PROPERTIES>",
         true},
        {"\xef\xbb\xbf<PROPERTIES a=\"x > y\" b='/>'/>", true},
        {"<a><!-- <? <!x --><![CDATA[<?x ?><b>]]></a>", true},
        {"", true},
        {"<a x='1' y=\"&lt;&#65;&#x1F3B5;\">t&amp;t</a>", true},
        {nested(32), true},
        {nested(33), false},
        {nested(30000, false), false},
        {"<a></b>", false},
        {"<a>", false},
        {"<a x=1/>", false},
        {"<a x='&bogus;'/>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#xD800;</a>", false},
        {"<a>&#99999999999;</a>", false},
        {"<a/>trailing", false},
        {"text<a/>", false},
        {"<?xml version=\"1.0\" encod<?xml version=\"1.0\"?><a/>", false},
        {"<a b=\"<?x?>\"/>", false},
        {"<a>&#x</a>", false},
        {"<??><PROPERTIES><??>0", false},
        {"<PROPERTIES><?x?></PROPERTIES>", false},
        {"<?xml version=\"1.0\"?><?x?><a/>", false},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", false},
        {"<PROPERTIES\xeb", false},
        {std::string("<a>\0</a>", 8), false},
        {"<a><!-- unterminated", false},
        {"<a b=\"unterminated", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenXmlText(c.text.data(), c.text.size()).isEmpty(), c.accepted) << c.text.substr(0, 60);
    const std::string big(2000, ' ');
    EXPECT_FALSE(screenXmlText(big.data(), big.size(), {1000, 32}).isEmpty());
}

class LocalFiles : public ::testing::Test
{
protected:
    void SetUp() override { tls::test::clearUserFolders(); }
};

TEST_F(LocalFiles, HostileSettingsFilesGiveTheDefaultsAndAreKeptAside)
{
    const std::string cases[] = {
        "<??><PROPERTIES><??>0", nested(30000, false), "<PROPERTIES\xeb",
        "<!DOCTYPE a [<!ENTITY e \"8\">]><PROPERTIES><VALUE name=\"barsToMatch\" val=\"&e;\"/></PROPERTIES>"};
    for (const auto& bytes : cases)
    {
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(settingsFile().replaceWithData(bytes.data(), bytes.size()));
        tls::test::CapturingLogger log;
        {
            QloSettings settings;
            EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 4);
            EXPECT_EQ(settings.getEnvironment(), 4);
            EXPECT_TRUE(log.contains("Settings file could not be read")) << bytes.substr(0, 40);
        }
        juce::MemoryBlock kept;
        ASSERT_TRUE(
            settingsFile().getSiblingFile("TovralinLoopScout.settings.unreadable").loadFileAsData(kept));
        EXPECT_EQ(kept, juce::MemoryBlock(bytes.data(), bytes.size()));
    }
}

TEST_F(LocalFiles, DamagedCountersAndDatesNeitherOverflowNorCount)
{
    const auto now = juce::Time(2025, 5, 10, 12, 0, 0, 0, true).toMilliseconds();
    const juce::String int64Min = juce::String(std::numeric_limits<juce::int64>::min());
    const juce::String intMax = juce::String(std::numeric_limits<int>::max());
    for (const auto& stamp : {int64Min, juce::String("9223372036854775807"), juce::String("-5"),
                              juce::String("1000000000000000000")})
    {
        QloSettings settings;
        settings.nowMillis = [now] { return now; };
        settings.properties.setValue(QloSettings::Keys::lastMatchTime, stamp);
        settings.properties.setValue(QloSettings::Keys::dailyMatchCount, intMax);
        EXPECT_FALSE(settings.matchedRecently()) << stamp;
        EXPECT_EQ(settings.getDailyMatchCount(), 0) << stamp;
        settings.recordMatchUsage();
        EXPECT_EQ(settings.properties.getValue(QloSettings::Keys::lastMatchTime), juce::String(now));
        EXPECT_EQ(settings.getDailyMatchCount(), 0) << "a new day starts";
    }

    QloSettings settings;
    settings.nowMillis = [now] { return now; };
    settings.properties.setValue(QloSettings::Keys::matchCount, intMax);
    settings.properties.setValue(QloSettings::Keys::lastMatchTime, juce::String(now - 1000));
    settings.properties.setValue(QloSettings::Keys::dailyMatchCount, intMax);
    settings.recordMatchUsage();
    EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::matchCount),
              std::numeric_limits<int>::max());
    EXPECT_EQ(settings.getDailyMatchCount(), std::numeric_limits<int>::max());
}

TEST_F(LocalFiles, BarsToMatchOutsideItsRangeTakesTheDefault)
{
    QloSettings settings;
    QloRecorder recorder(nullptr, &settings);
    for (const auto& [stored, expected] : {std::pair{"8", 8}, std::pair{"32", 32}, std::pair{"33", 4},
                                           std::pair{"2147483647", 4}, std::pair{"0", 4}, std::pair{"-8", 4}})
    {
        settings.properties.setValue(QloSettings::Keys::barsToMatch, stored);
        recorder.waitForInput();
        EXPECT_EQ(recorder.getBarsForTake(), expected) << stored;
    }
}

TEST(LoopLength, PaddingNeverGrowsABufferPastTheDecodeLimit)
{
    // 0.5 beats of audio near the decode limit: padding to a whole beat would double it.
    const int length = (int)(QloDecode::maxSamples / 2 / 2 + 1000);
    const double rate = 48000.0;
    const double bpm = 0.5 * 60.0 * rate / length;
    juce::AudioBuffer<float> audio(2, length);
    tls::test::CapturingLogger log;
    QloPlaybackProcessorThread::fixLoopLength(audio, rate, bpm, "L1");
    EXPECT_EQ(audio.getNumSamples(), length);
    EXPECT_TRUE(log.contains("L1 was not padded to a whole beat: the padded length is out of range"));
}

#if !JUCE_WINDOWS
TEST(LogFile, IsReadableByItsOwnerOnly)
{
    const auto file = juce::File::createTempFile(".log");
    for (const bool existed : {false, true})
    {
        file.deleteFile();
        if (existed)
        {
            file.replaceWithText(juce::String::repeatedString("old line\n", 40000));
            ::chmod(file.getFullPathName().toRawUTF8(), 0644);
        }
        {
            brak::TimestampFileLogger logger(file, "welcome");
            logger.logMessage("a line");
        }
        struct stat info
        {
        };
        ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << existed;
    }
    file.deleteFile();
}
#endif
