#include "HttpTransport.h"
#include "QloProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using tls::test::pumpUntil;

TEST(QloPluginContext, ViewsReachTheContextsOwnMembers)
{
    QloProcessor processor;
    auto& context = processor.getContext();
    EXPECT_EQ(&context.viewContext.uiAccess, &context.uiAccess);
    EXPECT_EQ(&context.viewContext.async, &context.async);
    EXPECT_EQ(&context.viewContext.settings, &context.settings);
    EXPECT_EQ(&context.viewContext.filterState, &context.filterState);
    EXPECT_EQ(&context.viewContext.favourites, &context.favourites);
    EXPECT_FALSE(context.filterState.getUserKey().set);
    EXPECT_EQ(context.filterState.getSelection().matchMode, 1);
    EXPECT_FALSE(context.async.isShuttingDown());
}

TEST(QloPluginContext, TwoContextsInOneProcessEachStopTheirPoolBeforeTheirMembersGo)
{
    auto first = std::make_unique<QloProcessor>();
    auto second = std::make_unique<QloProcessor>();
    auto& a = first->getContext();
    auto& b = second->getContext();
    ASSERT_NE(&a.async, &b.async);
    ASSERT_NE(&a.uiAccess, &b.uiAccess);

    // A job that keeps using its context until it is asked to stop, and once more after.
    std::atomic<bool> started{false}, usedAfterStop{false};
    a.async.addJob("uses its context",
                   [&a, &started, &usedAfterStop]
                   {
                       auto* self = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                       started = true;
                       while (!self->shouldExit())
                           juce::Thread::sleep(1);
                       a.viewContext.uiAccess.postNotification({"stopping", 1, {}, {}});
                       usedAfterStop = a.filterState.getSelection().matchMode == 1 &&
                                       a.viewContext.settings.getEnvironment() == a.settings.getEnvironment();
                   });
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));

    // A follow-up whose work is done but which has not been delivered yet.
    bool followUpRan = false;
    std::atomic<bool> workDone{false};
    a.async.addJob(
        "pending follow-up", [&] { return workDone = true; }, [&](bool) { followUpRan = true; });
    while (!workDone.load())
        juce::Thread::sleep(1);

    first.reset();
    EXPECT_TRUE(usedAfterStop.load());
    pumpUntil([] { return false; }, 50);
    EXPECT_FALSE(followUpRan);

    // The other instance is untouched.
    std::atomic<bool> ran{false};
    b.async.addJob("after the first instance", [&] { ran = true; });
    EXPECT_TRUE(pumpUntil([&] { return ran.load(); }));
    second.reset();
}

namespace
{
// Answers every call with "no connection", at once.
struct OfflineTransport : HttpTransport
{
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest&, int& status,
                                         juce::StringPairArray&) override
    {
        status = 0;
        return nullptr;
    }
};
} // namespace

// The matcher's worker reaches the user control through the web client (its request asks for the
// user's token) until the worker has stopped, which happens when the matcher goes. So the user
// control is built before the matcher and goes after it: the other way round, a worker that is
// still stopping would call into a destroyed user control.
TEST(QloPluginContext, TheUserControlOutlivesTheMatchersWorker)
{
    OfflineTransport offline;
    std::atomic<bool> requesting{false};
    juce::String tokenWhileStopping{"not asked"};
    {
        QloProcessor processor;
        auto& context = processor.getContext();
        context.api.setTransport(&offline);

        TovralinApi::LoginResultData login;
        login.result = LoginResult::ok;
        login.token = "live-token";
        login.expiryMs = juce::Time::currentTimeMillis() + 3600000;
        TovralinUserData user;
        user.valid = true;
        user.subscription = SubscriptionStatus::active;
        context.userControl.handleLoginResult(login, user);
        ASSERT_TRUE(context.userControl.isLoggedIn());

        context.matcher.setMatchRequest(
            [&](std::unique_ptr<QloMatchData>&, const juce::String&, const FilterSelection&, double,
                juce::String&)
            {
                requesting = true;
                while (!juce::Thread::currentThreadShouldExit())
                    juce::Thread::sleep(1);
                tokenWhileStopping = context.api.getToken().token;
            });
        auto take = std::make_unique<juce::AudioBuffer<float>>(2, 48000);
        for (int i = 0; i < take->getNumSamples(); ++i)
            take->setSample(0, i, i % 2 ? 0.5f : -0.5f);
        context.matcher.startMatch(std::move(take), 48000, 48000.0, 120.0);
        ASSERT_TRUE(pumpUntil([&] { return requesting.load(); }, 10000));
    }
    EXPECT_EQ(tokenWhileStopping, "live-token");
}
