#include "FuzzTargets.h"
#include "HttpUrl.h"
#include "QloSafeText.h"

#include <cstring>

namespace
{
bool isPlainAsciiHost(const juce::String& host)
{
    if (host.isEmpty())
        return false;
    for (auto p = host.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= 0x20 || *p >= 0x7f)
            return false;
    return true;
}

bool isWellFormed(const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return isValidUtf8Text(utf8, std::strlen(utf8));
}

void checkParts(const juce::String& url)
{
    const auto parts = parseHttpUrl(url);
    if (!isWellFormed(parts.scheme) || !isWellFormed(parts.host))
        tls::fuzz::fuzzFailure("a part of an address is not well-formed text");
    if (parts.valid && (!isPlainAsciiHost(parts.host) || (parts.scheme != "http" && parts.scheme != "https")))
        tls::fuzz::fuzzFailure("an address taken as valid with a host that is not plain ASCII");
    if (isSecureOrLoopbackUrl(url) && (!parts.valid || parts.hasUserInfo))
        tls::fuzz::fuzzFailure("an address allowed without a valid host or with user information");
}
} // namespace

// The address parser as the web client uses it: the first line is an address (the service's
// audio address or a call's), the rest a redirect's "Location" value resolved against it. Both
// arrive as well-formed text, as the JSON reader and the header conversion hand them over.
int tls::fuzz::url(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    size_t split = 0;
    while (split < size && text[split] != '\n')
        ++split;
    const auto address = stringFromUntrustedBytes(text, split);
    const auto location =
        split < size ? stringFromUntrustedBytes(text + split + 1, size - split - 1) : juce::String();

    checkParts(address);
    const auto target = resolveRedirectTarget(address, location);
    if (target.isNotEmpty())
    {
        if (!isWellFormed(target) || !parseHttpUrl(target).valid)
            fuzzFailure("a redirect resolved to an address that is not valid");
        checkParts(target);
    }
    return 0;
}
