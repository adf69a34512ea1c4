/*
 * Exercises QloMatcher with real settings, a thread pool, user data and filter state, while the
 * fixture's scripted callback stands in for the service request. startMatch rejects silent takes
 * and exceeded usage limits at once. Otherwise the take is written to a file and the request
 * completes asynchronously, after which the page is published, its key copied into the filter
 * state and umc raised. Generation numbers drop pages and issues that arrive after a reset, a new
 * take or a resend. Later tests cover marks on a page and the waveform jobs started for each page.
 */
#include "QloFilterState.h"
#include "QloMatcher.h"
#include "QloSettings.h"
#include "QloWaveformJobs.h"
#include "TestHelpers.h"
#include "TovralinUserData.h"

#include <gtest/gtest.h>

namespace
{
// Builds a match whose URL, title and id all come from loopId; the other constructor arguments are
// fixed, and wave defaults to a single value so a waveform can be rendered.
std::unique_ptr<QloMatch> makeMatch(const juce::String& loopId, std::vector<float> wave = {0.5f})
{
    return std::make_unique<QloMatch>("mh", 0.1, "https://x/" + loopId + ".ogg", "Title " + loopId, "Am",
                                      loopId, "", 8.0, 120.0, std::move(wave), 0, false, 0, 0.0, true, 1);
}

// Match ids run L0, L1, … in order, which the mark test relies on to find a match by index.
std::unique_ptr<QloMatchData> makePage(int matches, const juce::String& key = "Cm")
{
    auto page = std::make_unique<QloMatchData>();
    page->key = QloMusicalKey::fromText(key);
    page->tuned = false;
    for (int i = 0; i < matches; ++i)
        page->matches.push_back(makeMatch("L" + juce::String(i)));
    return page;
}

// Only channel 0 carries signal, alternating between +peak and -peak so its level is exactly peak;
// the matcher is given the sample count separately, so the 1000 trailing zeros are not part of the
// take.
std::unique_ptr<juce::AudioBuffer<float>> makeTake(float peak, int samples = 48000 * 4)
{
    auto take = std::make_unique<juce::AudioBuffer<float>>(2, samples + 1000);
    take->clear();
    for (int i = 0; i < samples; ++i)
        take->setSample(0, i, peak * (i % 2 ? 1.0f : -1.0f));
    return take;
}

// A matcher with real settings, pool, user record and filter state, and a scripted service.
class Matcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TovralinUserData user;
        user.isGuest = false;
        user.subscription = SubscriptionStatus::active;
        userData.set(user);
        // Records what each call received and fails exactly once after failNext is set, because
        // exchange clears the flag; otherwise it returns a three-match page naming the uploaded
        // file as its recording.
        matcher.setMatchRequest(
            [this](std::unique_ptr<QloMatchData>& page, const juce::String& file,
                   const FilterSelection& selection, double bpm, juce::String& error)
            {
                ++requests;
                lastFile = file;
                lastBpm = bpm;
                lastMode = selection.matchMode;
                if (failNext.exchange(false))
                {
                    error = "Service said no";
                    return;
                }
                page = makePage(3);
                page->recordingFile = file;
            });
    }

    // Stops the pool first, so no job still runs while the fixture's members are destroyed.
    void TearDown() override { async.shutdown(); }

    bool waitForState(QloMatcher::State state)
    {
        return tls::test::pumpUntil([&] { return matcher.getState() == state; });
    }

    // Members are built in declaration order, so this comma expression clears the user folders
    // before settings is constructed and reads them.
    const bool freshFolders = (tls::test::clearUserFolders(), true); // before the settings load
    QloSettings settings;
    QloAsync async;
    UserDataHolder userData;
    QloFilterState filterState;
    // Declared after everything it refers to, so its dependencies are built first and destroyed
    // after it.
    QloMatcher matcher{filterState, settings, async, userData, {}};
    std::atomic<int> requests{0};
    std::atomic<bool> failNext{false};
    juce::String lastFile;
    double lastBpm = 0;
    int lastMode = 0;
};
} // namespace

TEST_F(Matcher, SilenceIsRejectedAtMinus50dB)
{
    // 0.0031622776 is 10^(-50/20), so a take at exactly -50 dB counts as silent; the state changes
    // synchronously and no request is sent.
    matcher.startMatch(makeTake(0.0031622776f), 48000 * 4, 48000.0, 120.0);
    EXPECT_EQ(matcher.getState(), QloMatcher::issue);
    EXPECT_EQ(matcher.getIssueMessage(), QloMatcher::silentTakeMessage);
    EXPECT_FALSE(matcher.isIssueRetryable());
    EXPECT_FALSE(matcher.isIssueRateLimited());

    // Zero samples count as silent even though the buffer holds a loud signal, so only the given
    // sample count is examined.
    matcher.startMatch(makeTake(0.5f), 0, 48000.0, 120.0);
    EXPECT_EQ(matcher.getIssueMessage(), QloMatcher::silentTakeMessage) << "an empty take is silent";

    // 0.0032 is just above the threshold, so this take is sent, and its bpm of 121 reaches the
    // request unchanged.
    matcher.startMatch(makeTake(0.0032f), 48000 * 4, 48000.0, 121.0);
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_DOUBLE_EQ(lastBpm, 121.0);
    EXPECT_TRUE(juce::File(lastFile).existsAsFile()) << "the take was written for upload";
}

TEST_F(Matcher, UsageLimits)
{
    struct Case
    {
        bool guest;
        SubscriptionStatus subscription;
        int umc;
        int udmc;
        juce::int64 minutesAgo;
        const char* issue;
    };
    // The cases place the guest limit between 10 and 11 on umc, with the guest allowed again at 21
    // minutes but not at 19. They place the daily limit between 30 and 31 on udmc for accounts
    // without an active subscription, and a canceled subscription counts as none.
    const Case cases[] = {
        {true, SubscriptionStatus::none, 10, 0, 19, nullptr},
        {true, SubscriptionStatus::none, 11, 0, 19, QloMatcher::guestLimitMessage},
        {true, SubscriptionStatus::none, 11, 0, 21, nullptr},
        {false, SubscriptionStatus::none, 0, 31, 19, QloMatcher::freeLimitMessage},
        {false, SubscriptionStatus::canceled, 0, 31, 19, QloMatcher::freeLimitMessage},
        {false, SubscriptionStatus::active, 0, 31, 19, nullptr},
        {false, SubscriptionStatus::none, 0, 30, 19, nullptr},
    };
    for (const auto& c : cases)
    {
        TovralinUserData user;
        user.isGuest = c.guest;
        user.subscription = c.subscription;
        userData.set(user);
        // Local noon of a fixed day: the minutes before it never cross midnight, whenever the
        // test runs.
        const auto now = juce::Time(2026, 5, 15, 12, 0, 0, 0, true).toMilliseconds();
        // Pins the settings' clock, so the limit checks and the ulm timestamp share the same now.
        settings.nowMillis = [now] { return now; };
        settings.properties.setValue("umc", c.umc);
        settings.properties.setValue("udmc", c.udmc);
        // The last match today, minutesAgo before now (same date for the daily count).
        settings.properties.setValue("ulm", juce::String(now - c.minutesAgo * 60000));
        requests = 0;

        matcher.startMatch(makeTake(0.5f), 48000 * 4, 48000.0, 120.0);
        if (c.issue != nullptr)
        {
            EXPECT_EQ(matcher.getState(), QloMatcher::issue);
            EXPECT_EQ(matcher.getIssueMessage(), c.issue);
            EXPECT_TRUE(matcher.isIssueRateLimited());
            EXPECT_FALSE(matcher.isIssueRetryable());
            EXPECT_EQ(requests.load(), 0) << "no request is sent";
        }
        else
        {
            EXPECT_TRUE(waitForState(QloMatcher::resultsReady)) << c.umc << " " << c.udmc;
            EXPECT_EQ(requests.load(), 1);
        }
        // Returns the matcher to idle so each case starts fresh.
        matcher.reset();
    }
}

TEST_F(Matcher, PublishesThePageAndCountsTheMatch)
{
    FilterSelection selection;
    // The match mode chosen in the filter state must reach the request as selection.matchMode.
    selection.matchMode = FilterSelection::drums;
    filterState.setSelection(selection);

    matcher.startMatch(makeTake(0.5f), 48000 * 4, 48000.0, 120.0);
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    EXPECT_EQ(lastMode, FilterSelection::drums);
    const auto page = matcher.getMatchData();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->matches.size(), 3u);
    // The page's key and tuned flag are copied into the filter state's user key, and umc rises by
    // one for each published page.
    EXPECT_EQ(filterState.getUserKey().key.text, "Cm");
    EXPECT_FALSE(filterState.getUserKey().tuned);
    EXPECT_EQ(settings.properties.getIntValue("umc"), 1);
    EXPECT_TRUE(matcher.hasRecordingFile());
    // Waits until each match's graphState reads 2, the value the waveform jobs end with.
    EXPECT_TRUE(tls::test::pumpUntil(
        [&]
        {
            for (const auto& m : page->matches)
                if (m->graphState.load() != 2)
                    return false;
            return true;
        }))
        << "every match gets its waveform";

    // A resend posts the same recording again and counts like a fresh match.
    matcher.resendWithCurrentFilters();
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(lastFile, page->recordingFile);
    EXPECT_EQ(settings.properties.getIntValue("umc"), 2);
}

TEST_F(Matcher, AFailedRequestIsRetryableAndRetryUploadsAgain)
{
    // Only the first request fails; its error text becomes the issue message and the issue is
    // retryable.
    failNext = true;
    matcher.startMatch(makeTake(0.5f), 48000 * 4, 48000.0, 120.0);
    ASSERT_TRUE(waitForState(QloMatcher::issue));
    EXPECT_EQ(matcher.getIssueMessage(), "Service said no");
    EXPECT_TRUE(matcher.isIssueRetryable());
    const auto firstFile = lastFile;

    // A retry repeats the whole upload, so the second request arrives with a different file name.
    matcher.retry();
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    EXPECT_EQ(requests.load(), 2);
    EXPECT_NE(lastFile, firstFile) << "a retry writes a new upload file";

    // Retrying from resultsReady changes nothing and only logs.
    tls::test::CapturingLogger log;
    matcher.retry();
    EXPECT_EQ(matcher.getState(), QloMatcher::resultsReady);
    EXPECT_TRUE(log.contains("Attempted to retry a match operation that did not fail."));
}

TEST_F(Matcher, ResendWithoutAPageLeavesTheStateAlone)
{
    // With an issue but no page to resend, nothing is sent and the issue state stays.
    matcher.setState(QloMatcher::issue);
    matcher.resendWithCurrentFilters();
    EXPECT_EQ(matcher.getState(), QloMatcher::issue);
    EXPECT_EQ(requests.load(), 0);
}

TEST_F(Matcher, OnlyTheNewestPageOfAGenerationIsPublished)
{
    const auto generation = matcher.currentGeneration();
    auto first = makePage(1);
    auto second = makePage(2);
    // Both pages carry the same generation; the later one wins, so two matches show.
    matcher.matchesArrived(std::move(first), generation);
    matcher.matchesArrived(std::move(second), generation);
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    EXPECT_EQ(matcher.getMatchData()->matches.size(), 2u);

    // A page of an older generation (the matcher was reset meanwhile) is dropped.
    matcher.reset();
    matcher.matchesArrived(makePage(5), generation);
    matcher.setIssue("late", true, false, generation);
    // A condition that never holds just lets pending messages run until the timeout.
    tls::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(matcher.getState(), QloMatcher::idle);
    EXPECT_EQ(matcher.getMatchData()->matches.size(), 2u);

    // So is one handed over just before a reset, a new take or a resend, and not yet published
    // (the resend's own page may follow: only the stale one must never show).
    struct Restart
    {
        std::function<void()> run;
        QloMatcher::State settled;
        int published; // pages counted as matches
    };
    // Each restart follows a seven-match page handed over at the current generation. Only the
    // resend publishes, with its own three-match page, so umc rises by one. reset settles at idle
    // and a silent take settles at issue, and neither counts anything.
    for (const auto& restart :
         {Restart{[&] { matcher.reset(); }, QloMatcher::idle, 0},
          Restart{[&] { matcher.startMatch(makeTake(0.0f), 48000 * 4, 48000.0, 120.0); }, QloMatcher::issue,
                  0},
          Restart{[&] { matcher.resendWithCurrentFilters(); }, QloMatcher::resultsReady, 1}})
    {
        const int counted = settings.properties.getIntValue("umc");
        matcher.setState(QloMatcher::matching);
        matcher.matchesArrived(makePage(7), matcher.currentGeneration());
        restart.run();
        EXPECT_TRUE(tls::test::pumpUntil([&] { return matcher.getState() == restart.settled; }));
        tls::test::pumpUntil([] { return false; }, 50);
        EXPECT_EQ(matcher.getState(), restart.settled);
        EXPECT_EQ(settings.properties.getIntValue("umc") - counted, restart.published);
        const auto page = matcher.getMatchData();
        // Seven matches would mean the stale page was shown.
        EXPECT_TRUE(page == nullptr || page->matches.size() != 7u);
    }
}

TEST_F(Matcher, MarksOnTheCurrentPage)
{
    // Pages can be published directly, without a request, as long as their generation is current.
    matcher.matchesArrived(makePage(3), matcher.currentGeneration());
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    // Marks address matches by loop id, so L1 is index 1; a purchase sets owned and replaces the
    // audio URL with the given one.
    matcher.markPending("L1");
    matcher.setFavourite("L2", true);
    matcher.markPurchased("L0", "https://hq/L0.wav");
    const auto page = matcher.getMatchData();
    EXPECT_TRUE(page->matches[1]->buyPending);
    EXPECT_TRUE(page->matches[2]->favourite);
    EXPECT_EQ(page->matches[0]->owned, 1);
    EXPECT_EQ(page->matches[0]->audioUrl, "https://hq/L0.wav");
}

TEST(WaveformJobs, OneJobPerMatchOnce)
{
    QloAsync async;
    std::shared_ptr<QloMatchData> page = makePage(20);
    page->matches[3]->waveGraphData.clear();
    tls::test::CapturingLogger log;

    // Each match gets one job, and a second call on the same page finds nothing left to start.
    EXPECT_EQ(generateWaveform(async, page).size(), 20u);
    EXPECT_TRUE(generateWaveform(async, page).empty());
    EXPECT_TRUE(tls::test::pumpUntil(
        [&]
        {
            for (const auto& m : page->matches)
                if (m->graphState.load() != 2)
                    return false;
            return true;
        }));
    // Match 3 lost its wave data: it still ends with graphState 2 but has no image, and both the
    // missing data and the completion are logged.
    EXPECT_TRUE(page->matches[3]->waveformImage.isNull());
    EXPECT_TRUE(log.contains("Missing WaveGraphData for L3"));
    EXPECT_TRUE(log.contains("Completed Waveform Generation for L3"));
    EXPECT_EQ(page->matches[0]->waveformImage.getWidth(), 560);
    EXPECT_EQ(page->matches[0]->waveformImage.getHeight(), 89);

    // A page that no longer exists yields no jobs.
    std::weak_ptr<QloMatchData> gone;
    {
        auto temporary = std::make_shared<QloMatchData>();
        gone = temporary;
    }
    EXPECT_TRUE(generateWaveform(async, gone).empty());
    async.shutdown();
}

TEST(WaveformJobs, ABarEveryElevenValues)
{
    const auto white = juce::Colours::white;
    std::vector<float> values(12, 0.0f);
    values[5] = 1.0f; // the bar at x = 11 stands for values 1..11
    const auto image = MatchGraphGenerateJob::renderWaveform(values, white);
    // Row 44 is the middle of the 89-pixel-high image, where value 0 alone leaves a dot at x = 0.
    EXPECT_GT(image.getPixelAt(0, 44).getAlpha(), 200) << "value 0 alone: a dot on the line";
    EXPECT_EQ(image.getPixelAt(0, 30).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(11, 5).getAlpha(), 200) << "full height above the line";
    EXPECT_EQ(image.getPixelAt(6, 20).getAlpha(), 0) << "nothing between bars";
    // Near the bottom edge, the part of the bar below the line is drawn partly transparent.
    const auto lower = image.getPixelAt(11, 84);
    EXPECT_GT(lower.getAlpha(), 0);
    EXPECT_LT(lower.getAlpha(), 200) << "the lowest part is translucent";

    // Sixty zeros give six bars, at x = 0, 11, …, 55, each only a dot on the line, with empty
    // columns between them.
    const auto zeros = MatchGraphGenerateJob::renderWaveform(std::vector<float>(60, 0.0f), white);
    for (int x : {0, 11, 22, 33, 44, 55})
        EXPECT_GT(zeros.getPixelAt(x, 44).getAlpha(), 200) << x;
    EXPECT_EQ(zeros.getPixelAt(5, 44).getAlpha(), 0);
}

TEST_F(Matcher, OldWaveformJobsAreCancelledOnlyWhileOneIsStillInThePool)
{
    // Finished jobs: a new page cancels nothing and logs nothing.
    matcher.matchesArrived(makePage(3), matcher.currentGeneration());
    ASSERT_TRUE(waitForState(QloMatcher::resultsReady));
    const auto first = matcher.getMatchData();
    // Waits until the first page's jobs have finished and the pool is empty, so the next page has
    // nothing to cancel.
    ASSERT_TRUE(tls::test::pumpUntil(
        [&]
        {
            for (const auto& m : first->matches)
                if (m->graphState.load() != 2)
                    return false;
            return async.getNumJobs() == 0;
        }));
    {
        tls::test::CapturingLogger log;
        matcher.matchesArrived(makePage(2), matcher.currentGeneration());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return matcher.getMatchData() != first; }));
        EXPECT_FALSE(log.contains("Cancelled Task"));
        EXPECT_FALSE(log.contains("Timed out waiting for previous waveform generation to end."));
    }
    ASSERT_TRUE(tls::test::pumpUntil([&] { return async.getNumJobs() == 0; }));

    // Every pool thread busy: the new page's jobs wait in the queue, and the next page cancels them.
    juce::WaitableEvent release{true};
    std::atomic<int> blockersRunning{0};
    // Occupies each pool thread, so the next page's jobs can only wait in the queue.
    for (int i = 0; i < QloAsync::numThreads; ++i)
        async.addJob("blocker",
                     [&]
                     {
                         ++blockersRunning;
                         release.wait(5000);
                     });
    ASSERT_TRUE(tls::test::pumpUntil([&] { return blockersRunning.load() == QloAsync::numThreads; }));
    matcher.matchesArrived(makePage(2), matcher.currentGeneration());
    // Publication happens later, so this may still be the earlier page; the wait below ends once
    // the new page shows.
    const auto queued = matcher.getMatchData();
    ASSERT_TRUE(tls::test::pumpUntil([&] { return matcher.getMatchData() != queued; }));
    const auto waiting = matcher.getMatchData();
    {
        tls::test::CapturingLogger log;
        // This page replaces one whose jobs never left the queue, so those jobs are cancelled and
        // the cancellation is logged.
        matcher.matchesArrived(makePage(1), matcher.currentGeneration());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return matcher.getMatchData() != waiting; }));
        EXPECT_TRUE(log.contains("Cancelled Task"));
    }
    // Releases the blockers so the pool drains before teardown.
    release.signal();
    ASSERT_TRUE(tls::test::pumpUntil([&] { return async.getNumJobs() == 0; }));
}
