// The stand-in's answers, one route per endpoint. Later issues add their endpoints here.
#include "ServiceStandIn.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
const juce::String apiPrefix = "/api/v5/";

// Takes milliseconds since the Unix epoch and formats them as an ISO 8601 string including
// milliseconds, which is how loginAnswer reports expiresIn.
juce::String isoTime(juce::int64 ms)
{
    return juce::Time(ms).toISO8601(true);
}

// Returns lowercase hex of HMAC-SHA256 keyed by the UTF-8 bytes of key. The login route checks a
// client's hash of the nonce against this, with the account password as key.
juce::String hmacHex(const juce::String& key, const juce::String& message)
{
    // RFC 2104 over SHA-256, written independently of the client's code.
    juce::MemoryBlock k(key.toRawUTF8(), key.getNumBytesAsUTF8());
    // A key longer than the 64-byte SHA-256 block is first replaced by its 32-byte digest, as the
    // HMAC construction requires.
    if (k.getSize() > 64)
        k = juce::SHA256(k).getRawData();
    // Pads with zero bytes up to the 64-byte block; a 5-byte password becomes 5 bytes followed by
    // 59 zeros.
    k.setSize(64, true);
    std::string inner(64, '\0'), outer(64, '\0');
    for (size_t i = 0; i < 64; ++i)
    {
        // The inner and outer pads are the key XORed with 0x36 and 0x5c. The inner hash covers
        // inner pad plus message, and the outer hash covers outer pad plus inner digest.
        inner[i] = (char)(k[i] ^ 0x36);
        outer[i] = (char)(k[i] ^ 0x5c);
    }
    inner += message.toStdString();
    const auto innerDigest = juce::SHA256(inner.data(), inner.size()).getRawData();
    outer.append(static_cast<const char*>(innerDigest.getData()), innerDigest.getSize());
    return juce::SHA256(outer.data(), outer.size()).toHexString();
}

// Secrets are compared without an early exit, so the time taken tells nothing about them.
bool constantTimeEquals(const juce::String& a, const juce::String& b)
{
    // Unequal lengths return at once. Equal lengths always walk all n bytes.
    const size_t n = a.getNumBytesAsUTF8();
    if (n != b.getNumBytesAsUTF8())
        return false; // the length of a digest is no secret
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    // Any differing bit in any position leaves a set bit in difference, so the result depends on
    // all bytes, not on where the first mismatch is.
    unsigned difference = 0;
    for (size_t i = 0; i < n; ++i)
        difference |= (unsigned)((juce::uint8)x[i] ^ (juce::uint8)y[i]);
    return difference == 0;
}

// Shared answer for every authenticated route when the token header is empty, unknown, expired, or
// bound to an email with no account.
StandInResponse unauthorised()
{
    return StandInResponse::json(401, {{"message", "Invalid or expired token"}});
}
} // namespace

// Keyed by email, so adding an account with an existing email replaces the stored one, including
// its points, favourites and ownership.
void ServiceStandIn::addAccount(const Account& account)
{
    std::lock_guard<std::mutex> guard(lock);
    accounts[account.email] = account;
}

// Returns a copy taken under the lock. Later changes to the stored account are not reflected in
// it.
std::optional<ServiceStandIn::Account> ServiceStandIn::getAccount(const juce::String& email) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = accounts.find(email);
    if (it == accounts.end())
        return std::nullopt;
    return it->second;
}

// Tokens look like "tok-<counter>-<random hex>". The counter is shared with matchHistoryId, so
// numbers are unique across both but not consecutive per kind. Takes the lock itself, so callers
// must not hold it.
juce::String ServiceStandIn::issueToken(const juce::String& email, juce::int64 ttlMs)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto token =
        "tok-" + juce::String(++counter) + "-" + juce::String::toHexString(juce::Random().nextInt64());
    // Expiry is absolute: now plus ttlMs.
    sessions[token] = {email, juce::Time::currentTimeMillis() + ttlMs};
    return token;
}

// Only affects tokens issued afterwards by loginAnswer; existing sessions keep their expiry.
void ServiceStandIn::setTokenLifetimeMs(juce::int64 ms)
{
    std::lock_guard<std::mutex> guard(lock);
    tokenLifetimeMs = ms;
}

// Returned verbatim, under the lock, by GET /api/version.
void ServiceStandIn::setVersionAnswer(const nlohmann::json& answer)
{
    std::lock_guard<std::mutex> guard(lock);
    versionAnswer = answer;
}

void ServiceStandIn::setPluginVersionAnswer(const nlohmann::json& answer)
{
    std::lock_guard<std::mutex> guard(lock);
    pluginVersionAnswer = answer;
}

// True only when the refresh token is known and was issued for this same email.
bool ServiceStandIn::isRefreshTokenValid(const juce::String& refreshToken, const juce::String& email) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = refreshTokens.find(refreshToken);
    return it != refreshTokens.end() && it->second == email;
}

// Marks a pairing as complete so checkSocialLogin answers with a login. This also creates the
// pairing if storeSocialLoginToken was never called for pluginId.
void ServiceStandIn::completeSocialLogin(const juce::String& pluginId, const juce::String& email)
{
    std::lock_guard<std::mutex> guard(lock);
    socialLogins[pluginId] = email;
}

void ServiceStandIn::addLoops(const std::vector<Loop>& loops)
{
    // Routes read the catalogue without the lock, so it may only be changed while acceptThread is
    // not joinable.
    jassert(!acceptThread.joinable());
    catalogue.insert(catalogue.end(), loops.begin(), loops.end());
}

void ServiceStandIn::setCatalogue(const std::vector<Loop>& loops)
{
    jassert(!acceptThread.joinable());
    catalogue = loops;
}

std::vector<ServiceStandIn::Loop> ServiceStandIn::sustainedCatalogue()
{
    using S = LoopSound;
    // A recording in A minor at 124 bpm gets "Held Keys" first: a tempo 5 % off and a shift of
    // +2, with its first note half a beat after sample 0.
    return {
        {"loop-101", "Held Keys", "Gm", 118.0, 2, 1, 196.0, S::sustained, 0.5},
        {"loop-102", "Slow Strings", "Cm", 108.0, 2, 1, 261.63, S::sustained, 0.0},
        {"loop-103", "Bass and Keys", "Dm", 134.0, 2, 1, 146.83, S::sustained, 0.25},
        {"loop-104", "Warm Organ", "F", 100.0, 2, 2, 174.61, S::sustained, 0.0},
    };
}

// Returns a copy of the account. Routes that modify it must write back through accounts[email]
// under the lock.
std::optional<ServiceStandIn::Account> ServiceStandIn::accountForToken(const StandInRequest& request)
{
    const auto token = request.header("token");
    std::lock_guard<std::mutex> guard(lock);
    auto it = sessions.find(token);
    // A token is still accepted at the exact millisecond of its expiry; only an expiry strictly
    // before now rejects it.
    if (token.isEmpty() || it == sessions.end() || it->second.expiryMs < juce::Time::currentTimeMillis())
        return std::nullopt;
    auto account = accounts.find(it->second.email);
    if (account == accounts.end())
        return std::nullopt;
    return account->second;
}

// Builds the body of a successful login, refresh or social login, and records a new refresh token
// for the email.
nlohmann::json ServiceStandIn::loginAnswer(const juce::String& email)
{
    juce::int64 ttl;
    {
        // ttl is read under a short-lived lock and released before issueToken, which locks the
        // same non-recursive mutex itself.
        std::lock_guard<std::mutex> guard(lock);
        ttl = tokenLifetimeMs;
    }
    const auto token = issueToken(email, ttl);
    // Each call adds a new refresh token and never removes older ones, so every token handed out
    // stays usable.
    const auto refresh = "ref-" + juce::String::toHexString(juce::Random().nextInt64());
    {
        std::lock_guard<std::mutex> guard(lock);
        refreshTokens[refresh] = email;
    }
    return {{"token", token.toStdString()},
            {"expiresIn", isoTime(juce::Time::currentTimeMillis() + ttl).toStdString()},
            {"refresh_token", refresh.toStdString()},
            {"username", email.toStdString()}};
}

nlohmann::json ServiceStandIn::loopObject(const Loop& loop, const Account* account, double distance,
                                          int shift)
{
    // A null account, as from a caller without a user, makes the loop neither owned nor favourite.
    const bool owned = account != nullptr && account->owned.count(loop.id) > 0;
    const bool favourite = account != nullptr && account->favourites.count(loop.id) > 0;
    const auto wave = getWaveGraphData(loop.id);
    const auto audio =
        getBaseUrl() + (owned ? "files/hq/" + loop.id + ".wav" : "files/preview/" + loop.id + ".ogg");
    // TrackLength assumes four beats per bar. For example, 2 bars at 118 bpm gives 8 × 60 / 118 ≈
    // 4.068 seconds.
    return {{"LoopId", loop.id.toStdString()},
            {"AudioUrl", audio.toStdString()},
            {"TrackTitle", loop.title.toStdString()},
            {"Key", loop.key.toStdString()},
            {"TrackLength", loop.bars * 4 * 60.0 / loop.bpm},
            {"BeatsPerMinute", loop.bpm},
            {"Owned", owned},
            {"Favourite", favourite},
            {"Points", loop.points},
            {"Distance", distance},
            {"Shift", shift},
            {"Tuned", loop.key.isNotEmpty()},
            {"WaveGraphData", wave},
            {"addToCartUri", {{"href", (getWebBase() + "cart?add=" + loop.id + "==").toStdString()}}},
            {"createdAt", "2026-01-01T00:00:00.000Z"}};
}

// Scores every catalogue loop against the recording's key and tempo and returns at most limit of
// them, best first. The caller has already rejected a bpm of zero or less, so the tempo division
// has a positive divisor.
nlohmann::json ServiceStandIn::rankedMatches(const Account& account, const juce::String& key, int bpm,
                                             const juce::String& shiftRange, int limit)
{
    // The transposition the client accepts: "[up,down]"; anything else keeps -5 to +6.
    int up = 6, down = -5;
    // Brackets and spaces are stripped first, so "[3, -2]" yields up = 3 and down = -2. A range
    // with other than two parts keeps the defaults.
    const auto range = juce::StringArray::fromTokens(shiftRange.removeCharacters("[] "), ",", "");
    if (range.size() == 2 && range[0].containsOnly("-0123456789") && range[1].containsOnly("-0123456789"))
    {
        up = range[0].getIntValue();
        down = range[1].getIntValue();
    }

    // Distance: how far the loop's tempo is from the recording's, in percent, plus half a point
    // per semitone of transposition; a loop that cannot be brought into the key counts as six
    // semitones away. A loop in another key at the recording's tempo thus beats one in its key
    // a few percent off.
    struct Ranked
    {
        // Points into catalogue, which is stable while routes run.
        const Loop* loop;
        double distance;
        int shift;
    };
    std::vector<Ranked> ranked;
    for (const auto& loop : catalogue)
    {
        // A loop whose key cannot be related to the recording's gives no shift, so it is not
        // transposable and reports a shift of 0.
        const auto shift = keyShift(key, loop.key);
        const bool transposable = shift && *shift <= up && *shift >= down;
        // An empty estimated key means no key distance at all, and matching falls back to tempo
        // alone.
        const double keyDistance = key.isEmpty() ? 0.0 : transposable ? std::abs(*shift) : 6.0;
        // Worked case: if keyShift gives +2 for Held Keys against a recording at 124 bpm, tempo
        // distance is 100 × 6 / 124 ≈ 4.839, plus 0.5 × 2 = 1.0, for 5.839.
        const double tempoDistance = 100.0 * std::abs(loop.bpm - bpm) / (double)bpm;
        ranked.push_back({&loop, tempoDistance + 0.5 * keyDistance, transposable ? *shift : 0});
    }
    // stable_sort keeps catalogue order among loops with equal distance, so ties always come out
    // the same way.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });

    // The loop keeps running after limit is reached but adds nothing more. A limit of zero or less
    // yields an empty list.
    nlohmann::json matches = nlohmann::json::array();
    for (const auto& r : ranked)
        if ((int)matches.size() < limit)
            matches.push_back(
                loopObject(*r.loop, &account, std::round(r.distance * 1000.0) / 1000.0, r.shift));
    // The lock guards the counter increment; counter is shared with issueToken.
    std::lock_guard<std::mutex> guard(lock);
    return {{"Loop", {{"Key", key.toStdString()}, {"Tuned", key.isNotEmpty()}}},
            {"Matches", matches},
            {"matchHistoryId", ("mh-" + juce::String(++counter)).toStdString()}};
}

// Pages over a list already filtered and ordered by the caller. total counts the whole list, not
// just the page.
nlohmann::json ServiceStandIn::pageAnswer(const std::vector<const Loop*>& loops,
                                          const StandInRequest& request, const Account& account)
{
    // perPage is clamped to 1–100 and defaults to 30; pageNo is at least 1. For example, pageNo 2
    // with perPage 30 starts at index 30, and a page past the end comes back empty.
    const int perPage = juce::jlimit(1, 100, request.query.getValue("perPage", "30").getIntValue());
    const int pageNo = juce::jmax(1, request.query.getValue("pageNo", "1").getIntValue());
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = (size_t)((pageNo - 1) * perPage); i < loops.size() && list.size() < (size_t)perPage; ++i)
        list.push_back(loopObject(*loops[i], &account));
    return {{"data", {{"loops", list}, {"total", loops.size()}, {"index", pageNo}}}};
}

// Registers every route on the server. Handlers take the shared lock only around state access and
// release it before calling helpers that lock again.
void ServiceStandIn::installRoutes()
{
    auto json = [](int status, const nlohmann::json& v) { return StandInResponse::json(status, v); };

    // Version calls.
    addRoute("GET", "/api/version",
             [this, json](const StandInRequest&)
             {
                 std::lock_guard<std::mutex> guard(lock);
                 return json(200, versionAnswer);
             });
    addRoute("GET", "/api/plugin_version",
             [this, json](const StandInRequest&)
             {
                 std::lock_guard<std::mutex> guard(lock);
                 return json(200, pluginVersionAnswer);
             });

    // Authentication.
    addRoute("POST", apiPrefix + "auth/getNonce",
             [this, json](const StandInRequest& r)
             {
                 // Unknown users get 404 here, before any nonce is stored.
                 const auto email = r.fields["user"];
                 if (!getAccount(email))
                     return json(404, {{"message", "No such user"}});
                 const auto id = "n-" + juce::String::toHexString(juce::Random().nextInt64());
                 const auto nonce = juce::String::toHexString(juce::Random().nextInt64());
                 std::lock_guard<std::mutex> guard(lock);
                 // The nonce is bound to the email it was requested for. Login rejects it if
                 // presented with another user.
                 nonces[id] = {nonce, email};
                 return json(200, {{"nonce", nonce.toStdString()}, {"_id", id.toStdString()}});
             });
    addRoute("POST", apiPrefix + "auth/login",
             [this, json](const StandInRequest& r)
             {
                 const auto email = r.fields["user"];
                 // getAccount locks on its own, so it runs before the locked block below.
                 const auto account = getAccount(email);
                 std::pair<juce::String, juce::String> nonce;
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     auto it = nonces.find(r.fields["nonce"]);
                     if (it == nonces.end())
                         return json(401, {{"message", "Unknown nonce"}});
                     nonce = it->second;
                     // The nonce is removed before the hash is checked, so a failed attempt also
                     // consumes it and the client must request a new one.
                     nonces.erase(it); // one use only
                 }
                 // Unknown user, wrong email for the nonce and wrong hash all give the same 401
                 // message.
                 if (!account || nonce.second != email ||
                     !constantTimeEquals(hmacHex(account->password, nonce.first), r.fields["hash"]))
                     return json(401, {{"message", "User details not recognized"}});
                 return json(200, loginAnswer(email));
             });
    addRoute("POST", apiPrefix + "auth/refreshsession",
             [this, json](const StandInRequest& r)
             {
                 juce::String email;
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     auto it = refreshTokens.find(r.fields["token"]);
                     // The user field must match the email the refresh token was issued for;
                     // otherwise the answer is 400, not 401.
                     if (it == refreshTokens.end() || it->second != r.fields["user"])
                         return json(400, {{"message", "Refresh token not recognised"}});
                     // A refresh token stays valid after use: instances share one through the
                     // credential file and each renews with it.
                     email = it->second;
                 }
                 return json(200, loginAnswer(email));
             });
    addRoute("POST", apiPrefix + "auth/storeSocialLoginToken",
             [this, json](const StandInRequest& r)
             {
                 const auto id = r.fields["pluginId"];
                 if (id.isEmpty())
                     return json(400, {{"message", "pluginId missing"}});
                 std::lock_guard<std::mutex> guard(lock);
                 // An empty email marks the pairing as pending until completeSocialLogin fills it
                 // in. Storing the same pluginId again resets a completed pairing to pending.
                 socialLogins[id] = {};
                 return json(200, {{"message", "stored"}});
             });
    addRoute("POST", apiPrefix + "auth/checkSocialLogin",
             [this, json](const StandInRequest& r)
             {
                 const auto id = r.fields["pluginId"];
                 juce::String email;
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     auto it = socialLogins.find(id);
                     if (it == socialLogins.end())
                         return json(400, {{"message", "Unknown pairing"}});
                     email = it->second;
                     // With lastCall "true" the pairing is erased after its email is copied,
                     // whether it was pending or complete, so the next check answers 400.
                     if (r.fields["lastCall"] == "true")
                         socialLogins.erase(it);
                 }
                 // Status 300 tells the client to keep polling.
                 if (email.isEmpty())
                     return json(300, {{"message", "pending"}});
                 return json(200, loginAnswer(email));
             });

    // Account and analytics.
    addRoute("GET", apiPrefix + "getUser",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 nlohmann::json data = {{"email", account->email.toStdString()},
                                        {"role", account->role.toStdString()},
                                        {"availablePoints", account->points}};
                 // subscription appears in the answer only for accounts that have one.
                 if (account->subscription.isNotEmpty())
                     data["subscription"] = {{"status", account->subscription.toStdString()}};
                 return json(200, {{"data", data}});
             });
    addRoute("POST", apiPrefix + "pluginAnalytics",
             [json](const StandInRequest&) {
                 return json(200, {{"message", "ok"}});
             });

    // Matching: the upload must be a readable Ogg Vorbis recording.
    addRoute("POST", apiPrefix + "getRecommendations",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 // The last part named "File" wins if several are sent.
                 const StandInRequest::FilePart* upload = nullptr;
                 for (const auto& f : r.files)
                     if (f.name == "File")
                         upload = &f;
                 if (upload == nullptr)
                     return json(400, {{"message", "File missing"}});
                 // The fields the plug-in must send with every recording.
                 const auto feature = r.fields["feature-name"];
                 const auto bpm = r.fields["BPM"];
                 if (feature != "harmony" && feature != "rhythm")
                     return json(400, {{"message", "Unknown feature-name"}});
                 if (bpm.isEmpty() || !bpm.containsOnly("0123456789") || bpm.getIntValue() <= 0)
                     return json(400, {{"message", "BPM must be a whole number"}});
                 // rhythm requests need no shift; rankedMatches then keeps its default range
                 // unless shift parses as two integers.
                 if (r.fields["limit"].getIntValue() <= 0 || r.fields["version"].isEmpty())
                     return json(400, {{"message", "limit and version are required"}});
                 if (feature == "harmony" && !r.fields["shift"].startsWithChar('['))
                     return json(400, {{"message", "harmony needs a shift range"}});
                 // The stream does not copy upload->data; the reader owns and deletes the stream.
                 // This works because the request outlives the reader within this handler.
                 juce::OggVorbisAudioFormat ogg;
                 std::unique_ptr<juce::AudioFormatReader> reader(
                     ogg.createReaderFor(new juce::MemoryInputStream(upload->data, false), true));
                 if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
                     return json(400, {{"message", "Recording could not be decoded"}});
                 // At most the first 30 seconds are decoded; at 44100 Hz that is 1,323,000 frames.
                 const auto frames = (int)std::min<juce::int64>(reader->lengthInSamples,
                                                                (juce::int64)(30.0 * reader->sampleRate));
                 // Channel count is clamped to one or two. A mono file reads into one channel, and
                 // a file with more channels contributes only its first two.
                 juce::AudioBuffer<float> recording((int)juce::jlimit(1u, 2u, reader->numChannels), frames);
                 reader->read(&recording, 0, frames, 0, true, recording.getNumChannels() > 1);
                 const auto key = estimateKey(recording, reader->sampleRate);
                 return json(200, rankedMatches(*account, key, bpm.getIntValue(), r.fields["shift"],
                                                r.fields["limit"].getIntValue()));
             });

    // Favourites and drag-out history.
    addRoute("GET", apiPrefix + "favourites",
             [this, json](const StandInRequest& r)
             {
                 // Favourites are listed in catalogue order, not the order they were added. Ids
                 // not in the catalogue are left out.
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 std::vector<const Loop*> list;
                 for (const auto& loop : catalogue)
                     if (account->favourites.count(loop.id) > 0)
                         list.push_back(&loop);
                 return json(200, pageAnswer(list, r, *account));
             });
    addRoute("POST", apiPrefix + "favourites",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 std::lock_guard<std::mutex> guard(lock);
                 // Adding an id that is already a favourite changes nothing, since favourites is a
                 // set. The id is not checked against the catalogue.
                 accounts[account->email].favourites.insert(r.fields["loopId"]);
                 return json(200, {{"message", "added"}});
             });
    addRoute("DELETE", apiPrefix + "favourites/*",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 // The last path segment is URL-unescaped to get the loop id. Removing an id that
                 // is not a favourite still answers 200.
                 const auto id = juce::URL::removeEscapeChars(r.path.fromLastOccurrenceOf("/", false, false));
                 std::lock_guard<std::mutex> guard(lock);
                 accounts[account->email].favourites.erase(id);
                 return json(200, {{"message", "removed"}});
             });
    addRoute("GET", apiPrefix + "dragOutHistory",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 std::vector<const Loop*> list;
                 // Newest drag first. A loop dragged twice appears twice, and ids not in the
                 // catalogue are dropped.
                 for (auto it = account->dragHistory.rbegin(); it != account->dragHistory.rend(); ++it)
                     for (const auto& loop : catalogue)
                         if (loop.id == *it)
                             list.push_back(&loop);
                 return json(200, pageAnswer(list, r, *account));
             });
    addRoute("POST", apiPrefix + "dragOutHistory",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 std::lock_guard<std::mutex> guard(lock);
                 // Every drag is appended, including repeats and unknown ids.
                 accounts[account->email].dragHistory.push_back(r.fields["loopId"]);
                 return json(200, {{"message", "recorded"}});
             });

    // Filters and purchases.
    addRoute("GET", apiPrefix + "filters",
             [json](const StandInRequest&)
             {
                 // A fixed list, the same for every caller and needing no token.
                 return json(200, nlohmann::json::array(
                                      {{{"name", "Mood"}, {"values", {"Calm", "Dark", "Happy"}}},
                                       {{"name", "Instrument"}, {"values", {"Keys", "Guitar", "Drums"}}},
                                       {{"name", "Style"}, {"values", {"House", "Hip Hop", "Ambient"}}}}));
             });
    addRoute("POST", apiPrefix + "purchase",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
                 const auto id = r.fields["loopId"];
                 std::lock_guard<std::mutex> guard(lock);
                 // findLoop runs under the lock held here.
                 const Loop* loop = findLoop(id);
                 auto& stored = accounts[account->email];
                 if (loop == nullptr)
                     return json(400, {{"message", "Unknown loop"}});
                 // A loop already owned is not charged again and still answers with its
                 // full-quality URL.
                 if (stored.owned.count(id) == 0)
                 {
                     // Points are checked before anything changes, so a failed purchase leaves the
                     // account untouched.
                     if (stored.points < loop->points)
                         return json(400, {{"message", "Not enough points"}});
                     stored.points -= loop->points;
                     stored.owned.insert(id);
                 }
                 return json(
                     200,
                     {{"data", {{"newAudioUrl", (getBaseUrl() + "files/hq/" + id + ".wav").toStdString()}}}});
             });

    // Audio files and web pages.
    addRoute("GET", "/files/*",
             [this, json](const StandInRequest& r)
             {
                 const auto name = r.path.fromLastOccurrenceOf("/", false, false);
                 // Only /files/hq/<id>.wav and /files/preview/<id>.ogg are served; any other path
                 // under /files/ is 404.
                 const bool hq = r.path.startsWith("/files/hq/") && name.endsWith(".wav");
                 const bool preview = r.path.startsWith("/files/preview/") && name.endsWith(".ogg");
                 if (!hq && !preview)
                     return json(404, {{"message", "Not found"}});
                 // The id is the file name without its extension. An empty result from
                 // getLoopAudio means no audio for that id, answered with 404.
                 auto data = getLoopAudio(name.upToLastOccurrenceOf(".", false, false), hq);
                 if (data.isEmpty())
                     return json(404, {{"message", "Not found"}});
                 return StandInResponse::bytes(200, hq ? "audio/wav" : "audio/ogg", std::move(data));
             });
    // Answers any /web/ path with a page that shows the requested path, and needs no token.
    addRoute("GET", "/web/*",
             [](const StandInRequest& r)
             { return StandInResponse::text(200, "text/html", "<html><body>" + r.path + "</body></html>"); });
}
