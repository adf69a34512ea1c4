#pragma once

#include <juce_core/juce_core.h>

/** Addresses as the transport itself reads them (curl's URL parser on Linux, WinINet's on
    Windows), so that a check made here holds for the host actually contacted. */
struct HttpUrlParts
{
    bool valid = false;  // an absolute http or https address with a plain ASCII host
    juce::String scheme; // lower case
    juce::String host;   // as the transport connects to it; IPv6 in brackets
    bool hasUserInfo = false;
};

/** Every part is well-formed text whatever the address holds; an address whose host, once
    percent-decoded, is not plain printable ASCII is not valid. */
HttpUrlParts parseHttpUrl(const juce::String& url);

/** The absolute address a "Location" value names, relative to `base`; empty when none. */
juce::String resolveRedirectTarget(const juce::String& base, const juce::String& location);

/** 127.0.0.1, localhost or [::1]. */
bool isLoopbackHost(const juce::String& host);

/** Where a fetch may go: https anywhere, plain http to this machine only (development and
    tests), never an address with user information. */
bool isSecureOrLoopbackUrl(const juce::String& url);

/** The address as the log may show it: without the user information before its host
    ("https://name:password@host/..."), and without its query and fragment, where sign-in links
    carry their tokens. Any text is taken, also one that is not an http address. */
juce::String addressForLog(const juce::String& address);

/** The address without the user information before its host; query and fragment kept. */
juce::String addressWithoutUserInfo(const juce::String& address);
