/*
 * Unit checks of the service layer's low-level helpers, with no server involved. They cover
 * HMAC-SHA256 against known vectors and at the 64-byte key boundary, form and multipart body
 * encoding, content-type header merging and JSON redaction at any depth. They also cover HTTP
 * method names, the tolerant JSON field readers and the user and token records. Each test builds
 * its inputs in place and compares exact bytes or values, and a capturing logger checks which bad
 * reads get reported.
 */
#include "HttpRequest.h"
#include "JsonAccess.h"
#include "ServiceTestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// This turns a hex digit string into raw bytes for keys and messages given in hex form.
juce::MemoryBlock fromHex(const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString(hex);
    return block;
}

// A separator of 0 puts nothing between bytes, so the result is one continuous hex string
// comparable to the expected digests.
juce::String hex(const juce::MemoryBlock& block)
{
    return juce::String::toHexString(block.getData(), (int)block.getSize(), 0);
}

// The bytes exclude the terminating null, which the MAC would otherwise include.
juce::MemoryBlock text(const char* t)
{
    return juce::MemoryBlock(t, strlen(t));
}
} // namespace

// Six fixed vectors cover short keys, a text key, repeated-byte data and keys longer than one
// block.
TEST(Hmac, MatchesRfc4231Vectors)
{
    struct Case
    {
        juce::MemoryBlock key, data;
        const char* expected;
    };
    const Case cases[] = {
        {fromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {fromHex(juce::String::repeatedString("aa", 20)), fromHex(juce::String::repeatedString("dd", 50)),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         fromHex(juce::String::repeatedString("cd", 50)),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {fromHex(juce::String::repeatedString("aa", 131)),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {fromHex(juce::String::repeatedString("aa", 131)),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key "
              "needs "
              "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(hmacSha256(c.key, c.data)), c.expected);
}

TEST(Hmac, KeyLengthBoundaryAndEmptyTexts)
{
    const auto message = text("nonce");
    juce::MemoryBlock key65(65);
    key65.fillWith(0x41);
    // A 65-byte key exceeds SHA-256's 64-byte block, so it is hashed first, and passing its digest
    // directly gives the same MAC.
    EXPECT_EQ(hmacSha256(key65, message), hmacSha256(juce::SHA256(key65).getRawData(), message));

    // A 64-byte key is used as it is: different from hashing it first.
    juce::MemoryBlock key64(64);
    key64.fillWith(0x41);
    EXPECT_NE(hmacSha256(key64, message), hmacSha256(juce::SHA256(key64).getRawData(), message));

    // An empty key or an empty message yields an empty block rather than the MAC of empty input.
    EXPECT_EQ(hmacSha256OfStrings("", "nonce").getSize(), 0u);
    EXPECT_EQ(hmacSha256OfStrings("password", "").getSize(), 0u);
    // For plain ASCII text, the string form matches the byte form.
    EXPECT_EQ(hmacSha256OfStrings("Jefe", "what do ya want for nothing?"),
              hmacSha256(text("Jefe"), text("what do ya want for nothing?")));
}

// Spaces become %20 rather than '+', and '&' and parentheses are escaped in keys as well as
// values. Pairs are joined with '&' in insertion order, and an empty set gives an empty string.
TEST(HttpEncoding, FormParametersEscapeKeysAndValues)
{
    EXPECT_EQ(encodeFormParameters({}), "");
    juce::StringPairArray pairs;
    pairs.set("loopId", "a b&c");
    pairs.set("k&y", "(x)");
    EXPECT_EQ(encodeFormParameters(pairs), "loopId=a%20b%26c&k%26y=%28x%29");
}

TEST(HttpEncoding, ContentTypeOfCallerWins)
{
    // An existing content-type line, matched regardless of case, leaves the list untouched;
    // otherwise the given line is appended at the end.
    const auto lines = withContentTypeHeader({"content-type: text/xml"}, "Content-Type: text/plain");
    EXPECT_EQ(lines, juce::StringArray({"content-type: text/xml"}));
    EXPECT_EQ(withContentTypeHeader({"token:x"}, "Content-Type: a/b"),
              juce::StringArray({"token:x", "Content-Type: a/b"}));
}

TEST(HttpEncoding, MultipartBodyLayoutAndEscaping)
{
    MultipartForm empty;
    // An empty form encodes only the closing boundary. The boundary is at most 16 lowercase hex
    // characters.
    EXPECT_EQ(empty.encodeBody().toString(), "--" + empty.boundary + "--\r\n");
    EXPECT_TRUE(empty.boundary.containsOnly("0123456789abcdef"));
    EXPECT_LE(empty.boundary.length(), 16);

    MultipartForm one;
    one.addField("user", "a");
    const auto b = one.boundary;
    EXPECT_EQ(one.encodeBody().toString(),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n--" + b + "--\r\n");
    EXPECT_EQ(one.getContentTypeHeader(), "Content-Type: multipart/form-data; boundary=" + b + "\r\n");

    // Names cannot break out of their quotes or lines; a file goes by its name only.
    juce::TemporaryFile temp(".ogg");
    temp.getFile().replaceWithText("DATA");
    MultipartForm tricky;
    // This field name holds a quote and CRLF, which the encoder must neutralise so it cannot close
    // the quotes or start a new header line.
    tricky.addField("x\"\r\nEvil: 1", "v");
    // Only the last path component of the given filename is sent, so no directory names appear in
    // the body.
    tricky.addFile(temp.getFile(), "File", "audio/ogg", "/home/someone/secret folder/take.ogg");
    const auto body = tricky.encodeBody().toString();
    EXPECT_FALSE(body.contains("Evil: 1\r\n"));
    EXPECT_FALSE(body.contains("x\""));
    EXPECT_TRUE(body.contains("name=\"File\"; filename=\"take.ogg\"\r\nContent-Type: audio/ogg\r\n"
                              "Content-Transfer-Encoding: binary\r\n\r\nDATA\r\n--"));
    EXPECT_FALSE(body.contains("someone"));

    // A file that cannot be opened contributes no bytes but keeps its part.
    MultipartForm missing;
    // With no content type, the part has no Content-Type line, and the unreadable file adds an
    // empty body between its blank line and the CRLF.
    missing.addFile(juce::File("/nonexistent/x.ogg"), "File", {}, "x.ogg");
    EXPECT_TRUE(missing.encodeBody().toString().contains(
        "filename=\"x.ogg\"\r\nContent-Transfer-Encoding: binary\r\n\r\n\r\n--"));
}

TEST(HttpEncoding, RedactJsonAtAnyDepth)
{
    auto value = nlohmann::json::parse(
        R"({"a":{"WaveGraphData":[1,2]},"list":[{"WaveGraphData":3,"k":1}],"b":[5,6]})");
    // Names are matched inside objects and arrays at any depth, and a numeric name also matches an
    // array index. The whole value under a matched name, even an array, becomes "*redacted*".
    redactJson(value, {"WaveGraphData", "1"});
    EXPECT_EQ(value["a"]["WaveGraphData"], "*redacted*");
    EXPECT_EQ(value["list"][0]["WaveGraphData"], "*redacted*");
    EXPECT_EQ(value["list"][0]["k"], 1);
    EXPECT_EQ(value["b"][1], "*redacted*"); // array index as name
    EXPECT_EQ(value["b"][0], 5);
}

TEST(HttpEncoding, MethodNames)
{
    EXPECT_EQ(methodName(HttpMethod::DELETE_), "DELETE");
    EXPECT_EQ(methodName(HttpMethod::PATCH), "PATCH");
    // A value outside the enumeration maps to "UNKNOWN".
    EXPECT_EQ(methodName(static_cast<HttpMethod>(42)), "UNKNOWN");
}

TEST(JsonAccessors, TableOfRightMissingAndWrongTypes)
{
    // Each key holds a different JSON type so that every reader can be driven through right,
    // convertible, missing and wrong types from one object.
    const auto v = nlohmann::json::parse(R"({"i":7,"f":2.9,"s":"42abc","sx":"abc","t":true,"n":null,
                                              "o":{},"a":[1],"str":"hello","Tuned":false,"neg":-3,"big":1e12,"huge":18446744073709551615})");
    const nlohmann::json notObject = nlohmann::json::array({1});
    CapturingLogger log;

    struct IntCase
    {
        const char* name;
        juce::int32 expected;
        bool logs;
    };
    // For ints, floats truncate (2.9 to 2), a leading number in a string is parsed ("42abc" to
    // 42), true gives 1 and large values clamp to the int32 maximum. A missing key gives 0
    // silently. Null, object and array give -1 and log once.
    for (const auto& c : {IntCase{"i", 7, false},
                          {"f", 2, false},
                          {"s", 42, false},
                          {"sx", 0, false},
                          {"t", 1, false},
                          {"neg", -3, false},
                          {"big", 2147483647, false},
                          {"huge", 2147483647, false},
                          {"missing", 0, false},
                          {"n", -1, true},
                          {"o", -1, true},
                          {"a", -1, true}})
    {
        log.clear();
        EXPECT_EQ(jsonGetInt(v, c.name), c.expected) << c.name;
        EXPECT_EQ(log.count(juce::String(c.name) + " could not be read as a number"), c.logs ? 1 : 0)
            << c.name;
    }
    // A non-object input gives 0.
    EXPECT_EQ(jsonGetInt(notObject, "i"), 0);

    struct DoubleCase
    {
        const char* name;
        double expected;
        bool logs;
    };
    // Unlike the int reader, the double reader rejects a bool: "t" gives 0.0 and is logged.
    for (const auto& c : {DoubleCase{"i", 7.0, false},
                          {"f", 2.9, false},
                          {"s", 42.0, false},
                          {"missing", 0.0, false},
                          {"t", 0.0, true},
                          {"n", 0.0, true},
                          {"a", 0.0, true}})
    {
        log.clear();
        EXPECT_DOUBLE_EQ(jsonGetDouble(v, c.name), c.expected) << c.name;
        EXPECT_EQ(log.count(juce::String(c.name) + " could not be read as a number"), c.logs ? 1 : 0)
            << c.name;
    }

    struct BoolCase
    {
        const char* name;
        bool expected;
        bool logs;
    };
    // Only a real boolean reads as true. A number or string gives false, logged with the same "as
    // a string" wording the string reader uses.
    for (const auto& c :
         {BoolCase{"t", true, false}, {"missing", false, false}, {"i", false, true}, {"str", false, true}})
    {
        log.clear();
        EXPECT_EQ(jsonGetBool(v, c.name), c.expected) << c.name;
        EXPECT_EQ(log.count(juce::String(c.name) + " could not be read as a string"), c.logs ? 1 : 0)
            << c.name;
    }

    struct StringCase
    {
        const char* name;
        const char* expected;
        bool logs;
    };
    for (const auto& c : {StringCase{"str", "hello", false},
                          {"missing", "", false},
                          {"i", "", true},
                          {"n", "", true},
                          {"o", "", true}})
    {
        log.clear();
        EXPECT_EQ(jsonGetString(v, c.name), c.expected) << c.name;
        EXPECT_EQ(log.count(juce::String(c.name) + " could not be read as a string"), c.logs ? 1 : 0)
            << c.name;
    }

    // Tuned defaults to true when absent or when the input is not an object, but a wrong type
    // gives false and is logged.
    EXPECT_FALSE(jsonGetTuned(v));
    EXPECT_TRUE(jsonGetTuned(nlohmann::json::object()));
    EXPECT_TRUE(jsonGetTuned(notObject));
    log.clear();
    EXPECT_FALSE(jsonGetTuned(nlohmann::json{{"Tuned", "yes"}}));
    EXPECT_EQ(log.count("Tuned could not be read as a string"), 1);

    // The first name wins when both are present, and the second is a fallback. A wrong type under
    // the fallback gives an empty string, and the log names that key.
    EXPECT_EQ(
        jsonGetStringEither(nlohmann::json{{"AudioUrl", "A"}, {"audioUrl", "b"}}, "AudioUrl", "audioUrl"),
        "A");
    EXPECT_EQ(jsonGetStringEither(nlohmann::json{{"audioUrl", "b"}}, "AudioUrl", "audioUrl"), "b");
    log.clear();
    EXPECT_EQ(jsonGetStringEither(nlohmann::json{{"audioUrl", 3}}, "AudioUrl", "audioUrl"), "");
    EXPECT_EQ(log.count("audioUrl could not be read as a string"), 1);

    // Reading never inserts.
    nlohmann::json object = nlohmann::json::object();
    // A non-const nlohmann operator[] would insert the missing key, so the reader must look keys
    // up without creating them.
    jsonGetInt(object, "x");
    EXPECT_TRUE(object.empty());
}

TEST(UserRecords, EmptyRecordAndTokenValidity)
{
    UserDataHolder holder;
    // A default record counts as a guest, and set replaces the whole record, so fields from the
    // earlier set do not survive.
    EXPECT_EQ(holder.get(), TovralinUserData{});
    EXPECT_TRUE(holder.get().isGuest);
    holder.set({SubscriptionStatus::active, false, 5, "a@b", true});
    holder.set({SubscriptionStatus::none, false, 0, "", true});
    EXPECT_EQ(holder.get().email, ""); // whole-record replacement
    holder.clear();
    EXPECT_EQ(holder.get(), TovralinUserData{});

    // A token is valid only with at least 10 s left: now plus 10000 ms passes and now plus 9999
    // fails. A negative expiry or an empty token text is never valid.
    const juce::int64 now = 1'700'000'000'000;
    EXPECT_TRUE((AccessToken{now + 10000, "token:x"}).isValidAt(now));
    EXPECT_FALSE((AccessToken{now + 9999, "token:x"}).isValidAt(now));
    EXPECT_FALSE((AccessToken{-1, "token:x"}).isValidAt(now));
    EXPECT_FALSE((AccessToken{now + 50000, ""}).isValidAt(now));
}
