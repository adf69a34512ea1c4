// The user control's purchase as the plug-in context wires it: one BuyOperation marks the loop
// owned on the matcher's page and the loaded page models, and books the points once.
#include "HttpTransport.h"
#include "QloProcessor.h"
#include "ServiceStandIn.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using tls::test::pumpUntil;

namespace
{
// Sends the context's calls, addressed to the production service, to the stand-in instead.
struct StandInTransport : HttpTransport
{
    explicit StandInTransport(const ServiceStandIn& s) : standIn(s) {}

    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& headers) override
    {
        auto redirected = request;
        const auto tail = request.url.fromFirstOccurrenceOf("/v5/", false, false);
        redirected.url = standIn.getApiBase() + "v5/" + tail;
        return HttpTransport::getDefault().open(redirected, status, headers);
    }

    const ServiceStandIn& standIn;
};

// Hands the api the same token on every call and ignores auth failures, so the purchase never
// depends on a login flow.
struct FixedTokenSource : QloTokenSource
{
    AccessToken token;
    AccessToken getAccessToken() override { return token; }
    void notifyTokenAuthFail() override {}
};
} // namespace

TEST(QloPluginContextPurchase, MarksEveryPageAndBooksThePointsOnce)
{
    ServiceStandIn standIn;
    auto account = *standIn.getAccount("user@example.test");
    account.favourites = {"loop-002", "loop-001"};
    standIn.addAccount(account);
    ASSERT_TRUE(standIn.start());
    StandInTransport transport(standIn);
    FixedTokenSource tokens;
    tokens.token = {juce::Time::currentTimeMillis() + 3600000,
                    "token:" + standIn.issueToken("user@example.test", 3600000)};

    {
        QloProcessor processor;
        auto& context = processor.getContext();
        context.api.setTransport(&transport);
        context.api.setTokenSource(&tokens);
        // The local user data starts with 5 points, and the completion callback must see one
        // fewer.
        auto user = context.userData.get();
        user.availablePoints = 5;
        user.valid = true;
        context.userData.set(user);

        auto matches = std::make_unique<QloMatchData>();
        // loop-001 appears twice so the test can check that every entry with the bought id is
        // marked, not just the first. loop-003 is the control that must stay unowned.
        for (const auto* id : {"loop-001", "loop-003", "loop-001"})
            matches->matches.push_back(std::make_unique<QloMatch>("mh", 0.0, "preview", "T", "C", id, "", 4.0,
                                                                  120.0, std::vector<float>{}, 0, false, 0,
                                                                  0.0, true, 1));
        // The page is delivered with the current generation so the matcher takes it as its latest.
        // It becomes visible only once the loop is pumped.
        context.matcher.matchesArrived(std::move(matches), context.matcher.currentGeneration());
        ASSERT_TRUE(pumpUntil([&] { return context.matcher.getMatchData() != nullptr; }));

        context.favourites.LoadPage(1);
        ASSERT_TRUE(pumpUntil([&] { return context.favourites.getState() == QloPageModel::loaded; }, 10000));

        int calls = 0;
        juce::int32 pointsAtCompletion = -1;
        // The callback counts its calls; a second completion would raise calls past 1.
        context.userControl.buy(
            "loop-001",
            [&](bool ok, juce::String message)
            {
                ++calls;
                EXPECT_TRUE(ok);
                EXPECT_TRUE(message.isEmpty());
                pointsAtCompletion = context.userData.get().availablePoints;
            },
            1);
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }, 10000));

        const auto hq = standIn.getBaseUrl() + "files/hq/loop-001.wav";
        const auto page = context.matcher.getMatchData();
        EXPECT_EQ(page->matches[0]->owned, 1);
        EXPECT_EQ(page->matches[2]->owned, 1);
        EXPECT_EQ(page->matches[0]->audioUrl, hq);
        EXPECT_EQ(page->matches[1]->owned, 0);
        for (const auto& m : context.favourites.getPage()->matches)
            EXPECT_EQ(m->owned, m->loopId == "loop-001" ? 1 : 0) << m->loopId;
        EXPECT_EQ(pointsAtCompletion, 4);
        EXPECT_EQ(standIn.getAccount("user@example.test")->points, 9);

        // The purchase starts a user-data refresh; let it end before the processor goes, which
        // releases the shared logger before its context's pool has stopped.
        EXPECT_TRUE(pumpUntil([&] { return context.async.getNumJobs() == 0; }, 10000));
    }
    standIn.stop();
}
