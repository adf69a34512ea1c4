/*
 * Checks the plugin's file logger: the prefix on each line, how an existing log is trimmed when it
 * is opened, and how processors share one log in the user application data folder. formatLine is
 * tested directly with a fixed time. The other tests open a logger or create QloProcessor
 * instances and then read the file back.
 */
#include "QloLogger.h"
#include "QloProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// The shared log's path, which the processor tests read after clearing the user folders.
juce::File logFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("TovralinLoopScout/Tovralin.log");
}
} // namespace

TEST(Logger, LinePrefixKeepsLastFourDigitsOfTheThreadId)
{
    // JUCE months count from zero, so month 2 is March, which the wildcard check below expects as
    // 03.
    const juce::Time time(2023, 2, 8, 14, 5, 9, 123, false);
    const auto stamp = time.toISO8601(true);
    struct Case
    {
        juce::uint64 id;
        bool withId;
        juce::String expected;
    };
    // An id of 123456 keeps only 3456, shorter ids are zero-padded to four digits, and without an
    // id the line starts with the stamp.
    const Case cases[] = {
        {42, true, "0042 " + stamp + "  hello"},
        {123456, true, "3456 " + stamp + "  hello"},
        {7, true, "0007 " + stamp + "  hello"},
        {42, false, stamp + "  hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brak::TimestampFileLogger::formatLine("hello", c.withId, c.id, time), c.expected) << c.id;

    // Local time with milliseconds and the UTC offset, e.g. 2023-03-08T14:05:09.123+01:00.
    EXPECT_TRUE(stamp.matchesWildcard("2023-03-08T14:05:09.123*", false)) << stamp;
}

TEST(Logger, WrittenLinesCarryThreadAndTime)
{
    tls::test::clearUserFolders();
    const auto file = juce::File::createTempFile(".log");
    {
        brak::TimestampFileLogger logger(file, "welcome");
        logger.logMessage("first message");
    }
    const auto lines = juce::StringArray::fromLines(file.loadFileAsString());
    // The first message is expected three lines after the welcome text, which the logger writes
    // when it opens.
    const auto line = lines[lines.indexOf("welcome") + 3];
    EXPECT_TRUE(line.endsWith("  first message")) << line;
    EXPECT_TRUE(line.substring(0, 4).containsOnly("0123456789")) << line;
    EXPECT_EQ(line[4], ' ');
    file.deleteFile();
}

TEST(Logger, ExistingLogIsCutToItsLast262144Bytes)
{
    // Two sizes are above the 262144-byte limit, one is exactly at it and one is below it.
    for (const int size : {300000, 262145, 262144, 1000})
    {
        const auto file = juce::File::createTempFile(".log");
        juce::String text;
        for (int i = 0; text.length() < size; ++i)
            text << "old line " << i << "\n";
        text = text.substring(0, size);
        file.replaceWithText(text, false, false, "\n");
        {
            brak::TimestampFileLogger logger(file, "welcome");
        }
        const auto content = file.loadFileAsString();
        // The text before the first CRLF and asterisks is taken as the old content that was kept;
        // the logger's own output follows it.
        const auto kept = content.upToFirstOccurrenceOf("\r\n*****", false, false);
        EXPECT_TRUE(content.contains("welcome")) << size;
        if (size <= 262144)
        {
            EXPECT_EQ(kept, text) << size;
        }
        else
        {
            EXPECT_LE(kept.length(), 262144) << size;
            EXPECT_GT(kept.length(), 262144 - 20) << size;
            EXPECT_TRUE(text.endsWith(kept)) << size;
            EXPECT_TRUE(kept.startsWithChar('\n')) << "cut at a line break";
        }
        file.deleteFile();
    }
}

TEST(Logger, TwoProcessorsShareOneLogWithOneWelcome)
{
    tls::test::clearUserFolders();
    {
        QloProcessor first;
        EXPECT_NE(juce::Logger::getCurrentLogger(), nullptr);
        QloProcessor second;
    }
    EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr);

    const auto content = logFile().loadFileAsString();
    // The start line appears once, so the second processor reuses the open log, while host details
    // are written per processor, giving two Host OS lines.
    EXPECT_EQ(content.indexOf("Tovralin log file start v2.0.5"),
              content.lastIndexOf("Tovralin log file start v2.0.5"));
    EXPECT_TRUE(content.contains("Tovralin log file start v2.0.5"));
    EXPECT_EQ(content.indexOf("initial 6 characters"), content.lastIndexOf("initial 6 characters"));

    int hostLines = 0;
    for (const auto& line : juce::StringArray::fromLines(content))
        if (line.contains("  Host OS: "))
            ++hostLines;
    EXPECT_EQ(hostLines, 2);
    for (const auto* key : {"  Host OS Code: ", "  Host Info: ", "  Wrapper Type:"})
        EXPECT_TRUE(content.contains(key)) << key;
}

TEST(Logger, ALaterProcessorOpensTheLogAgain)
{
    tls::test::clearUserFolders();
    {
        QloProcessor p;
    }
    {
        QloProcessor p;
    }
    const auto content = logFile().loadFileAsString();
    // With no processor alive in between, the second one opens the log again and writes the start
    // line a second time.
    EXPECT_NE(content.indexOf("Tovralin log file start"), content.lastIndexOf("Tovralin log file start"));
}
