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
