// The stand-in's answers, one route per endpoint. Later issues add their endpoints here.
#include "ServiceStandIn.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
const juce::String apiPrefix = "/api/v5/";

juce::String isoTime(juce::int64 ms)
{
    return juce::Time(ms).toISO8601(true);
}

juce::String hmacHex(const juce::String& key, const juce::String& message)
{
    // RFC 2104 over SHA-256, written independently of the client's code.
    juce::MemoryBlock k(key.toRawUTF8(), key.getNumBytesAsUTF8());
    if (k.getSize() > 64)
        k = juce::SHA256(k).getRawData();
    k.setSize(64, true);
    std::string inner(64, '\0'), outer(64, '\0');
    for (size_t i = 0; i < 64; ++i)
    {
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
    const size_t n = a.getNumBytesAsUTF8();
    if (n != b.getNumBytesAsUTF8())
        return false; // the length of a digest is no secret
    const auto* x = a.toRawUTF8();
    const auto* y = b.toRawUTF8();
    unsigned difference = 0;
    for (size_t i = 0; i < n; ++i)
        difference |= (unsigned)((juce::uint8)x[i] ^ (juce::uint8)y[i]);
    return difference == 0;
}

StandInResponse unauthorised()
{
    return StandInResponse::json(401, {{"message", "Invalid or expired token"}});
}
} // namespace

void ServiceStandIn::addAccount(const Account& account)
{
    std::lock_guard<std::mutex> guard(lock);
    accounts[account.email] = account;
}

std::optional<ServiceStandIn::Account> ServiceStandIn::getAccount(const juce::String& email) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = accounts.find(email);
    if (it == accounts.end())
        return std::nullopt;
    return it->second;
}

juce::String ServiceStandIn::issueToken(const juce::String& email, juce::int64 ttlMs)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto token =
        "tok-" + juce::String(++counter) + "-" + juce::String::toHexString(juce::Random().nextInt64());
    sessions[token] = {email, juce::Time::currentTimeMillis() + ttlMs};
    return token;
}

void ServiceStandIn::setTokenLifetimeMs(juce::int64 ms)
{
    std::lock_guard<std::mutex> guard(lock);
    tokenLifetimeMs = ms;
}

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

void ServiceStandIn::setRotateRefreshTokens(bool rotate)
{
    std::lock_guard<std::mutex> guard(lock);
    rotateRefreshTokens = rotate;
}

bool ServiceStandIn::isRefreshTokenValid(const juce::String& refreshToken, const juce::String& email) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = refreshTokens.find(refreshToken);
    return it != refreshTokens.end() && it->second == email;
}

void ServiceStandIn::completeSocialLogin(const juce::String& pluginId, const juce::String& email)
{
    std::lock_guard<std::mutex> guard(lock);
    socialLogins[pluginId] = email;
}

void ServiceStandIn::addLoops(const std::vector<Loop>& loops)
{
    jassert(!acceptThread.joinable());
    catalogue.insert(catalogue.end(), loops.begin(), loops.end());
}

std::optional<ServiceStandIn::Account> ServiceStandIn::accountForToken(const StandInRequest& request)
{
    const auto token = request.header("token");
    std::lock_guard<std::mutex> guard(lock);
    auto it = sessions.find(token);
    if (token.isEmpty() || it == sessions.end() || it->second.expiryMs < juce::Time::currentTimeMillis())
        return std::nullopt;
    auto account = accounts.find(it->second.email);
    if (account == accounts.end())
        return std::nullopt;
    return account->second;
}

nlohmann::json ServiceStandIn::loginAnswer(const juce::String& email)
{
    juce::int64 ttl;
    {
        std::lock_guard<std::mutex> guard(lock);
        ttl = tokenLifetimeMs;
    }
    const auto token = issueToken(email, ttl);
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

nlohmann::json ServiceStandIn::loopObject(const Loop& loop, const Account* account)
{
    const bool owned = account != nullptr && account->owned.count(loop.id) > 0;
    const bool favourite = account != nullptr && account->favourites.count(loop.id) > 0;
    nlohmann::json wave = nlohmann::json::array();
    for (int i = 0; i < 16; ++i)
        wave.push_back(((unsigned)i * 2654435761u + (unsigned)loop.id.hashCode()) % 10001u);
    const auto audio =
        getBaseUrl() + (owned ? "files/hq/" + loop.id + ".wav" : "files/preview/" + loop.id + ".ogg");
    return {{"LoopId", loop.id.toStdString()},
            {"AudioUrl", audio.toStdString()},
            {"TrackTitle", loop.title.toStdString()},
            {"Key", loop.key.toStdString()},
            {"TrackLength", loop.bars * 4 * 60.0 / loop.bpm},
            {"BeatsPerMinute", loop.bpm},
            {"Owned", owned},
            {"Favourite", favourite},
            {"Points", loop.points},
            {"Distance", 0.25},
            {"Shift", 0},
            {"Tuned", loop.key.isNotEmpty()},
            {"WaveGraphData", wave},
            {"addToCartUri", {{"href", (getWebBase() + "cart?add=" + loop.id + "==").toStdString()}}},
            {"createdAt", "2026-01-01T00:00:00.000Z"}};
}

nlohmann::json ServiceStandIn::pageAnswer(const std::vector<const Loop*>& loops,
                                          const StandInRequest& request, const Account& account)
{
    const int perPage = juce::jlimit(1, 100, request.query.getValue("perPage", "30").getIntValue());
    const int pageNo = juce::jmax(1, request.query.getValue("pageNo", "1").getIntValue());
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = (size_t)((pageNo - 1) * perPage); i < loops.size() && list.size() < (size_t)perPage; ++i)
        list.push_back(loopObject(*loops[i], &account));
    return {{"data", {{"loops", list}, {"total", loops.size()}, {"index", pageNo}}}};
}

juce::MemoryBlock ServiceStandIn::getLoopAudio(const juce::String& loopId, bool hq)
{
    const auto cacheKey = loopId + (hq ? ".wav" : ".ogg");
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = audioCache.find(cacheKey); it != audioCache.end())
            return it->second;
    }
    const Loop* loop = nullptr;
    for (const auto& l : catalogue)
        if (l.id == loopId)
            loop = &l;
    if (loop == nullptr)
        return {};

    // A chord on the loop's root (minor third for minor keys) pulsing on every beat, so the
    // tempo and key are known.
    constexpr double rate = 44100.0;
    const auto beatSamples = (int)std::lround(rate * 60.0 / loop->bpm);
    const int length = beatSamples * 4 * loop->bars;
    juce::AudioBuffer<float> audio(2, length);
    const bool minor = loop->key.endsWithChar('m');
    const double ratios[] = {1.0, minor ? std::pow(2.0, 3.0 / 12.0) : std::pow(2.0, 4.0 / 12.0),
                             std::pow(2.0, 7.0 / 12.0)};
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double envelope = std::exp(-6.0 * (i % beatSamples) / (double)beatSamples);
        double v = 0.0;
        for (auto r : ratios)
            v += std::sin(2.0 * juce::MathConstants<double>::pi * loop->frequency * r * t);
        audio.setSample(0, i, (float)(0.25 * envelope * v));
        audio.setSample(1, i, (float)(0.25 * envelope * v));
    }

    juce::MemoryBlock bytes;
    {
        auto* out = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (hq)
            writer.reset(juce::WavAudioFormat().createWriterFor(out, rate, 2, 16, {}, 0));
        else
            writer.reset(juce::OggVorbisAudioFormat().createWriterFor(out, rate, 2, 16, {}, 4));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer(audio, 0, length);
    }
    std::lock_guard<std::mutex> guard(lock);
    audioCache[cacheKey] = bytes;
    return bytes;
}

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
                 const auto email = r.fields["user"];
                 if (!getAccount(email))
                     return json(404, {{"message", "No such user"}});
                 const auto id = "n-" + juce::String::toHexString(juce::Random().nextInt64());
                 const auto nonce = juce::String::toHexString(juce::Random().nextInt64());
                 std::lock_guard<std::mutex> guard(lock);
                 nonces[id] = {nonce, email};
                 return json(200, {{"nonce", nonce.toStdString()}, {"_id", id.toStdString()}});
             });
    addRoute("POST", apiPrefix + "auth/login",
             [this, json](const StandInRequest& r)
             {
                 const auto email = r.fields["user"];
                 const auto account = getAccount(email);
                 std::pair<juce::String, juce::String> nonce;
                 {
                     std::lock_guard<std::mutex> guard(lock);
                     auto it = nonces.find(r.fields["nonce"]);
                     if (it == nonces.end())
                         return json(401, {{"message", "Unknown nonce"}});
                     nonce = it->second;
                     nonces.erase(it); // one use only
                 }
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
                     if (it == refreshTokens.end() || it->second != r.fields["user"])
                         return json(400, {{"message", "Refresh token not recognised"}});
                     email = it->second;
                     if (rotateRefreshTokens)
                         refreshTokens.erase(it);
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
                     if (r.fields["lastCall"] == "true")
                         socialLogins.erase(it);
                 }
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
                 if (r.fields["limit"].getIntValue() <= 0 || r.fields["version"].isEmpty())
                     return json(400, {{"message", "limit and version are required"}});
                 if (feature == "harmony" && !r.fields["shift"].startsWithChar('['))
                     return json(400, {{"message", "harmony needs a shift range"}});
                 juce::OggVorbisAudioFormat ogg;
                 std::unique_ptr<juce::AudioFormatReader> reader(
                     ogg.createReaderFor(new juce::MemoryInputStream(upload->data, false), true));
                 if (reader == nullptr || reader->lengthInSamples <= 0)
                     return json(400, {{"message", "Recording could not be decoded"}});

                 nlohmann::json matches = nlohmann::json::array();
                 for (const auto& loop : catalogue)
                     matches.push_back(loopObject(loop, &*account));
                 std::lock_guard<std::mutex> guard(lock);
                 return json(200, {{"Loop", {{"Key", "Am"}, {"Tuned", true}}},
                                   {"Matches", matches},
                                   {"matchHistoryId", ("mh-" + juce::String(++counter)).toStdString()}});
             });

    // Favourites and drag-out history.
    addRoute("GET", apiPrefix + "favourites",
             [this, json](const StandInRequest& r)
             {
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
                 accounts[account->email].favourites.insert(r.fields["loopId"]);
                 return json(200, {{"message", "added"}});
             });
    addRoute("DELETE", apiPrefix + "favourites/*",
             [this, json](const StandInRequest& r)
             {
                 const auto account = accountForToken(r);
                 if (!account)
                     return unauthorised();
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
                 accounts[account->email].dragHistory.push_back(r.fields["loopId"]);
                 return json(200, {{"message", "recorded"}});
             });

    // Filters and purchases.
    addRoute("GET", apiPrefix + "filters",
             [json](const StandInRequest&)
             {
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
                 const Loop* loop = nullptr;
                 for (const auto& l : catalogue)
                     if (l.id == id)
                         loop = &l;
                 auto& stored = accounts[account->email];
                 if (loop == nullptr)
                     return json(400, {{"message", "Unknown loop"}});
                 if (stored.owned.count(id) == 0)
                 {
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
                 const bool hq = r.path.startsWith("/files/hq/") && name.endsWith(".wav");
                 const bool preview = r.path.startsWith("/files/preview/") && name.endsWith(".ogg");
                 if (!hq && !preview)
                     return json(404, {{"message", "Not found"}});
                 auto data = getLoopAudio(name.upToLastOccurrenceOf(".", false, false), hq);
                 if (data.isEmpty())
                     return json(404, {{"message", "Not found"}});
                 return StandInResponse::bytes(200, hq ? "audio/wav" : "audio/ogg", std::move(data));
             });
    addRoute("GET", "/web/*",
             [](const StandInRequest& r)
             { return StandInResponse::text(200, "text/html", "<html><body>" + r.path + "</body></html>"); });
}
