// The first-login bootstrap: the filter criteria are loaded once, after the first successful
// login of the instance only.
#include "AccountTestSupport.h"
#include "QloFirstLoginBootstrapThread.h"

namespace
{
// The values are deliberately unsorted and carry numeric suffixes, so the stored order checked at
// the end shows how the bootstrap sorts them.
FilterCriteria offered()
{
    FilterCriteria criteria;
    criteria.valid = true;
    criteria.criteria.push_back({"Style", juce::StringArray("Jazz 10", "Jazz 9", "Ambient")});
    criteria.criteria.push_back({"Mood", juce::StringArray("dark", "Calm")});
    return criteria;
}
} // namespace

// A shared atomic counts the loader's calls because the loader runs on the bootstrap thread while
// the test thread reads the count. The bootstrap hears login changes as a listener of the user
// control and is removed again before it goes out of scope.
TEST_F(AccountFixture, BootstrapLoadsTheCriteriaOnceAfterTheFirstLogin)
{
    AccountInstance instance(standIn, config, settings, cacheFile());
    QloFilterState filterState;
    std::atomic<int> loads{0};
    QloFirstLoginBootstrapThread bootstrap("QloStartupThread", filterState,
                                           [&]
                                           {
                                               ++loads;
                                               return offered();
                                           });
    instance.userControl.addListener(&bootstrap);

    // A failed login starts nothing.
    ASSERT_TRUE(instance.userControl.beginLogin("user@example.test", "wrong", false));
    ASSERT_TRUE(pumpUntil([&] { return instance.userControl.getLoginState() == QloUserControl::loggedOut; }));
    pumpFor(100);
    EXPECT_EQ(loads.load(), 0);

    // There are two full login and logout rounds. The second successful login must not start
    // another load, because only the first login of this instance counts.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(instance.userControl.beginLogin("user@example.test", "secret-password", false));
        ASSERT_TRUE(pumpUntil([&] { return instance.userControl.isLoggedIn(); }));
        // This waits until the load has run and its thread has finished, so the logout below
        // cannot overlap a running load.
        ASSERT_TRUE(pumpUntil([&] { return loads.load() >= 1 && !bootstrap.isThreadRunning(); }));
        instance.userControl.logoutUser();
    }
    // Extra pumping gives a late second load time to show up before the count is checked.
    pumpFor(100);
    EXPECT_EQ(loads.load(), 1);

    const auto stored = filterState.getCriteria();
    ASSERT_EQ(stored.criteria.size(), 2u); // the service's order kept
    EXPECT_EQ(stored.criteria[0].name, "Style");
    // Digit runs compare by value, so "Jazz 9" sorts before "Jazz 10", while the criteria
    // themselves keep the order they arrived in.
    EXPECT_EQ(stored.criteria[0].values, juce::StringArray("Ambient", "Jazz 9", "Jazz 10"));
    EXPECT_EQ(stored.criteria[1].values, juce::StringArray("Calm", "dark"));
    instance.userControl.removeListener(&bootstrap);
}

TEST_F(AccountFixture, BootstrapStoresAFailedLoadAndResetsTheSelection)
{
    QloFilterState filterState;
    filterState.setCriteria(offered());
    // Returning a default FilterCriteria, whose valid flag stays false, is how this loader reports
    // a failed load.
    QloFirstLoginBootstrapThread bootstrap("QloStartupThread", filterState, [] { return FilterCriteria{}; });
    // Calling firstLoginCompleted directly starts the thread without any user control or login.
    bootstrap.firstLoginCompleted();
    ASSERT_TRUE(pumpUntil([&] { return !bootstrap.isThreadRunning(); }));
    // A failed load replaces the previously stored criteria with empty ones instead of keeping the
    // old ones.
    EXPECT_TRUE(filterState.getCriteria().criteria.empty());
    EXPECT_EQ(filterState.getSelection(), filterState.makeDefaultSelection());
}
