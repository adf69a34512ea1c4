// The credential cache file: format, permissions, atomic replacement, and two cache objects on
// one file behaving as two plug-in instances.
#include "AccountTestSupport.h"

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
struct RecordingCacheListener : QloCredentialCache::Listener
{
    void credentialsChanged(StoredCredentials c) override { changes.push_back(c); }
    void credentialsUnreadable() override { ++unreadable; }
    std::vector<StoredCredentials> changes;
    int unreadable = 0;
};

class CredentialCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("tls-cache");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile("tovralin.usr"); }
    // Another writer's change, seen as newer than anything read before.
    void writeLater(const juce::String& text, juce::int64 stepMs = 2000)
    {
        file().replaceWithText(text, false, false, nullptr);
        bump(stepMs);
    }
    void bump(juce::int64 stepMs)
    {
        fakeTime += stepMs;
        file().setLastModificationTime(juce::Time(fakeTime));
    }

    juce::File folder;
    juce::int64 fakeTime = juce::Time::currentTimeMillis() + 10000;
    CapturingLogger log;
};

const StoredCredentials alice{"ref-alice", "alice@example.test"};
} // namespace

TEST_F(CredentialCacheTest, WritesTheXmlFormatPrivatelyAndWithoutLeftovers)
{
    QloCredentialCache cache(file(), 600000);
    cache.store(alice);

    ASSERT_TRUE(file().existsAsFile());
    EXPECT_EQ(file().loadFileAsString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
              "<TovralinIdentity refreshToken=\"ref-alice\" username=\"alice@example.test\"/>\r\n");
#if !JUCE_WINDOWS
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
#endif
    // Rewriting replaces the file through a rename: nothing else is left in the folder.
    cache.store({"ref-2", "alice@example.test"});
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1);
    EXPECT_FALSE(log.text().contains("ref-2")); // the token never reaches the log

    // A pair with an empty half deletes the file instead.
    cache.store({"ref-3", ""});
    EXPECT_FALSE(file().exists());
}

TEST_F(CredentialCacheTest, ConstructorLoadsThePairAndAcceptsAnyRootName)
{
    file().replaceWithText("<Other username=\"bob\" refreshToken=\"ref-bob\"/>");
    QloCredentialCache cache(file(), 600000);
    EXPECT_EQ(cache.getCredentials(), (StoredCredentials{"ref-bob", "bob"}));

    file().replaceWithText("<TovralinIdentity username=\"bob\"/>"); // one attribute missing
    QloCredentialCache half(file(), 600000);
    EXPECT_EQ(half.getCredentials(), StoredCredentials{});
}

TEST_F(CredentialCacheTest, SecondInstanceFollowsWritesAndDeletionsOfTheFirst)
{
    QloCredentialCache a(file(), 600000), b(file(), 600000);
    RecordingCacheListener la, lb;
    a.addListener(&la);
    b.addListener(&lb);

    a.store(alice);
    bump(2000); // millisecond clocks: make the write strictly newer than b's last look
    b.poll();
    ASSERT_EQ(lb.changes.size(), 1u);
    EXPECT_EQ(lb.changes[0], alice);

    b.poll(); // nothing new
    EXPECT_EQ(lb.changes.size(), 1u);

    b.clear(); // logout in b deletes the file
    a.poll();
    ASSERT_EQ(la.changes.size(), 1u);
    EXPECT_EQ(la.changes[0], StoredCredentials{});
    a.poll(); // still absent: fileTimeMs is 0 by now
    b.poll();
    EXPECT_EQ(la.changes.size(), 1u);
    EXPECT_EQ(lb.changes.size(), 1u);
}

TEST_F(CredentialCacheTest, OwnWritesAreNotReadBack)
{
    QloCredentialCache a(file(), 600000);
    RecordingCacheListener la;
    a.addListener(&la);
    a.store(alice);
    a.poll();
    a.clear();
    a.poll();
    EXPECT_TRUE(la.changes.empty());
}

TEST_F(CredentialCacheTest, ModificationTimeDecidesWhatIsReadAgain)
{
    writeLater("<TovralinIdentity refreshToken=\"r\" username=\"u\"/>");
    QloCredentialCache cache(file(), 600000);
    RecordingCacheListener listener;
    cache.addListener(&listener);

    bump(1000); // same content, newer time: read and told again
    cache.poll();
    EXPECT_EQ(listener.changes.size(), 1u);

    file().replaceWithText("<TovralinIdentity refreshToken=\"r2\" username=\"u\"/>");
    file().setLastModificationTime(juce::Time(fakeTime - 5000)); // older: not read
    cache.poll();
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(CredentialCacheTest, CorruptOrEmptyFilesChangeNothing)
{
    writeLater("<TovralinIdentity refreshToken=\"ref-alice\" username=\"alice@example.test\"/>");
    QloCredentialCache cache(file(), 600000);
    RecordingCacheListener listener;
    cache.addListener(&listener);

    // Half of a file, an empty file, garbage: the pair stays and nobody is told to log out;
    // the second bad read in a row reports once that the file is unreadable.
    for (const char* text : {"<TovralinIdentity refreshTok", "", "not xml at all"})
    {
        writeLater(text);
        cache.poll();
        EXPECT_EQ(cache.getCredentials(), alice) << text;
    }
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(listener.unreadable, 1);

    // A good file afterwards is read and resets the count.
    writeLater("<TovralinIdentity refreshToken=\"ref-2\" username=\"alice@example.test\"/>");
    cache.poll();
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].refreshToken, "ref-2");
    writeLater("garbage");
    cache.poll();
    EXPECT_EQ(listener.unreadable, 1);

    // Seven bad reads in a row stop the polling for good.
    for (int i = 0; i < 6; ++i)
    {
        writeLater("garbage " + juce::String(i));
        cache.poll();
    }
    EXPECT_FALSE(cache.isPolling());
    EXPECT_EQ(cache.getCredentials().refreshToken, "ref-2");
}

TEST_F(CredentialCacheTest, HostileFilesNeitherHangNorCrashNorLogOut)
{
    std::string deep;
    for (int i = 0; i < 30000; ++i)
        deep += "<a>";
    const std::string cases[] = {
        "<??><TovralinIdentity><??>0", // a processing instruction inside an element
        deep,
        std::string("<TovralinIdentity refreshToken=\"x\xeb"),
        "<!DOCTYPE x [<!ENTITY e \"e\">]><TovralinIdentity refreshToken=\"&e;\" username=\"u\"/>",
        "<TovralinIdentity refreshToken=\"" + std::string(70000, 'r') + "\" username=\"u\"/>",
    };
    writeLater("<TovralinIdentity refreshToken=\"ref-alice\" username=\"alice@example.test\"/>");
    QloCredentialCache cache(file(), 600000);
    for (const auto& bytes : cases)
    {
        log.clear();
        file().replaceWithData(bytes.data(), bytes.size());
        bump(2000);
        cache.poll();
        EXPECT_EQ(cache.getCredentials(), alice) << bytes.substr(0, 40);
        QloCredentialCache fresh(file(), 600000);
        EXPECT_TRUE(fresh.getCredentials().refreshToken.isEmpty());
        EXPECT_TRUE(log.text().contains("Credential cache could not be read")) << bytes.substr(0, 40);
    }
}

TEST_F(CredentialCacheTest, TimerPicksUpAnotherInstancesLoginWithinOnePeriod)
{
    QloCredentialCache a(file(), 600000);
    QloCredentialCache b(file(), 150);
    RecordingCacheListener lb;
    b.addListener(&lb);
    a.store(alice);
    bump(2000);
    EXPECT_TRUE(pumpUntil([&] { return !lb.changes.empty(); }, 2000));
    EXPECT_EQ(b.getCredentials(), alice);
}

TEST_F(CredentialCacheTest, UnwritableFolderFallsBackAndLogs)
{
    QloCredentialCache cache(folder.getChildFile("missing-folder").getChildFile("tovralin.usr"), 600000);
    cache.store(alice);
    EXPECT_TRUE(log.text().contains("Update of QloCredentialCache failed. "));
}
