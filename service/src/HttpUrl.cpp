/*
 * Parses absolute http and https URLs into a lowercased scheme and host plus a flag for user info,
 * using WinINet on Windows and libcurl's URL API elsewhere. It rejects input with control
 * characters, other schemes, empty hosts or hosts outside printable ASCII. resolveRedirectTarget
 * combines a base URL with a Location value through the same library and keeps the result only if
 * parseHttpUrl accepts it. isSecureOrLoopbackUrl builds on the parse to allow only https, or a
 * loopback host, without credentials. addressWithoutUserInfo and addressForLog strip credentials
 * by scanning text, without calling the parser.
 */
#include "HttpUrl.h"
#include "QloSafeText.h"

#if JUCE_WINDOWS
#include <windows.h>
#include <wininet.h>
#else
#include <curl/curl.h>
#endif

#include <cstring>
#include <memory>

namespace
{
#if !JUCE_WINDOWS
// Lets a unique_ptr release the curl URL handle on every return path, early failures included.
struct CurlUrlDeleter
{
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Gives an empty string when curl fails or has no such part; curl's allocation is freed only after
// its bytes are copied.
juce::String getPart(CURLU* handle, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    // curl percent-decodes some parts (the host among them): the text may be any bytes.
    auto result = stringFromUntrustedBytes(text, std::strlen(text));
    curl_free(text);
    return result;
}

// A part counts as present whenever curl hands back text for it, even empty text.
bool hasPart(CURLU* handle, CURLUPart part)
{
    char* text = nullptr;
    const bool present = curl_url_get(handle, part, &text, 0) == CURLUE_OK && text != nullptr;
    curl_free(text);
    return present;
}
#endif

// Covers C0 controls and DEL, so a URL holding "\r\n" is turned away before any platform parser
// sees it.
bool containsControlCharacters(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

// Hosts are compared and shown as text: only a plain ASCII name or address is taken (an
// international name would have to arrive in its ASCII form).
bool isPlainAsciiHost(const juce::String& host)
{
    // Space and anything at or above 0x7f fail, so "exämple.com" is rejected while "[::1]" passes.
    for (auto p = host.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= 0x20 || *p >= 0x7f)
            return false;
    return true;
}
} // namespace

// valid stays false on every early return; scheme and host may still be filled when only the final
// checks fail.
HttpUrlParts parseHttpUrl(const juce::String& url)
{
    HttpUrlParts parts;
    if (url.isEmpty() || containsControlCharacters(url))
        return parts;
#if JUCE_WINDOWS
    // Fixed buffers: a component that does not fit makes InternetCrackUrlW fail, so the result
    // stays invalid.
    wchar_t scheme[32] = {}, host[1024] = {}, user[256] = {}, password[256] = {};
    URL_COMPONENTSW c{};
    c.dwStructSize = sizeof(c);
    c.lpszScheme = scheme;
    c.dwSchemeLength = (DWORD)std::size(scheme);
    c.lpszHostName = host;
    c.dwHostNameLength = (DWORD)std::size(host);
    c.lpszUserName = user;
    c.dwUserNameLength = (DWORD)std::size(user);
    c.lpszPassword = password;
    c.dwPasswordLength = (DWORD)std::size(password);
    if (!InternetCrackUrlW(url.toWideCharPointer(), 0, 0, &c))
        return parts;
    parts.scheme = juce::String(scheme).toLowerCase();
    parts.host = juce::String(host).toLowerCase();
    parts.hasUserInfo = user[0] != 0 || password[0] != 0;
    // WinINet gives an IPv6 host without brackets while curl keeps them; adding them turns "::1"
    // into "[::1]" so later comparisons see one form on both platforms.
    if (parts.host.containsChar(':') && !parts.host.startsWithChar('['))
        parts.host = "[" + parts.host + "]";
#else
    CurlUrl handle(curl_url());
    if (handle == nullptr || curl_url_set(handle.get(), CURLUPART_URL, url.toRawUTF8(), 0) != CURLUE_OK)
        return parts;
    parts.scheme = getPart(handle.get(), CURLUPART_SCHEME).toLowerCase();
    parts.host = getPart(handle.get(), CURLUPART_HOST).toLowerCase();
    parts.hasUserInfo = hasPart(handle.get(), CURLUPART_USER) || hasPart(handle.get(), CURLUPART_PASSWORD);
#endif
    parts.valid = (parts.scheme == "http" || parts.scheme == "https") && parts.host.isNotEmpty() &&
                  isPlainAsciiHost(parts.host);
    return parts;
}

juce::String resolveRedirectTarget(const juce::String& base, const juce::String& location)
{
    const auto target = location.trim();
    if (target.isEmpty() || containsControlCharacters(target) || containsControlCharacters(base))
        return {};
#if JUCE_WINDOWS
    // Room for 4096 characters plus a terminator; a longer combined URL makes the call fail and
    // yields empty.
    DWORD length = 4096;
    juce::HeapBlock<wchar_t> buffer(length + 1, true);
    if (!InternetCombineUrlW(base.toWideCharPointer(), target.toWideCharPointer(), buffer.get(), &length,
                             ICU_NO_ENCODE))
        return {};
    const juce::String result(buffer.get());
#else
    CurlUrl handle(curl_url());
    // Setting the target on a handle that already holds the base makes curl resolve a relative
    // reference against it; an absolute target replaces it.
    if (handle == nullptr || curl_url_set(handle.get(), CURLUPART_URL, base.toRawUTF8(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, target.toRawUTF8(), 0) != CURLUE_OK)
        return {};
    const auto result = getPart(handle.get(), CURLUPART_URL);
#endif
    return parseHttpUrl(result).valid ? result : juce::String();
}

bool isLoopbackHost(const juce::String& host)
{
    // Exact text match on hosts in parseHttpUrl's form; other 127.x addresses or a longhand IPv6
    // loopback do not match.
    return host == "127.0.0.1" || host.equalsIgnoreCase("localhost") || host == "[::1]";
}

bool isSecureOrLoopbackUrl(const juce::String& url)
{
    const auto parts = parseHttpUrl(url);
    // Any user info rejects the URL, even over https.
    if (!parts.valid || parts.hasUserInfo)
        return false;
    return parts.scheme == "https" || isLoopbackHost(parts.host);
}

juce::String addressWithoutUserInfo(const juce::String& address)
{
    // The authority follows "//" at the start (a reference without a scheme) or right after
    // the scheme's ":"; it runs to the next "/", "?" or "#".
    int authority = -1;
    if (address.startsWith("//"))
        authority = 2;
    else
    {
        const auto colon = address.indexOfChar(':');
        // The text before the colon must look like a scheme, so an address with no authority comes
        // back unchanged.
        if (colon > 0 && address.substring(colon + 1).startsWith("//") &&
            address.substring(0, colon).containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                     "0123456789+-."))
            authority = colon + 3;
    }
    if (authority < 0)
        return address;
    const auto rest = address.substring(authority);
    const auto at = rest.initialSectionNotContaining("/?#").lastIndexOfChar('@');
    if (at < 0)
        return address;
    return address.substring(0, authority) + rest.substring(at + 1);
}

juce::String addressForLog(const juce::String& address)
{
    return addressWithoutUserInfo(address.initialSectionNotContaining("?#"));
}
