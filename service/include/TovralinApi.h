#pragma once

#include "HttpRequest.h"
#include "QloCallResult.h"
#include "QloServiceSeams.h"
#include "QloTokenSource.h"
#include "TovralinUserData.h"
#include "TovralinVersion.h"

#include "FilterSelection.h"
#include "QloMatchData.h"

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>

/** The service's plug-in version record; texts stored without "v"/"V". */
struct PluginVersionInfo
{
    juce::String current;
    juce::StringArray previous; // withdrawn versions
    juce::StringArray active;
    bool valid = false;
};

/** The outcome of a purchase: when ok, the address of the bought high-quality audio (may be
    empty); otherwise the service's message, or empty. */
struct PurchaseResult
{
    bool ok = false;
    juce::String text;
};

/** The plug-in's one client of the web service. Read-only after the token source is set, so
    any thread may call it; every call except the page openers blocks on the network (connect
    time-out 15 s, a 30 s stall limit) and ends early when the calling juce::Thread is asked
    to exit or the client's cancel flag is set. No call throws; failures are result values and
    one log line. Calls that give data or an outcome return it in a QloCallResult, whose value
    on failure is the call's documented failure value. */
class TovralinApi
{
public:
    struct LoginResultData
    {
        juce::int32 result = LoginResult::failed;
        juce::int64 expiryMs = -1;
        juce::String token;
        StoredCredentials credentials;
        juce::String message;
    };

    /** `config` and `notices` must outlive the client. */
    TovralinApi(const QloServiceConfig& config, QloNoticeSink notices);
    ~TovralinApi();

    // Seams for tests and the platform.
    void setTokenSource(QloTokenSource* source) { tokenSource = source; }
    void setBrowserLauncher(QloBrowserLauncher launcher) { launchBrowser = std::move(launcher); }
    void setClock(QloClock newClock) { clock = std::move(newClock); }
    void setTransport(HttpTransport* t) { transport = t; }
    /** Ends calls in flight and makes later calls fail at once, until cleared. Any thread. */
    void cancelAll(bool shouldCancel) { cancelled.store(shouldCancel); }

    /** The token source's token, or {-1, empty} without a source. */
    AccessToken getToken() const;
    /** The stale-token rule: not empty and expiring no earlier than now + 10 s. */
    bool tokenIsFresh(const AccessToken& token) const;

    // Account, analytics, pages, download.
    /** The user's account record; an invalid record on any failure. */
    QloCallResult<TovralinUserData> getUserData(const AccessToken& token);
    void postPluginAnalytics(const juce::StringPairArray& analytics, const AccessToken& token);
    void openSoundsPage();
    void openCartPage();
    void openProfilePage();
    void openForgotPasswordPage();
    void openRegisterPage();
    /** Fetches an https address (http only to this machine) into `target`, through a temporary
        file renamed on success. False on any status but 200, an early stop or a write failure;
        the target is then left as it was. */
    bool downloadFile(const juce::String& address, const juce::File& target);

    // Version calls.
    /** The service's version record; an invalid record on any failure. */
    QloCallResult<PluginVersionInfo> getLatestPluginVersion();
    /** True when the service still accepts this plug-in's API version (notices posted). */
    bool negotiateApiVersion();

    // Authentication.
    LoginResultData login(const juce::String& user, const juce::String& password);
    LoginResultData refreshSession(const StoredCredentials& credentials);
    LoginResultData parseLoginResult(const nlohmann::json& answer) const;
    /** Announces the pairing id: 6 (pending) on success, 2 or 4 on failure. */
    int storeSocialLoginToken(const juce::String& pairingId);
    /** Opens the provider's sign-in page (0 "FB", 1 "GL", 2 "AP"); true when the browser took it.
        The page's address carries the pairing id: it is opened only over https or on this
        machine, and refused (logged, false) otherwise. */
    bool openSocialLoginPage(const juce::String& pairingId, int providerIndex);
    /** One poll: 0 with the token when done, 6 while pending, 4 on failure. */
    LoginResultData checkSocialLogin(const juce::String& pairingId);
    /** Ends a poll that gives up while still pending. */
    void finishSocialLogin(const juce::String& pairingId);

    // Matching.
    /** Posts the recording with its tempo, strategy, filters, shift range and analytics to
        "getRecommendations" and parses the answer. The value is the page, or null on any
        failure; the message is set for a missing login or an expired session. */
    QloCallResult<std::unique_ptr<QloMatchData>> getRecommendations(const juce::String& recordingFile,
                                                                    const FilterSelection& selection,
                                                                    double bpm,
                                                                    const juce::StringPairArray& analytics);
    /** Appends one QloMatch per loop object of `list` (array elements in order, object members
        in key order); a JSON type error propagates to the caller's guard. */
    static void parseMatch(QloMatchData& page, const nlohmann::json& list,
                           const juce::String& matchHistoryId);
    /** "WaveGraphData" scaled from 0..10000 to 0..1 (strings are taken as they are); every
        height is then clamped to 0..1, NaN giving 0. */
    static std::vector<float> parseWaveGraphData(const nlohmann::json& loop);
    /** "addToCartUri"."href" without trailing "="; empty when absent. */
    static juce::String parseAddToCartUrl(const nlohmann::json& loop);

    // Favourites, drag-out history, filters and purchases. Any worker thread; each blocks on the
    // network and never throws. Tags, identifiers and page numbers are percent-encoded.
    /** One favourites page (pages from 1). Null on a stale token, a 401 (the token source is
        told), any other status, an early stop or an answer that does not decode; an answer
        without "loops" gives an empty page with total and index -1. Every match is a
        favourite and not transposed. */
    QloCallResult<std::unique_ptr<QloMatchData>> getFavourites(int pageNo, int perPage,
                                                               const FilterSelection& selection);
    /** The same for the drag-out history, restricted to one match request when
        `matchHistoryId` is not empty; the loops keep their own favourite flags. */
    QloCallResult<std::unique_ptr<QloMatchData>> getDragOutHistory(int pageNo, int perPage,
                                                                   const juce::String& matchHistoryId,
                                                                   const FilterSelection& selection);
    /** Fire and forget: failures are logged; callers need not read the result. */
    QloCallResult<> addFavourite(const juce::String& loopId, int shift);
    QloCallResult<> removeFavourite(const juce::String& loopId);
    QloCallResult<> recordDragOut(const juce::String& loopId, const juce::String& matchHistoryId, int bpm,
                                  int shift);
    /** Buys the high-quality audio of a loop with the user's points. A 400 answer gives
        {false, the service's message}, also as the result's message. */
    QloCallResult<PurchaseResult> purchaseMatch(const juce::String& loopId);
    /** The offered "Mood", "Instrument" and "Style" sections in the service's order; empty
        on any failure. Sorting the values is the caller's. */
    QloCallResult<FilterCriteria> getFilterCriteria();
    /** One section of the filters answer; a JSON type error propagates to the caller's guard. */
    static FilterCriterion parseFilterCriterion(const nlohmann::json& element);

    /** Endpoint paths by slot. */
    enum Slot
    {
        getNonceSlot = 0,
        loginSlot,
        refreshSlot,
        storeSocialSlot,
        socialPageSlot,
        checkSocialSlot,
        getUserSlot,
        recommendationsSlot,
        favouritesGetSlot,
        dragHistoryGetSlot,
        filtersSlot,
        purchaseSlot,
        dragHistoryPostSlot,
        favouritesChangeSlot,
        analyticsSlot,
        registerSlot,
        forgotPasswordSlot,
        profileSlot,
        cartSlot,
        soundsSlot,
        slotCount
    };
    const juce::String& path(Slot slot) const { return paths[(size_t)slot]; }

private:
    juce::int64 now() const { return clock ? clock() : wallClockMs(); }
    void prepare(HttpRequest& request) const;
    void openPage(Slot slot, const juce::String& failureText);
    void notice(const juce::String& message, int kind, const juce::String& button,
                const juce::String& action) const;
    static juce::StringArray tokenHeader(const AccessToken& token);
    QloCallResult<std::unique_ptr<QloMatchData>> getLoopPage(Slot slot, const juce::StringPairArray& query,
                                                             const char* emptyLine, bool allFavourites);

    /** How one authorised call takes its token and treats the answer's status. */
    struct AuthorisedCall
    {
        const AccessToken* givenToken = nullptr; // the caller's; otherwise the token source's
        bool staleRule = true;                   // send nothing unless the token is fresh
        const char* staleLine = nullptr;         // logged when the stale-token rule stops the call
        int maxOkStatus = 299;
        bool anySuccess = false;            // any 2xx is the answer; otherwise only 200
        const char* authFailLine = nullptr; // set: a 401 logs this and tells the token source
    };
    /** What an authorised call got; `request` (null when nothing was sent) holds the answer. */
    struct AuthorisedAnswer
    {
        std::unique_ptr<HttpRequest> request;
        int status = 0;
        QloCallFailure failure = QloCallFailure::none;
    };
    /** Builds the request with the given token header lines; null stops the call unsent. */
    using RequestBuilder = std::function<std::unique_ptr<HttpRequest>(const juce::StringArray& tokenLines)>;

    /** Token taken (or given) and checked, header added, request sent, a 401 handled, the
        failure classified. A call stopped by the builder gives `badInput`. */
    AuthorisedAnswer callAuthorised(const AuthorisedCall& call, const RequestBuilder& build);
    /** The kind of failure of a performed request, none when the status is accepted. */
    QloCallFailure classifyStatus(int status, bool accepted) const;
    template <typename T> static QloCallResult<T> resultOf(const AuthorisedAnswer& answer)
    {
        QloCallResult<T> result;
        result.failure = answer.failure;
        result.status = answer.status;
        return result;
    }

    QloTokenSource* tokenSource = nullptr;
    std::array<juce::String, slotCount> paths;
    const QloServiceConfig& config;
    QloNoticeSink notices;
    QloBrowserLauncher launchBrowser;
    QloClock clock;
    HttpTransport* transport = nullptr;
    std::atomic<bool> cancelled{false};
};

/** Opens the update page in the browser (no client state). */
void openUpgradeUrl();
void openUpgradeUrl(const QloBrowserLauncher& launcher);
/** Opens an http or https page in the system browser without a shell between (on Linux JUCE's
    own launcher passes the address through one). False for any other address. */
bool launchUrlWithoutShell(const juce::URL& url);

/** The address with any http/https scheme replaced by https. */
juce::String normaliseUpdateUrl(const juce::String& address);

/** The installed version as compared ("2.0.5"). */
juce::String installedVersionForCompare();
