// Favourites, drag-out history, purchase and filter calls against the stand-in: the exact
// requests, the answers and every failure value.
#include "ServiceTestSupport.h"

namespace
{
// moodAB picks two Mood tags and leaves the Style section empty, so the tests can show that a
// section with no chosen tags adds nothing: only Mood=A%2CB reaches the query, with the two tags
// joined by a comma that is sent escaped.
FilterSelection moodAB()
{
    FilterSelection selection;
    selection.sections = {{"Mood", {"A", "B"}}, {"Style", {}}};
    return selection;
}

// Before each test the fixture logs in and hands the token to api, so every call goes through api
// to standIn; the helpers read standIn's recorded requests and give its routes fixed answers.
class UserLoopCalls : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the fixture's members are ready before a token is fetched
        // and handed to api.
        ServiceFixture::SetUp();
        tokens.token = loginToken();
        api.setTokenSource(&tokens);
    }

    StandInRequest onlyRequest()
    {
        const auto requests = standIn.getRequests();
        // Only the requests recorded since the last clearRequests count, so each check must come
        // right after one call; with none recorded, the expectation fails and an empty request is
        // returned instead of reading the front of an empty vector.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? StandInRequest{} : requests.front();
    }

    void answerWith(const juce::String& method, const juce::String& path, StandInResponse response)
    {
        // The response is captured by value, so the route returns the same answer to every
        // matching call; the loops below call this again for the same path with each case's own
        // answer.
        standIn.addRoute(method, "/api/v5/" + path, [response](const StandInRequest&) { return response; });
    }

    // The expiry is set only 5000 ms ahead, yet the stale-token test expects no request at all, so
    // api must refuse a token that is about to expire, not only one that already has.
    void makeTokenStale() { tokens.token.expiryMs = juce::Time::currentTimeMillis() + 5000; }

    std::unique_ptr<QloMatchData> favourites(int pageNo, const FilterSelection& selection = {})
    {
        // Page size is fixed at 30 and the failure code is dropped; callers that need it call api
        // directly.
        return api.getFavourites(pageNo, 30, selection).value;
    }

    // api keeps a pointer to this token source, and the tests read its token and its authFailures
    // count.
    FixedTokenSource tokens;
};

nlohmann::json loop(const char* id, bool favourite)
{
    // Each loop carries its own Favourite flag and a Shift of 2, so the page tests can show which
    // flags a page copies and which it overrides.
    return {{"LoopId", id}, {"TrackTitle", "T"}, {"Key", "C"}, {"Favourite", favourite}, {"Shift", 2}};
}
} // namespace

// The order is the selection first, then pageNo and perPage, then MatchHistoryId for history; a
// GET carries no body, and the header holds the stored token without its leading "token:".
TEST_F(UserLoopCalls, PageRequestsSendTheSelectionThenThePageNumbers)
{
    favourites(2, moodAB());
    auto request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/v5/favourites?Mood=A%2CB&pageNo=2&perPage=30");
    EXPECT_EQ(request.header("Content-Type"), "text/plain");
    EXPECT_EQ("token:" + request.header("token"), tokens.token.token);
    EXPECT_EQ(request.body.getSize(), 0u);

    // Clearing between calls lets onlyRequest see just the next request.
    standIn.clearRequests();
    favourites(1);
    EXPECT_EQ(onlyRequest().target, "/api/v5/favourites?pageNo=1&perPage=30");

    standIn.clearRequests();
    api.getDragOutHistory(3, 30, "mh-7", moodAB());
    EXPECT_EQ(onlyRequest().target,
              "/api/v5/dragOutHistory?Mood=A%2CB&pageNo=3&perPage=30&MatchHistoryId=mh-7");

    standIn.clearRequests();
    // An empty history id and an empty selection add neither MatchHistoryId nor any filter key.
    api.getDragOutHistory(1, 30, {}, {});
    EXPECT_EQ(onlyRequest().target, "/api/v5/dragOutHistory?pageNo=1&perPage=30");
}

// Reserved characters in section names, tags and loop ids must be escaped so they cannot add query
// keys, cut the query at '#' or reach another path.
TEST_F(UserLoopCalls, TagsAndIdentifiersCannotChangeTheRequest)
{
    FilterSelection selection;
    selection.sections = {{"Mood & more", {"R&B", "a=b", "50% #1"}}};
    favourites(1, selection);
    auto request = onlyRequest();
    // Three keys means the section name, pageNo and perPage, with no extra key split off at '&' or
    // '='; once decoded, the section's tags come back exactly, joined by commas.
    EXPECT_EQ(request.query.size(), 3);
    EXPECT_EQ(request.query["Mood & more"], "R&B,a=b,50% #1");
    EXPECT_EQ(request.query["pageNo"], "1");
    EXPECT_FALSE(request.target.contains("#"));

    standIn.clearRequests();
    // Slash, space, '?' and '&' are all escaped, so the id stays one path segment and starts no
    // query.
    api.removeFavourite("../x y?z&w");
    request = onlyRequest();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.path, "/api/v5/favourites/..%2Fx%20y%3Fz%26w");
    EXPECT_TRUE(request.query.getAllKeys().isEmpty());

    // Dot segments stay one segment: unescaped, ".." would delete at the API root and "." the
    // whole favourites collection.
    for (const auto& [id, sent] : {std::pair{"..", "%2E%2E"}, {".", "%2E"}})
    {
        standIn.clearRequests();
        api.removeFavourite(id);
        request = onlyRequest();
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_EQ(request.path, "/api/v5/favourites/" + juce::String(sent)) << id;
    }
}

// The page's total and index come from data, and every favourites match is marked favourite even
// when its loop says false.
TEST_F(UserLoopCalls, FavouritesPageReadsTotalsAndMarksEveryLoopFavourite)
{
    answerWith(
        "GET", "favourites",
        StandInResponse::json(
            200, {{"data", {{"loops", {loop("a", false), loop("b", true)}}, {"total", 31}, {"index", 2}}}}));
    const auto page = favourites(2);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->matches.size(), 2u);
    EXPECT_EQ(page->total, 31);
    EXPECT_EQ(page->pageIndex, 2);
    for (const auto& match : page->matches)
    {
        EXPECT_TRUE(match->favourite) << match->loopId;
        // Both loops have Shift 2, yet neither is marked transposed, and the page sets no match
        // history id.
        EXPECT_FALSE(match->transposed);
        EXPECT_EQ(match->matchHistoryId, "");
    }

    // The drag-out history page reads the same shape but keeps each loop's own Favourite flag.
    answerWith(
        "GET", "dragOutHistory",
        StandInResponse::json(
            200, {{"data", {{"loops", {loop("a", false), loop("b", true)}}, {"total", 2}, {"index", 1}}}}));
    auto history = api.getDragOutHistory(1, 30, {}, {}).value;
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->matches.size(), 2u);
    EXPECT_FALSE(history->matches[0]->favourite);
    EXPECT_TRUE(history->matches[1]->favourite);
}

TEST_F(UserLoopCalls, PageAnswersAndFailures)
{
    // page says whether any page object comes back, total is its expected total, and line is a log
    // line that must appear exactly once.
    struct Case
    {
        const char* name;
        StandInResponse response;
        bool page;
        int total;
        const char* line;
    };
    // A page with no loops key reports total -1 even though the answer says 4, so total is not
    // read without loops; a top-level array, a non-string cart href and a 500 give no page at all.
    const Case cases[] = {
        {"empty loops",
         StandInResponse::json(200,
                               {{"data", {{"loops", nlohmann::json::array()}, {"total", 0}, {"index", 0}}}}),
         true, 0, nullptr},
        {"no loops", StandInResponse::json(200, {{"data", {{"total", 4}}}}), true, -1,
         "No Favourites Returned by API."},
        {"null loops", StandInResponse::json(200, {{"data", {{"loops", nullptr}}}}), true, -1,
         "No Favourites Returned by API."},
        {"no JSON", StandInResponse::text(200, "text/html", "<html/>"), true, -1,
         "No Favourites Returned by API."},
        {"array", StandInResponse::json(200, nlohmann::json::array({1, 2})), false, 0,
         "Exception whilst decoding matches "},
        {"cart link of the wrong type",
         StandInResponse::json(200,
                               {{"data", {{"loops", {{{"LoopId", "a"}, {"addToCartUri", {{"href", 5}}}}}}}}}),
         false, 0, "Exception whilst decoding matches "},
        {"server error", StandInResponse::json(500, {{"message", "down"}}), false, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        log.clear();
        answerWith("GET", "favourites", c.response);
        const auto page = favourites(1);
        ASSERT_EQ(page != nullptr, c.page) << c.name;
        if (page != nullptr)
        {
            EXPECT_TRUE(page->matches.empty()) << c.name;
            EXPECT_EQ(page->total, c.total) << c.name;
        }
        if (c.line != nullptr)
            EXPECT_EQ(log.count(c.line), 1) << c.name;
    }
    // None of these answers, the 500 included, counts as an authentication failure.
    EXPECT_EQ(tokens.authFailures, 0);

    log.clear();
    // History has its own log line when its data is null and still returns an empty page.
    answerWith("GET", "dragOutHistory", StandInResponse::json(200, {{"data", nullptr}}));
    auto history = api.getDragOutHistory(1, 30, {}, {}).value;
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(log.count("No Historic drag-outs Returned by API."), 1);
}

// The client is built on a peer-routed config so its api calls reach the raw peer, whose body is
// cut off partway.
TEST_F(UserLoopCalls, PageAnswerCutShortIsAFailureNotAnEmptyPage)
{
    // A page whose connection drops halfway is a failed transfer, not a complete answer without
    // JSON: the list must not be shown as empty.
    const std::string body =
        nlohmann::json{{"data", {{"loops", {loop("a", true)}}, {"total", 1}, {"index", 1}}}}.dump();
    RawHttpPeer peer(RawHttpPeer::cutShortJson(body));
    PeerRoutedConfig peerConfig(standIn, peer, PeerRoutedConfig::Route::api);
    TovralinApi client(peerConfig, {});
    client.setTokenSource(&tokens);

    for (const bool history : {false, true})
    {
        log.clear();
        const auto result =
            history ? client.getDragOutHistory(1, 30, {}, {}) : client.getFavourites(1, 30, {});
        // A cut-short body is a network failure with no value, and neither "none returned" line is
        // logged.
        EXPECT_EQ(result.value, nullptr) << history;
        EXPECT_EQ(result.failure, QloCallFailure::network) << history;
        EXPECT_EQ(log.count("No Favourites Returned by API."), 0);
        EXPECT_EQ(log.count("No Historic drag-outs Returned by API."), 0);
    }
    // Two calls make two connections, one each, so a failed transfer is not retried.
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(UserLoopCalls, WholePageWhoseTransferThenFailsStillLoads)
{
    // Every byte of the page arrived before the connection broke: the answer is whole.
    const std::string body =
        nlohmann::json{{"data", {{"loops", {loop("a", true), loop("b", false)}}, {"total", 2}, {"index", 1}}}}
            .dump();
    // Here the peer sends the whole body and then drops the connection, so both calls must
    // succeed.
    RawHttpPeer peer(RawHttpPeer::wholeJsonThenDropped(body));
    PeerRoutedConfig peerConfig(standIn, peer, PeerRoutedConfig::Route::api);
    TovralinApi client(peerConfig, {});
    client.setTokenSource(&tokens);

    for (const bool history : {false, true})
    {
        const auto result =
            history ? client.getDragOutHistory(1, 30, {}, {}) : client.getFavourites(1, 30, {});
        ASSERT_NE(result.value, nullptr) << history;
        EXPECT_TRUE(result.ok()) << history;
        ASSERT_EQ(result.value->matches.size(), 2u) << history;
        EXPECT_EQ(result.value->matches[0]->loopId, "a") << history;
        EXPECT_EQ(result.value->total, 2) << history;
    }
    // A whole page must not be reported as cut short.
    EXPECT_EQ(log.count("Page answer cut short; no page"), 0);
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(UserLoopCalls, ExpiredSessionTellsTheTokenSourceAndStaleTokensSendNothing)
{
    // A 401 on either page call returns no page and tells the token source once per call; both
    // calls log the same favourites line.
    answerWith("GET", "favourites", StandInResponse::json(401, {{"message", "expired"}}));
    answerWith("GET", "dragOutHistory", StandInResponse::json(401, {{"message", "expired"}}));
    EXPECT_EQ(favourites(1), nullptr);
    auto history = api.getDragOutHistory(1, 30, {}, {}).value;
    EXPECT_EQ(history, nullptr);
    EXPECT_EQ(tokens.authFailures, 2);
    EXPECT_EQ(log.count("Authentication expired unexpectedly during favourites call."), 2);

    standIn.clearRequests();
    log.clear();
    // With the token stale, none of the five calls sends a request; purchase returns not ok with
    // empty text, and each of add, delete and drag-out logs its own stale-token line.
    makeTokenStale();
    EXPECT_EQ(favourites(1), nullptr);
    api.addFavourite("a", 1);
    api.removeFavourite("a");
    api.recordDragOut("a", "mh", 120, 0);
    const auto bought = api.purchaseMatch("loop-001").value;
    EXPECT_FALSE(bought.ok);
    EXPECT_TRUE(bought.text.isEmpty());
    EXPECT_TRUE(standIn.getRequests().empty());
    EXPECT_EQ(log.count("failed to record Favourite Add due to stale token"), 1);
    EXPECT_EQ(log.count("failed to record Favourite Delete due to stale token"), 1);
    EXPECT_EQ(log.count("failed to record dragout history due to stale token"), 1);
}

// The favourite post sends loopId and Shift form-encoded in that order, with a negative shift
// written as -3; standIn's account shows that the server applied it.
TEST_F(UserLoopCalls, FavouriteAndDragOutPostsCarryTheirFields)
{
    api.addFavourite("loop-002", -3);
    auto request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v5/favourites");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.bodyText(), "loopId=loop-002&Shift=-3");
    EXPECT_EQ(standIn.getAccount("user@example.test")->favourites.count("loop-002"), 1u);

    standIn.clearRequests();
    // Delete puts the id in the path and sends text/plain with no form fields.
    api.removeFavourite("loop-002");
    request = onlyRequest();
    EXPECT_EQ(request.path, "/api/v5/favourites/loop-002");
    EXPECT_EQ(request.header("Content-Type"), "text/plain");
    EXPECT_EQ(standIn.getAccount("user@example.test")->favourites.count("loop-002"), 0u);

    standIn.clearRequests();
    // The drag-out post uses lower-case matchHistoryId, bpm and shift, and the account's history
    // ends with the loop.
    api.recordDragOut("loop-003", "mh-9", 128, -5);
    request = onlyRequest();
    EXPECT_EQ(request.path, "/api/v5/dragOutHistory");
    EXPECT_EQ(request.bodyText(), "loopId=loop-003&matchHistoryId=mh-9&bpm=128&shift=-5");
    EXPECT_EQ(standIn.getAccount("user@example.test")->dragHistory.back(), "loop-003");
    // A successful post logs no non-2xx line.
    EXPECT_FALSE(log.text().contains("non 2xx"));
}

TEST_F(UserLoopCalls, FavouriteAndDragOutFailuresAreOnlyLogged)
{
    struct Case
    {
        int status;
        bool failureLine;
    };
    // A 204 with an empty body counts as success; 500 and 401 each log one failure line per call.
    for (const auto& c : {Case{204, false}, Case{500, true}, Case{401, true}})
    {
        log.clear();
        const auto answer = StandInResponse::text(c.status, "application/json", "");
        answerWith("POST", "favourites", answer);
        // The trailing '*' lets this route match a delete for any id.
        answerWith("DELETE", "favourites/*", answer);
        answerWith("POST", "dragOutHistory", answer);
        api.addFavourite("L1", 0);
        api.removeFavourite("L1");
        api.recordDragOut("L1", "mh", 90, 2);
        EXPECT_EQ(log.count("Failed to record new favourite, non 2xx response. L1"), c.failureLine ? 1 : 0)
            << c.status;
        EXPECT_EQ(log.count("Failed to record remove Favourite, non 2xx response. L1"), c.failureLine ? 1 : 0)
            << c.status;
        EXPECT_EQ(log.count("Failed to record drag-out history, non 2xx response. L1 mh"),
                  c.failureLine ? 1 : 0)
            << c.status;
    }
    // A refused post does not log the user out.
    EXPECT_EQ(tokens.authFailures, 0);
}

TEST_F(UserLoopCalls, PurchaseOutcomes)
{
    // The stand-in's own purchase: one point off, the address of the high-quality file.
    const auto bought = api.purchaseMatch("loop-001").value;
    // The text is the address of the bought file, and the account falls from the points it had to
    // 9.
    EXPECT_TRUE(bought.ok);
    EXPECT_TRUE(bought.text.endsWith("files/hq/loop-001.wav"));
    auto request = onlyRequest();
    EXPECT_EQ(request.path, "/api/v5/purchase");
    EXPECT_EQ(request.bodyText(), "loopId=loop-001");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(standIn.getAccount("user@example.test")->points, 9);

    struct Case
    {
        const char* name;
        StandInResponse response;
        bool ok;
        const char* text;
        bool exceptionLine;
    };
    // A 400 passes the server's message back as text; a 402 gives empty text; a 200 counts as
    // bought even without an address or data; a non-JSON body or a top-level array is not ok and
    // logs the exception line.
    const Case cases[] = {
        {"refused", StandInResponse::json(400, {{"message", "Not enough points"}}), false,
         "Not enough points", false},
        {"payment required", StandInResponse::json(402, {{"message", "pay"}}), false, "", false},
        {"no address", StandInResponse::json(200, {{"data", {{"other", 1}}}}), true, "", false},
        {"no data", StandInResponse::json(200, {{"message", "ok"}}), true, "", false},
        {"no JSON", StandInResponse::text(200, "text/plain", "done"), false, "", true},
        {"array", StandInResponse::json(200, nlohmann::json::array()), false, "", true},
    };
    for (const auto& c : cases)
    {
        log.clear();
        answerWith("POST", "purchase", c.response);
        const auto result = api.purchaseMatch("loop-001").value;
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(log.count("exception during TovralinApi::purchaseMatch"), c.exceptionLine ? 1 : 0)
            << c.name;
    }
}

TEST_F(UserLoopCalls, FilterCriteriaFromTheService)
{
    api.setTokenSource(nullptr); // the filter load sends whatever token it has, also none
    const auto criteria = api.getFilterCriteria().value;
    // The criteria come from standIn's own filter list, in its order, with Style third.
    ASSERT_EQ(criteria.criteria.size(), 3u);
    EXPECT_EQ(criteria.criteria[0].name, "Mood");
    EXPECT_EQ(criteria.criteria[0].values, juce::StringArray({"Calm", "Dark", "Happy"}));
    EXPECT_EQ(criteria.criteria[2].name, "Style");
    auto request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/v5/filters");
    // Without a token source the request still goes out, with an empty token header.
    EXPECT_EQ(request.header("token"), "");
}

TEST_F(UserLoopCalls, FilterCriteriaAnswers)
{
    using json = nlohmann::json;
    struct Case
    {
        const char* name;
        json answer;
        std::vector<FilterCriterion> expected;
        const char* line;
    };
    // Only known names are kept, with their letter case as sent, so "mood" passes and "Genre" is
    // dropped; a missing or non-string name, or a number among the values, drops every section; a
    // top-level object gives none and logs nothing checked here.
    const Case cases[] = {
        {"known names only, letter case kept",
         json::array({{{"name", "mood"}, {"values", {"x"}}},
                      {{"name", "Genre"}, {"values", {"y"}}},
                      {{"name", "Style"}, {"values", {"z", "w"}}}}),
         {{"mood", {"x"}}, {"Style", {"z", "w"}}},
         nullptr},
        {"one element without a name drops all",
         json::array({{{"name", "Mood"}, {"values", {"x"}}}, {{"values", {"y"}}}}),
         {},
         "Filter criteria does not contain name attribute."},
        {"name not a string",
         json::array({{{"name", 3}}}),
         {},
         "Filter criteria name does not contain a suitable value."},
        // A section without values keeps its name rather than becoming a nameless section.
        {"no values",
         json::array({{{"name", "Mood"}}}),
         {{"Mood", {}}},
         "Filter criteria name does not contain criteria values"},
        {"values not an array",
         json::array({{{"name", "Instrument"}, {"values", "Keys"}}}),
         {{"Instrument", {}}},
         "Filter criteria name does not contain criteria values array"},
        {"a number among the values",
         json::array({{{"name", "Mood"}, {"values", {"x", 4}}}}),
         {},
         "Exception during TovralinApi::getFilterCriteria"},
        {"not an array", json{{"name", "Mood"}}, {}, nullptr},
    };
    for (const auto& c : cases)
    {
        log.clear();
        answerWith("GET", "filters", StandInResponse::json(200, c.answer));
        const auto criteria = api.getFilterCriteria().value;
        ASSERT_EQ(criteria.criteria.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(criteria.criteria[i].name, c.expected[i].name) << c.name;
            EXPECT_EQ(criteria.criteria[i].values, c.expected[i].values) << c.name;
        }
        if (c.line != nullptr)
            EXPECT_EQ(log.count(c.line), 1) << c.name;
    }

    // A 500 answer gives no criteria even when its body is a valid array.
    answerWith("GET", "filters", StandInResponse::json(500, json::array()));
    EXPECT_TRUE(api.getFilterCriteria().value.criteria.empty());
}
