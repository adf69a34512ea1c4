#pragma once

#include <nlohmann/json.hpp>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

/** One request as the stand-in received it: the raw bytes and their parsed parts. */
struct StandInRequest
{
    juce::MemoryBlock raw; // every byte read from the connection
    juce::String method;
    juce::String target;           // path and query as sent
    juce::String path;             // without the query
    juce::StringPairArray query;   // decoded
    juce::StringArray headerLines; // as received, without CR LF
    juce::MemoryBlock body;
    juce::StringPairArray fields; // form or multipart fields, decoded
    struct FilePart
    {
        juce::String name, filename, contentType;
        juce::MemoryBlock data;
    };
    std::vector<FilePart> files;

    /** Value of the first header with that name (any case), trimmed; empty when absent. */
    juce::String header(const juce::String& name) const;
    juce::String rawText() const { return raw.toString(); }
    juce::String bodyText() const { return body.toString(); }
};

struct StandInResponse
{
    int status = 200;
    juce::String contentType{"application/json"};
    juce::MemoryBlock body;
    juce::StringArray extraHeaderLines;

    static StandInResponse json(int status, const nlohmann::json& value);
    static StandInResponse text(int status, const juce::String& contentType, const juce::String& text);
    static StandInResponse bytes(int status, const juce::String& contentType, juce::MemoryBlock data);
};

/** What a test can make the stand-in do instead of answering normally. */
enum class StandInFailure
{
    none,
    http500,
    http401,
    malformedJson,  // status 200, JSON content type, a body that does not parse
    wrongJsonTypes, // the normal answer with every string, number and boolean of another type
    slowAnswer,     // the normal answer after a delay
    stalledBody,    // the head and half the body of the normal answer, the rest after a delay
    dropConnection  // the connection is closed without any answer
};

/** A local stand-in of the maker's web service: a small HTTP/1.1 server bound to 127.0.0.1,
    with accounts, tokens, a catalogue of synthetic loops and every endpoint the plug-in
    calls. Addresses:
        API      <base>api/v5/<endpoint>, version calls <base>api/version, <base>api/plugin_version
        web      <base>web/<page>
        files    <base>files/preview/<loopId>.ogg, <base>files/hq/<loopId>.wav
    Each connection carries one request ("Connection: close"). Every loop is bounded in count
    and time; stop() ends all connections within about 100 ms. Thread-safe. */
class ServiceStandIn
{
public:
    using Handler = std::function<StandInResponse(const StandInRequest&)>;

    struct Account
    {
        juce::String email, password, role{"user"}, subscription{"active"};
        int points = 10;
        std::set<juce::String> favourites, owned;
        std::vector<juce::String> dragHistory;
    };

    /** How a loop's audio is made. */
    enum class LoopSound
    {
        pulse,    // the chord struck anew on every beat, from silence
        sustained // chords held for two beats with 40 ms attacks, over a bass and an arpeggio
    };

    struct Loop
    {
        juce::String id, title, key;
        double bpm = 120.0;
        int bars = 2;
        int points = 1;
        double frequency = 220.0; // root of the chord
        LoopSound sound = LoopSound::pulse;
        /** Beats of silence before the first note (the loop's beats still count from sample 0). */
        double leadInBeats = 0.0;
    };

    ServiceStandIn();
    ~ServiceStandIn();

    /** Listens on 127.0.0.1:port (0 picks a free port). */
    bool start(int port = 0);
    void stop();
    int getPort() const { return port; }
    juce::String getBaseUrl() const;
    juce::String getApiBase() const { return getBaseUrl() + "api/"; }
    juce::String getWebBase() const { return getBaseUrl() + "web/"; }

    /** Failure for requests whose path contains `pathPart` (all when empty). */
    void setFailure(StandInFailure mode, const juce::String& pathPart = {}, int delayMs = 3000);
    /** Answers `status` in place of 200 to METHOD requests whose path contains `pathPart`, as
        a service that answers 201 to a record does (200: the normal answer again). */
    void setSuccessStatus(const juce::String& method, const juce::String& pathPart, int status);

    /** The requests received since the last clearRequests (the latest 2048 to 4096 of them). */
    std::vector<StandInRequest> getRequests() const;
    void clearRequests();
    /** Waits until at least `count` requests arrived since the last clear; false on time-out. */
    bool waitForRequests(size_t count, int timeoutMs) const;

    /** Adds or replaces the handler of METHOD path ("*" any method; a path ending in "*" is a prefix). */
    void addRoute(const juce::String& method, const juce::String& path, Handler handler);

    // Accounts, tokens and answers tests arrange.
    void addAccount(const Account& account);
    std::optional<Account> getAccount(const juce::String& email) const;
    /** A session token valid for `ttlMs` (negative: already expired). */
    juce::String issueToken(const juce::String& email, juce::int64 ttlMs);
    void setTokenLifetimeMs(juce::int64 ms);
    void setVersionAnswer(const nlohmann::json& answer);
    void setPluginVersionAnswer(const nlohmann::json& answer);
    /** Whether the refresh token is currently accepted for `email`. */
    bool isRefreshTokenValid(const juce::String& refreshToken, const juce::String& email) const;
    /** Marks the social login of `pluginId` as done by `email`. */
    void completeSocialLogin(const juce::String& pluginId, const juce::String& email);
    const std::vector<Loop>& getCatalogue() const { return catalogue; }
    /** Adds loops to the catalogue; only before start() (the handlers read it unlocked). */
    void addLoops(const std::vector<Loop>& loops);
    /** Replaces the catalogue; only before start(). */
    void setCatalogue(const std::vector<Loop>& loops);
    /** A catalogue of sustained loops (LoopSound::sustained), some of them with a lead-in: as
        another service's loops may be, notes already sound on a beat and the first one may come
        after sample 0. */
    static std::vector<Loop> sustainedCatalogue();

    /** The generated audio of a loop ("preview": Ogg Vorbis, "hq": 16-bit WAV). */
    juce::MemoryBlock getLoopAudio(const juce::String& loopId, bool hq);
    /** The loop's waveform outline as answers carry it: the peak of each of 560 equal spans of
        its audio, 0 (silence) to 10000 (full scale); empty for an unknown loop. */
    std::vector<int> getWaveGraphData(const juce::String& loopId);

    /** The key of a recording from its pitch-class energy ("Am", "F#", ...): the major or minor
        key whose tonal profile correlates best. Empty when it holds too little tonal energy. */
    static juce::String estimateKey(const juce::AudioBuffer<float>& audio, double sampleRate);
    /** The transposition in semitones (-5 to +6) that brings a loop in `loopKey` onto
        `recordingKey` (a minor loop onto a major key through its relative major, and the other
        way round); nullopt when either key text names no key. */
    static std::optional<int> keyShift(const juce::String& recordingKey, const juce::String& loopKey);

private:
    /** The catalogue's loop with this id, or null (the catalogue is fixed once started). */
    const Loop* findLoop(const juce::String& loopId) const;
    struct Route
    {
        juce::String method, path;
        Handler handler;
    };
    struct Session
    {
        juce::String email;
        juce::int64 expiryMs = 0;
    };

    void acceptLoop();
    void serveConnection(std::unique_ptr<juce::StreamingSocket> socket);
    StandInResponse dispatch(const StandInRequest& request);
    bool waitOrStop(int ms);
    void installRoutes();
    void reapFinishedConnections();

    // Endpoint helpers (StandInEndpoints.cpp).
    std::optional<Account> accountForToken(const StandInRequest& request);
    nlohmann::json loginAnswer(const juce::String& email);
    nlohmann::json loopObject(const Loop& loop, const Account* account, double distance = 0.25,
                              int shift = 0);
    /** The answer to a match request: the catalogue ranked by tempo and key distance to the
        recording, each loop with its transposition onto the recording's key. */
    nlohmann::json rankedMatches(const Account& account, const juce::String& key, int bpm,
                                 const juce::String& shiftRange, int limit);
    nlohmann::json pageAnswer(const std::vector<const Loop*>& loops, const StandInRequest& request,
                              const Account& account);

    std::vector<Loop> catalogue;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<StandInRequest> received; // the latest requests, oldest first
    size_t receivedSinceClear = 0;
    StandInFailure failure = StandInFailure::none;
    juce::String failurePath;
    int failureDelayMs = 3000;
    std::map<std::pair<juce::String, juce::String>, int> successStatus; // {method, path part} -> status
    std::map<juce::String, Account> accounts;
    std::map<juce::String, Session> sessions;
    std::map<juce::String, juce::String> refreshTokens;                   // refresh token -> email
    std::map<juce::String, std::pair<juce::String, juce::String>> nonces; // id -> {nonce, email}
    std::map<juce::String, juce::String> socialLogins;                    // pairing id -> email ("" pending)
    std::map<juce::String, juce::MemoryBlock> audioCache;
    std::map<juce::String, std::vector<int>> waveCache;
    juce::int64 tokenLifetimeMs = 3600000;
    nlohmann::json versionAnswer, pluginVersionAnswer;
    int counter = 0;

    juce::StreamingSocket listener;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections;
    std::mutex connectionLock;
};
