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

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if JUCE_LINUX
#include <sys/inotify.h>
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
        {"\xe0\x80\xaf", false, replacement + replacement + replacement},                   // overlong '/'
        {"\xe0\x9f\xbf", false, replacement + replacement + replacement},                   // overlong U+07FF
        {"\xe0\xa0\x80", true, "\xe0\xa0\x80"},                                             // U+0800
        {"\xf0\x80\x80\xaf", false, replacement + replacement + replacement + replacement}, // overlong '/'
        {"\xf0\x90\x80\x80", true, "\xf0\x90\x80\x80"},                                     // U+10000
        {"\xed\xa0\x80", false, replacement + replacement + replacement},                   // a surrogate
        {"\xed\xbf\xbf", false, replacement + replacement + replacement},                   // a surrogate
        {"\xed\x9f\xbf", true, "\xed\x9f\xbf"},                                             // U+D7FF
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

TEST_F(LocalFiles, NegativeStoredDailyCountReadsZero)
{
    const auto now = juce::Time(2025, 5, 10, 12, 0, 0, 0, true).toMilliseconds();
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE(settingsFile().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>"
                                               "<VALUE name=\"ulm\" val=\"" +
                                               juce::String(now - 3600 * 1000) +
                                               "\"/><VALUE name=\"udmc\" val=\"-5\"/></PROPERTIES>"));
    QloSettings settings;
    settings.nowMillis = [now] { return now; };
    EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::dailyMatchCount), -5)
        << "read from the file";
    EXPECT_EQ(settings.getDailyMatchCount(), 0);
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

#if !JUCE_WINDOWS
TEST_F(LocalFiles, AFifoInPlaceOfALocalFileIsRefusedWithoutWaiting)
{
    const auto credentials = settingsFile().getSiblingFile("tovralin.usr");
    settingsFile().getParentDirectory().createDirectory();
    for (const auto& fifo : {settingsFile(), credentials})
        ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    tls::test::CapturingLogger log;
    auto reading = std::async(std::launch::async,
                              []
                              {
                                  juce::String problem;
                                  const auto root = readScreenedXmlFile(
                                      settingsFile().getSiblingFile("tovralin.usr"), problem);
                                  QloSettings settings;
                                  return problem + "|" + juce::String(settings.getShiftRange());
                              });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        ADD_FAILURE() << "opening a FIFO waited for a writer";
        // Let the blocked opens through, so the test ends.
        while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            for (const auto& fifo : {credentials, settingsFile()})
                if (const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    ::close(fd);
    }
    EXPECT_EQ(reading.get(), "not a regular file|[6,-5]");
    EXPECT_TRUE(log.contains("Settings file could not be read"));
}
#endif

#if JUCE_LINUX
TEST_F(LocalFiles, TheSettingsFileIsOpenedOnceAndItsScreenedBytesAreWhatIsRead)
{
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE(settingsFile().replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"barsToMatch\" val=\"8\"/>"
        "<VALUE name=\"shiftUp\" val=\"3\"/></PROPERTIES>"));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: identical events in a row would be counted as one.
    ASSERT_GE(::inotify_add_watch(watch, settingsFile().getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE),
              0);
    {
        QloSettings settings;
        EXPECT_EQ(settings.properties.getIntValue(QloSettings::Keys::barsToMatch, 4), 8);
        EXPECT_EQ(settings.getShiftRange(), "[3,-5]");
        EXPECT_TRUE(settings.properties.isValidFile());
    }
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (;;)
    {
        const auto n = ::read(watch, events, sizeof(events));
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            at += (ssize_t)sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1) << "one read: the bytes screened are the bytes parsed";
}
#endif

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
    // A new log, an existing short one (written to in place) and an oversized one (trimmed into
    // a new copy): each is owner-only after logging, whatever mode it had.
    const auto file = juce::File::createTempFile(".log");
    for (const int oldLines : {0, 1, 40000})
    {
        file.deleteFile();
        if (oldLines > 0)
        {
            file.replaceWithText(juce::String::repeatedString("old line\n", oldLines));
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
        EXPECT_EQ(info.st_mode & 0777, 0600u) << oldLines;
    }
    file.deleteFile();
}

TEST(LogFile, AFifoOrALinkAtTheLogPathIsNeverWrittenThrough)
{
    const auto folder = juce::File::createTempFile("logs");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto file = folder.getChildFile("plugin.log");
    const auto path = std::string(file.getFullPathName().toRawUTF8());
    const auto elsewhere = folder.getChildFile("elsewhere.txt");
    const auto missing = folder.getChildFile("missing.txt");
    enum class Kind
    {
        fifo,
        link,
        linkToAFileAboveTheTrimSize,
        danglingLink
    };
    for (const auto kind : {Kind::fifo, Kind::link, Kind::linkToAFileAboveTheTrimSize, Kind::danglingLink})
    {
        SCOPED_TRACE((int)kind);
        file.deleteFile();
        const auto kept = kind == Kind::linkToAFileAboveTheTrimSize
                              ? juce::String::repeatedString("a line of another file\n", 20000)
                              : juce::String("kept");
        ASSERT_TRUE(elsewhere.replaceWithText(kept, false, false, "\n"));
        missing.deleteFile();
        if (kind == Kind::fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            ASSERT_EQ(
                ::symlink((kind == Kind::danglingLink ? missing : elsewhere).getFullPathName().toRawUTF8(),
                          path.c_str()),
                0);

        // A FIFO without a reader must not hold the logger in its open.
        auto logging = std::async(std::launch::async,
                                  [file]
                                  {
                                      brak::TimestampFileLogger logger(file, "welcome");
                                      logger.logMessage("a line");
                                  });
        if (logging.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "opening the log waited for a reader";
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            logging.wait();
            ::close(reader);
        }
        logging.get();

        struct stat info
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, kind == Kind::fifo ? (mode_t)S_IFIFO : (mode_t)S_IFLNK);
        EXPECT_EQ(elsewhere.loadFileAsString(), kept);
        EXPECT_FALSE(missing.exists());
    }
    folder.deleteRecursively();
}

TEST(LogFile, TrimmingNeverShowsACopyOthersMayRead)
{
    // A watcher looks at every file of the log's folder while oversized logs are trimmed again
    // and again; under a umask that lets others read, any copy made with it would be seen.
    const auto folder = juce::File::createTempFile("logs");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto file = folder.getChildFile("plugin.log");
    const auto oldMask = ::umask(022);
    std::atomic<bool> done{false};
    std::atomic<int> exposed{0};
    std::thread watcher(
        [&]
        {
            while (!done)
                for (const auto& entry : juce::RangedDirectoryIterator(
                         folder, false, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
                {
                    struct stat info
                    {
                    };
                    if (::stat(entry.getFile().getFullPathName().toRawUTF8(), &info) == 0 &&
                        (info.st_mode & 077) != 0)
                        ++exposed;
                }
        });
    const std::string oldLog = juce::String::repeatedString("an old line of the log\n", 20000).toStdString();
    for (int i = 0; i < 30 && exposed == 0; ++i)
    {
        // The oversized log, rewritten in place at the owner-only mode it was made with.
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, oldLog.data(), oldLog.size()), (ssize_t)oldLog.size());
        ::close(fd);
        brak::TimestampFileLogger logger(file, "welcome");
        EXPECT_LT(file.getSize(), (juce::int64)oldLog.size()) << "trimmed";
    }
    done = true;
    watcher.join();
    ::umask(oldMask);
    EXPECT_EQ(exposed, 0);
    EXPECT_TRUE(file.loadFileAsString().contains("an old line of the log\n"));
    folder.deleteRecursively();
}
#endif
