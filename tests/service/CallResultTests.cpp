// How each call's failure is classified: every call under every way it can fail, against the
// stand-in, with the kind and the status its result carries.
#include "ServiceTestSupport.h"

namespace
{
using json = nlohmann::json;

// Outcome reduces any QloCallResult to the three facts the table compares, so calls with different
// value types can share one check.
struct Outcome
{
    QloCallFailure failure = QloCallFailure::none;
    int status = -1;
    bool hasValue = false; // the call's success value, not its failure value
};

// The per-call predicate decides what counts as a success value, for example a non-null page
// pointer or a set valid flag.
template <typename T, typename HasValue>
Outcome outcomeOf(const QloCallResult<T>& result, HasValue&& hasValue)
{
    return {result.failure, result.status, hasValue(result.value)};
}

class CallResults : public ServiceFixture
{
protected:
    // Each test starts with a freshly issued token served through tokens, so every call is
    // authenticated unless a case changes that.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        tokens.token = loginToken();
        api.setTokenSource(&tokens);
    }

    struct Call
    {
        const char* name;
        const char* method;
        juce::String path; // full path on the stand-in
        // Only calls with this flag run the "stale token" and "no login" cases, because only they
        // refuse to send before asking the server.
        bool staleRule;    // sends nothing with a stale token
        json undecodable;  // a 200 answer the call cannot read
        std::function<Outcome(CallResults&)> run;
    };

    std::vector<Call> calls()
    {
        // A paged call counts as having a value when its QloMatchData pointer is non-null.
        const auto page = [](const std::unique_ptr<QloMatchData>& p) { return p != nullptr; };
        return {
            {"favourites", "GET", "/api/v5/favourites", true, json::array(),
             [page](CallResults& f) { return outcomeOf(f.api.getFavourites(1, 30, {}), page); }},
            {"drag-out history", "GET", "/api/v5/dragOutHistory", true, json::array(),
             [page](CallResults& f) { return outcomeOf(f.api.getDragOutHistory(1, 30, {}, {}), page); }},
            {"purchase", "POST", "/api/v5/purchase", true, json::array(),
             [](CallResults& f) {
                 return outcomeOf(f.api.purchaseMatch("loop-001"),
                                  [](const PurchaseResult& r) { return r.ok; });
             }},
            {"add favourite", "POST", "/api/v5/favourites", true, json::array(),
             [](CallResults& f)
             {
                 const auto result = f.api.addFavourite("loop-001", 0);
                 // addFavourite carries QloNoValue, so its success comes from result.ok() and not
                 // from the value itself.
                 return outcomeOf(result, [&result](QloNoValue) { return result.ok(); });
             }},
            {"filters", "GET", "/api/v5/filters", false, json::object({{"name", "Mood"}}),
             [](CallResults& f) {
                 return outcomeOf(f.api.getFilterCriteria(), [](const FilterCriteria& c) { return c.valid; });
             }},
            {"user data", "GET", "/api/v5/getUser", false, json::array(),
             [](CallResults& f)
             {
                 return outcomeOf(f.api.getUserData(f.api.getToken()),
                                  [](const TovralinUserData& u) { return u.valid; });
             }},
            {"plugin version", "GET", "/api/plugin_version", false, json::array(),
             [](CallResults& f) {
                 return outcomeOf(f.api.getLatestPluginVersion(),
                                  [](const PluginVersionInfo& v) { return v.valid; });
             }},
        };
    }

    // This replaces the route for the call's method and path with a fixed answer; the captured
    // copy is returned for every matching request.
    void answerWith(const Call& call, const StandInResponse& response)
    {
        standIn.addRoute(call.method, call.path, [response](const StandInRequest&) { return response; });
    }

    FixedTokenSource tokens;
};

// Every call is run under every failure case, and each check names both so a failing combination
// can be identified.
TEST_F(CallResults, EveryFailureHasItsKind)
{
    using F = QloCallFailure;
    struct Case
    {
        const char* name;
        std::function<void(const Call&)> arrange;
        F expected;
        int status;
        bool onlyWithStaleRule = false;
    };
    // The "stale token" case sets the expiry 5 s ahead, which the calls treat as expired before
    // sending, giving status 0. A server 401 gives the same kind but status 401.
    const Case cases[] = {
        {"answered", [](const Call&) {}, F::none, 200},
        {"stale token",
         [this](const Call&) { tokens.token.expiryMs = juce::Time::currentTimeMillis() + 5000; }, F::expired,
         0, true},
        {"no login", [this](const Call&) { api.setTokenSource(nullptr); }, F::notLoggedIn, 0, true},
        {"401", [this](const Call& c) { answerWith(c, StandInResponse::json(401, {})); }, F::expired, 401},
        {"500", [this](const Call& c) { answerWith(c, StandInResponse::json(500, {})); }, F::status, 500},
        {"network error", [this](const Call&) { standIn.setFailure(StandInFailure::dropConnection); },
         F::network, 0},
        {"undecodable answer",
         [this](const Call& c) { answerWith(c, StandInResponse::json(200, c.undecodable)); }, F::badAnswer,
         200},
        {"cancelled", [this](const Call&) { api.cancelAll(true); }, F::cancelled, 0},
    };

    for (const auto& call : calls())
    {
        for (const auto& c : cases)
        {
            // Cases that only a pre-send token check can produce are skipped for calls that do not
            // make that check.
            if (c.onlyWithStaleRule && !call.staleRule)
                continue;
            // A call that reads no answer cannot find one undecodable.
            const auto expected = c.expected == F::badAnswer && call.name == std::string("add favourite")
                                      ? F::none
                                      : c.expected;
            // The cases change shared fixture state, so everything is reset first: token, token
            // source, cancellation, server failure mode and request log. Without this, a "no
            // login" case would leave every later call unauthenticated.
            tokens.token = loginToken();
            api.setTokenSource(&tokens);
            api.cancelAll(false);
            standIn.setFailure(StandInFailure::none);
            standIn.clearRequests();
            c.arrange(call);

            const auto got = call.run(*this);
            EXPECT_EQ(got.failure, expected) << call.name << ", " << c.name;
            EXPECT_EQ(got.status, c.status) << call.name << ", " << c.name;
            // A success value must be present exactly when no failure is expected.
            EXPECT_EQ(got.hasValue, expected == F::none) << call.name << ", " << c.name;
            // Only failures decided before sending leave the request log empty: no login, or
            // expiry with status 0. An expiry from a 401 did reach the server.
            if (expected == F::notLoggedIn || (expected == F::expired && c.status == 0))
            {
                EXPECT_TRUE(standIn.getRequests().empty()) << call.name << ", " << c.name;
            }
        }
    }
}

// A 400 refusal carries the JSON "message" text both in result.message and in the purchase value's
// text.
TEST_F(CallResults, PurchaseRefusalCarriesTheServiceMessage)
{
    standIn.addRoute("POST", "/api/v5/purchase",
                     [](const StandInRequest&) {
                         return StandInResponse::json(400, {{"message", "Not enough points"}});
                     });
    const auto result = api.purchaseMatch("loop-001");
    EXPECT_EQ(result.failure, QloCallFailure::status);
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.message, "Not enough points");
    EXPECT_FALSE(result.value.ok);
    EXPECT_EQ(result.value.text, "Not enough points");
}

TEST_F(CallResults, MatchCallStoppedBeforeSending)
{
    FilterSelection selection;
    // Rhythm mode needs a recording, so a path to a file that does not exist is refused as bad
    // input before anything is sent.
    selection.matchMode = FilterSelection::rhythm;
    const auto missing = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("tls-no-such-recording.ogg")
                             .getFullPathName();

    const auto badFile = api.getRecommendations(missing, selection, 120.0, {});
    EXPECT_EQ(badFile.failure, QloCallFailure::badInput);
    EXPECT_TRUE(badFile.message.isEmpty());
    EXPECT_EQ(badFile.value, nullptr);

    // With no token source and the same missing file, the result is notLoggedIn with a fixed
    // message, so login is checked before the file.
    api.setTokenSource(nullptr);
    const auto noLogin = api.getRecommendations(missing, selection, 120.0, {});
    EXPECT_EQ(noLogin.failure, QloCallFailure::notLoggedIn);
    EXPECT_EQ(noLogin.message, "Login failed - could not authenticate to match server.");
    // Neither call reached the server.
    EXPECT_TRUE(standIn.getRequests().empty());
}
} // namespace
