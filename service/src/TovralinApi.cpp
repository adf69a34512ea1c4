/*
 * Client for the service's HTTP API, where every request goes through prepare, which ties it to
 * the shared cancel flag and transport. Endpoint paths sit in a fixed table indexed by slot.
 * Authorised calls take a token given by the caller or fetched from the token source. They skip
 * the network when staleRule forbids sending a stale token, and they report a 401 back to the
 * token source. The login flows also run here: version negotiation, the nonce-and-hash password
 * login, session refresh and social login pairing, all turned into LoginResultData by
 * parseLoginResult.
 */
#include "TovralinApi.h"

#include "HttpUrl.h"
#include "JsonAccess.h"
#include "ServiceConstants.h"

namespace
{
// Order matches the Slot values, since paths[i] is copied from endpointPaths[i], and the
// static_assert in the constructor keeps the count equal to slotCount. Some slots share a path.
const char* const endpointPaths[] = {"auth/getNonce",
                                     "auth/login",
                                     "auth/refreshsession",
                                     "auth/storeSocialLoginToken",
                                     "plugin/",
                                     "auth/checkSocialLogin",
                                     "getUser",
                                     "getRecommendations",
                                     "favourites",
                                     "dragOutHistory",
                                     "filters",
                                     "purchase",
                                     "dragOutHistory",
                                     "favourites",
                                     "pluginAnalytics",
                                     "register",
                                     "forgot_password",
                                     "user_profile",
                                     "cart",
                                     "sounds"};

// Removes every v or V, not only a leading one: "v1.2.3" gives "1.2.3".
juce::String stripV(const juce::String& text)
{
    return text.removeCharacters("vV");
}

juce::String toJuce(const std::string& s)
{
    return juce::String::fromUTF8(s.c_str());
}

bool defaultLaunch(const juce::URL& url)
{
    return launchUrlWithoutShell(url);
}

} // namespace

//==============================================================================
TovralinApi::TovralinApi(const QloServiceConfig& c, QloNoticeSink n)
    : config(c), notices(std::move(n)), launchBrowser(defaultLaunch)
{
    static_assert(std::size(endpointPaths) == slotCount);
    for (size_t i = 0; i < paths.size(); ++i)
        paths[i] = endpointPaths[i];
}

TovralinApi::~TovralinApi() = default;

void TovralinApi::prepare(HttpRequest& request) const
{
    request.setCancelFlag(&cancelled);
    request.setTransport(transport);
}

void TovralinApi::notice(const juce::String& message, int kind, const juce::String& button,
                         const juce::String& action) const
{
    if (notices)
        notices(QloNotificationData(message, kind, button, action));
}

// The token text becomes the header line exactly as held, including the "token:" prefix that
// parseLoginResult put in front.
juce::StringArray TovralinApi::tokenHeader(const AccessToken& token)
{
    // No token, no header line at all.
    juce::StringArray lines;
    if (token.token.isNotEmpty())
        lines.add(token.token);
    return lines;
}

AccessToken TovralinApi::getToken() const
{
    // Without a token source, the call goes out with an empty token.
    if (tokenSource == nullptr)
        return {};
    return tokenSource->getAccessToken();
}

bool TovralinApi::tokenIsFresh(const AccessToken& token) const
{
    return token.isValidAt(now());
}

QloCallFailure TovralinApi::classifyStatus(int status, bool accepted) const
{
    if (accepted)
        return QloCallFailure::none;
    // A status of 0 or below means no answer arrived. It counts as cancelled when the shared flag
    // is set or the thread is asked to exit, and as a network failure otherwise. With an answer,
    // 401 gives expired and 404 gives status.
    if (status <= 0)
        return cancelled.load() || juce::Thread::currentThreadShouldExit() ? QloCallFailure::cancelled
                                                                           : QloCallFailure::network;
    return status == 401 ? QloCallFailure::expired : QloCallFailure::status;
}

TovralinApi::AuthorisedAnswer TovralinApi::callAuthorised(const AuthorisedCall& call,
                                                          const RequestBuilder& build)
{
    AuthorisedAnswer answer;
    const auto token = call.givenToken != nullptr ? *call.givenToken : getToken();
    // When staleRule is set, an expired or empty token is not sent. An empty token reports
    // notLoggedIn, and an expired one reports expired.
    if (call.staleRule && !tokenIsFresh(token))
    {
        if (call.staleLine != nullptr)
            juce::Logger::writeToLog(call.staleLine);
        answer.failure = token.token.isEmpty() ? QloCallFailure::notLoggedIn : QloCallFailure::expired;
        return answer;
    }

    answer.request = build(tokenHeader(token));
    if (answer.request == nullptr)
    {
        answer.failure = QloCallFailure::badInput;
        return answer;
    }
    prepare(*answer.request);
    answer.status = answer.request->perform(call.maxOkStatus);
    // anySuccess accepts any 2xx status, such as 204; otherwise only exactly 200 counts.
    const bool accepted =
        call.anySuccess ? answer.status >= 200 && answer.status <= 299 : answer.status == 200;
    answer.failure = classifyStatus(answer.status, accepted);
    // Only calls that name an authFailLine report a 401 to the token source, which then logs the
    // user out.
    if (answer.status == 401 && call.authFailLine != nullptr)
    {
        juce::Logger::writeToLog(call.authFailLine);
        if (tokenSource != nullptr)
            tokenSource->notifyTokenAuthFail();
    }
    return answer;
}

//==============================================================================
QloCallResult<TovralinUserData> TovralinApi::getUserData(const AccessToken& token)
{
    // The caller's token is always used and staleRule is off, so even an expired token is sent and
    // the server decides.
    AuthorisedCall call;
    call.givenToken = &token;
    call.staleRule = false;
    auto sent =
        callAuthorised(call,
                       [this](const juce::StringArray& tokenLines)
                       {
                           return std::unique_ptr<HttpRequest>(new HttpRequest(HttpRequest::withTextBody(
                               config.getApiUrl(path(getUserSlot)), {}, tokenLines, {}, HttpMethod::GET)));
                       });
    auto result = resultOf<TovralinUserData>(sent);
    if (!result.ok())
        return result;

    // Missing keys or wrong types throw from the JSON library and end as badAnswer.
    const auto answer = sent.request->getJsonResponse({});
    try
    {
        const auto data = answer.at("data");
        if (!data.is_object())
            throw std::runtime_error("data");
        TovralinUserData user;
        user.email = toJuce(data.at("email").get<std::string>());
        // role is compared case-insensitively, so "Guest" also marks a guest account.
        user.isGuest = toJuce(data.at("role").get<std::string>()).equalsIgnoreCase("guest");
        if (data.contains("availablePoints"))
        {
            const auto& points = data.at("availablePoints");
            // availablePoints may come as a bool, an integer or another number. Integers are
            // clamped to the int32 range, so 5000000000 becomes 2147483647, and any other type
            // throws.
            if (points.is_boolean())
                user.availablePoints = points.get<bool>() ? 1 : 0;
            else if (points.is_number_integer())
                user.availablePoints = (juce::int32)juce::jlimit<juce::int64>(
                    std::numeric_limits<juce::int32>::min(), std::numeric_limits<juce::int32>::max(),
                    points.get<juce::int64>());
            else
                user.availablePoints =
                    (juce::int32)juce::jlimit(-2147483648.0, 2147483647.0, points.get<double>());
        }
        // A missing subscription leaves its default, and an unrecognised status string maps to
        // none.
        if (data.contains("subscription"))
        {
            const auto status = toJuce(data.at("subscription").at("status").get<std::string>());
            user.subscription = status.equalsIgnoreCase("active")     ? SubscriptionStatus::active
                                : status.equalsIgnoreCase("canceled") ? SubscriptionStatus::canceled
                                                                      : SubscriptionStatus::none;
        }
        user.valid = true;
        result.value = user;
        return result;
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during TovralinApi::getUserData");
        result.failure = QloCallFailure::badAnswer;
        return result;
    }
}

void TovralinApi::postPluginAnalytics(const juce::StringPairArray& analytics, const AccessToken& token)
{
    nlohmann::json body; // null when there are no pairs
    const auto& keys = analytics.getAllKeys();
    const auto& values = analytics.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        body[keys[i].toStdString()] = values[i].toStdString();

    AuthorisedCall call;
    call.givenToken = &token;
    call.staleRule = false;
    // The answer is ignored, and a failed send is not retried.
    callAuthorised(call,
                   [this, &body](const juce::StringArray& tokenLines)
                   {
                       return std::unique_ptr<HttpRequest>(new HttpRequest(
                           makeJsonRequest(config.getApiUrl(path(analyticsSlot)), {}, tokenLines, body)));
                   });
}

void TovralinApi::openPage(Slot slot, const juce::String& failureText)
{
    const juce::URL url(config.getWebUrl(path(slot)));
    if (!launchBrowser || !launchBrowser(url))
        juce::Logger::writeToLog(failureText);
}

void TovralinApi::openSoundsPage()
{
    openPage(soundsSlot, "Could not open sounds page in default browser.");
}
void TovralinApi::openCartPage()
{
    openPage(cartSlot, "Could not open cart page in default browser.");
}
void TovralinApi::openProfilePage()
{
    openPage(profileSlot, "Could not open Profile page in default browser.");
}
void TovralinApi::openForgotPasswordPage()
{
    openPage(forgotPasswordSlot, "Could not open forgot password page in default browser.");
}
void TovralinApi::openRegisterPage()
{
    openPage(registerSlot, "Could not open register new user page in default browser.");
}

void openUpgradeUrl(const QloBrowserLauncher& launcher)
{
    const juce::URL url(normaliseUpdateUrl(QloConstants::updatePageAddress));
    if (!launcher || !launcher(url))
        juce::Logger::writeToLog("Could not open upgrade URL for unspecified reason.");
}

// Opens the update page through the launcher that avoids the shell.
void openUpgradeUrl()
{
    openUpgradeUrl(defaultLaunch);
}

bool TovralinApi::downloadFile(const juce::String& address, const juce::File& target)
{
    // Only https leaves the machine; plain http is allowed to this machine alone (tests). The
    // address is read by the transport's own parser, and every redirect hop is checked again.
    if (!isSecureOrLoopbackUrl(address))
    {
        juce::Logger::writeToLog("Refused to download from a non-https address: " + addressForLog(address));
        return false;
    }

    auto request = HttpRequest::withTextBody(address, {}, {}, {}, HttpMethod::GET);
    prepare(request);
    request.requireSecureAddress();
    // perform accepts up to 299, but only a 200 answer is saved; a 206 returns false.
    if (request.perform(299) != 200)
        return false;

    request.logUrlAndDuration();
    const bool complete = request.saveResponseToFile(target);
    if (!complete)
        juce::Logger::writeToLog("Download stopped before the end: " + addressForLog(address));
    // The body has been consumed; the record shows what is left of it (nothing on success).
    request.logCall(complete ? juce::String() : juce::String("download incomplete"));
    return complete;
}

bool launchUrlWithoutShell(const juce::URL& url)
{
    // toString(true) keeps the parameters, so the check sees the full address that is then opened.
    const auto text = url.toString(true);
    if (!parseHttpUrl(text).valid)
    {
        juce::Logger::writeToLog("Refused to open a page that is not http or https");
        return false;
    }
#if JUCE_LINUX || JUCE_BSD
    // JUCE's Linux launcher runs the address through a shell; the address is an argument here.
    juce::ChildProcess child;
    // The result tells whether xdg-open started, not whether a page opened.
    return child.start(juce::StringArray{"xdg-open", text}, 0);
#else
    return url.launchInDefaultBrowser();
#endif
}

//==============================================================================
juce::String normaliseUpdateUrl(const juce::String& address)
{
    auto rest = address;
    if (rest.startsWith("http://"))
        rest = rest.substring(7);
    if (rest.startsWith("https://"))
        rest = rest.substring(8);
    return "https://" + rest;
}

juce::String installedVersionForCompare()
{
    // Cuts at the first "-g" and drops every v: "v1.4.2-gabc" becomes "1.4.2".
    return stripV(QloConstants::pluginVersionText.initialSectionNotContaining("-g"));
}

QloCallResult<PluginVersionInfo> TovralinApi::getLatestPluginVersion()
{
    auto request = HttpRequest::withTextBody(config.getPluginVersionUrl(), {}, {}, {}, HttpMethod::GET);
    prepare(request);
    QloCallResult<PluginVersionInfo> result;
    result.status = request.perform(299);
    // Only 200 counts. Any other status returns with value left as constructed, and callers check
    // its valid flag.
    result.failure = classifyStatus(result.status, result.status == 200);
    if (!result.ok())
        return result;

    auto answer = request.getJsonResponse({});
    try
    {
        // An answer wrapped in a message field is unwrapped first. current is required, while
        // previous and active are optional lists.
        if (answer.is_object() && answer.contains("message"))
            answer = nlohmann::json(answer.at("message"));
        if (!answer.is_object())
            throw std::runtime_error("not an object");

        PluginVersionInfo info;
        info.current = stripV(toJuce(answer.at("current").get<std::string>()));
        auto readList = [&answer](const char* name, juce::StringArray& list)
        {
            if (!answer.contains(name))
                return;
            for (const auto& element : answer.at(name))
                list.add(stripV(toJuce(element.get<std::string>())));
        };
        readList("previous", info.previous);
        readList("active", info.active);
        info.valid = true;
        result.value = info;
        return result;
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during get Latest Plugin version");
        result.failure = QloCallFailure::badAnswer;
        return result;
    }
}

bool TovralinApi::negotiateApiVersion()
{
    const auto updateAddress = normaliseUpdateUrl(QloConstants::updatePageAddress);
    const auto installed = installedVersionForCompare();

    auto request = HttpRequest::withTextBody(config.getApiVersionUrl(), {}, {}, {}, HttpMethod::GET);
    prepare(request);
    // This request only has to reach the service here; its body is parsed after the plugin version
    // check.
    if (request.perform(299) != 200)
    {
        notice("Offline, please check your internet connection or contact our support", 0, {}, {});
        return false;
    }

    // A failed version fetch gives an empty previous list, so this check lets the login continue.
    const auto info = getLatestPluginVersion().value;
    for (const auto& entry : info.previous)
    {
        if (compareVersions(entry, installed) == 1)
        {
            notice("Your Tovralin plugin is out of date. Please update to the latest version before Login.",
                   0, "Update", updateAddress);
            return false;
        }
    }

    const auto answer = request.getJsonResponse({});
    // A list cut short is a failed connection, not a service that no longer lists this version.
    if (answer.is_null() && request.answerWasCut())
    {
        notice("Offline, please check your internet connection or contact our support", 0, {}, {});
        return false;
    }
    try
    {
        // Arrays and non-null primitives count as errors, while a null body that was not cut short
        // falls through to the unsupported case. The version is accepted when it is listed under
        // active or equals current, ignoring case.
        if (answer.is_array() || (answer.is_primitive() && !answer.is_null()))
            throw std::runtime_error("not an object");
        if (answer.is_object() && answer.contains("active"))
            for (const auto& element : answer.at("active"))
                if (toJuce(element.get<std::string>()).equalsIgnoreCase(QloConstants::apiVersion))
                    return true;
        if (answer.is_object() && answer.contains("current") && answer.at("current").is_string() &&
            toJuce(answer.at("current").get<std::string>()).equalsIgnoreCase(QloConstants::apiVersion))
            return true;

        juce::Logger::writeToLog("Api version no longer supported by Server");
        // A mismatch is let through with a notice only when the configured override differs from
        // the built-in apiVersion.
        if (!config.getApiOverride().equalsIgnoreCase(QloConstants::apiVersion))
        {
            juce::Logger::writeToLog(
                "Api version overridden in settings, forcing plugin to continue despite mismatch.");
            notice("API defined in settings is not supported by server", 1, "Update", updateAddress);
            return true;
        }
        notice("You must update to continue", 0, "Update", updateAddress);
        return false;
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during api Version negotiation.");
        notice("Communication error", 0, "Update", updateAddress);
        return false;
    }
}

//==============================================================================
TovralinApi::LoginResultData TovralinApi::parseLoginResult(const nlohmann::json& answer) const
{
    LoginResultData result;
    try
    {
        // The token is stored with a "token:" prefix, and expiresIn is read as an ISO 8601 time,
        // not a duration.
        const auto token = "token:" + toJuce(answer.at("token").get<std::string>());
        const auto expiresIn = toJuce(answer.at("expiresIn").get<std::string>());
        const auto expiryMs = juce::Time::fromISO8601(expiresIn).toMilliseconds();
        const auto remaining = expiryMs - now();
        juce::Logger::writeToLog("expiry " + expiresIn + "ttl " + juce::String(remaining));
        // All four fields are read before the TTL check, so a missing one gives serverError even
        // when the token would be short-lived.
        StoredCredentials credentials{toJuce(answer.at("refresh_token").get<std::string>()),
                                      toJuce(answer.at("username").get<std::string>())};
        // Example: an expiry 10000 ms ahead is under the 15000 ms floor and returns the default
        // result, not ok.
        if (remaining < 15000)
        {
            juce::Logger::writeToLog("Login arrived with sub 15s TTL or no discoverable TTL");
            return result;
        }
        return {LoginResult::ok, expiryMs, token, credentials, {}};
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Exception during token generation.");
        result.result = LoginResult::serverError;
        return result;
    }
}

TovralinApi::LoginResultData TovralinApi::login(const juce::String& user, const juce::String& password)
{
    auto failure = [](juce::int32 code, const juce::String& message = {})
    {
        LoginResultData r;
        r.result = code;
        r.message = message;
        return r;
    };

    // Negotiation comes first and posts its own notice when it fails.
    if (!negotiateApiVersion())
        return failure(LoginResult::apiVersionRejected);

    juce::String nonce, nonceId;
    {
        MultipartForm form;
        form.addField("user", user);
        auto request = makeMultipartRequest(config.getApiUrl(path(getNonceSlot)), {}, {}, form);
        request.suppressBodiesInLog();
        request.requireSecureAddress();
        prepare(request);
        // perform(499) keeps 4xx answers, so a refused user can be told apart from a server fault.
        const auto status = request.perform(499);
        if (status >= 400 && status <= 499)
        {
            request.readResponseBody();
            return failure(LoginResult::userNotRecognised, "No user found, check for confirmation email");
        }
        if (status != 200)
            return failure(LoginResult::serverError);
        try
        {
            const auto answer = request.getJsonResponse({});
            nonce = toJuce(answer.at("nonce").get<std::string>());
            nonceId = toJuce(answer.at("_id").get<std::string>());
        }
        catch (const std::exception&)
        {
            juce::Logger::writeToLog("Exception during token generation.");
            return failure(LoginResult::serverError);
        }
    }

    // The password itself is not sent. The form carries the HMAC-SHA256 of password and nonce as
    // hex text, together with the nonce's _id rather than the nonce.
    const auto digest = hmacSha256OfStrings(password, nonce);
    const auto hash = juce::String::toHexString(digest.getData(), (int)digest.getSize(), 0);
    MultipartForm form;
    form.addField("user", user);
    form.addField("hash", hash);
    form.addField("nonce", nonceId);
    form.addField("version", QloConstants::pluginVersionText);
    auto request = makeMultipartRequest(config.getApiUrl(path(loginSlot)), {}, {}, form);
    request.suppressBodiesInLog();
    request.requireSecureAddress();
    prepare(request);
    const auto status = request.perform(499);
    if (status >= 400 && status <= 499)
    {
        request.readResponseBody();
        return failure(LoginResult::userNotRecognised, "User details not recognized");
    }
    if (status == 200)
        return parseLoginResult(request.getJsonResponse({}));
    return failure(LoginResult::serverError);
}

// Unlike login, this step does no version negotiation. A 400 is read as an unknown user and any
// other non-200 status as a server error.
TovralinApi::LoginResultData TovralinApi::refreshSession(const StoredCredentials& credentials)
{
    MultipartForm form;
    form.addField("user", credentials.username);
    form.addField("token", credentials.refreshToken);
    auto request = makeMultipartRequest(config.getApiUrl(path(refreshSlot)), {}, {}, form);
    request.suppressBodiesInLog();
    request.requireSecureAddress();
    prepare(request);
    const auto status = request.perform(299);
    LoginResultData result;
    if (status == 400)
        result.result = LoginResult::userNotRecognised;
    else if (status == 200)
        return parseLoginResult(request.getJsonResponse({}));
    else
        result.result = LoginResult::serverError;
    return result;
}

int TovralinApi::storeSocialLoginToken(const juce::String& pairingId)
{
    if (!negotiateApiVersion())
        return LoginResult::apiVersionRejected;
    juce::StringPairArray parameters;
    parameters.set("pluginId", pairingId);
    auto request = makeFormRequest(config.getApiUrl(path(storeSocialSlot)), {}, {}, parameters);
    // The pairing id is a login secret until the pairing ends.
    request.suppressBodiesInLog();
    request.requireSecureAddress();
    prepare(request);
    // A 200 answer means the pairing was registered and the login now waits for checkSocialLogin.
    return request.perform(299) == 200 ? LoginResult::socialPending : LoginResult::serverError;
}

bool TovralinApi::openSocialLoginPage(const juce::String& pairingId, int providerIndex)
{
    // An index from 0 to 2 appends one of three provider codes after the slash; any other index
    // leaves the address ending in "/".
    static const char* const providers[] = {"FB", "GL", "AP"};
    const auto page = config.getWebUrl(path(socialPageSlot));
    // The pairing id is escaped as a path segment before it is joined into the address.
    auto address = page + escapePathSegment(pairingId) + "/";
    if (providerIndex >= 0 && providerIndex < 3)
        address << providers[providerIndex];
    // The pairing id logs the account in: it travels like a token, never in the clear.
    if (!isSecureOrLoopbackUrl(address))
    {
        juce::Logger::writeToLog("Refused to open the social login page at an address that is not https: " +
                                 addressForLog(page));
        return false;
    }
    return launchBrowser && launchBrowser(juce::URL(address));
}

TovralinApi::LoginResultData TovralinApi::checkSocialLogin(const juce::String& pairingId)
{
    juce::StringPairArray parameters;
    parameters.set("pluginId", pairingId);
    parameters.set("lastCall", "false");
    auto request = makeFormRequest(config.getApiUrl(path(checkSocialSlot)), {}, {}, parameters);
    request.suppressBodiesInLog();
    request.requireSecureAddress();
    prepare(request);
    // perform(399) keeps 3xx answers. A 300, or a 200 without a token, means the pairing is still
    // pending, and a 200 with a token is parsed as a login.
    const auto status = request.perform(399);

    LoginResultData result;
    result.result = LoginResult::serverError;
    if (status == 300)
        result.result = LoginResult::socialPending;
    else if (status == 200)
    {
        const auto answer = request.getJsonResponse({});
        if (!answer.is_object() || !answer.contains("token"))
            result.result = LoginResult::socialPending;
        else
            return parseLoginResult(answer);
    }
    return result;
}

// Sends lastCall as true to close the pairing; the answer is not checked.
void TovralinApi::finishSocialLogin(const juce::String& pairingId)
{
    juce::StringPairArray parameters;
    parameters.set("pluginId", pairingId);
    parameters.set("lastCall", "true");
    auto request = makeFormRequest(config.getApiUrl(path(checkSocialSlot)), {}, {}, parameters);
    request.suppressBodiesInLog();
    request.requireSecureAddress();
    prepare(request);
    request.perform(299);
}
