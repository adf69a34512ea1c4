/*
 * Checks compareVersions against a reference written from the rules in the comment below. The
 * input is split at its first newline into two texts, each made valid UTF-8 and turned into a
 * juce::String. The reference parses both, compares the numeric parts by value, and then ranks a
 * '-' suffix below none. It returns 0, 1 or 2 for less, equal or greater, and gives 0 when either
 * side cannot be parsed.
 */
#include "FuzzTargets.h"
#include "QloSafeText.h"
#include "TovralinVersion.h"

#include <string>
#include <vector>

namespace
{
// A version is dot-separated digit runs (starting with a digit), optionally followed by a
// suffix starting with '-' (a pre-release) or '+'. Numbers of any length.
struct Version
{
    bool ok = false;
    std::vector<std::string> parts;
    bool preRelease = false;
};

Version parse(const std::string& text)
{
    Version v;
    size_t end = 0;
    // The numeric part is the leading run of digits and dots; everything after it is the suffix.
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    const auto numeric = text.substr(0, end);
    const auto suffix = text.substr(end);
    // Rejects an empty numeric part, a leading or trailing dot, and an empty part between two
    // dots.
    if (numeric.empty() || numeric[0] == '.' || numeric.back() == '.' ||
        numeric.find("..") != std::string::npos)
        return v;
    if (!suffix.empty() && suffix[0] != '-' && suffix[0] != '+')
        return v;
    size_t start = 0;
    for (size_t i = 0; i <= numeric.size(); ++i)
        if (i == numeric.size() || numeric[i] == '.')
        {
            auto part = numeric.substr(start, i - start);
            // Strips leading zeros, so an all-zero part becomes empty. "007" becomes "7", and "0"
            // and "00" both become "".
            part.erase(0, part.find_first_not_of('0') == std::string::npos ? part.size()
                                                                           : part.find_first_not_of('0'));
            v.parts.push_back(part);
            start = i + 1;
        }
    v.preRelease = !suffix.empty() && suffix[0] == '-';
    v.ok = true;
    return v;
}

// With no leading zeros, the shorter digit string is the smaller number, and equal lengths compare
// as text; this stays correct at any length with no overflow.
int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int reference(const std::string& a, const std::string& b)
{
    const auto x = parse(a), y = parse(b);
    if (!x.ok || !y.ok)
        return 0;
    // A missing part counts as "", the same as 0, so "1" equals "1.0" and "1.2" is less than
    // "1.10".
    for (size_t i = 0; i < std::max(x.parts.size(), y.parts.size()); ++i)
    {
        const auto order =
            compareNumbers(i < x.parts.size() ? x.parts[i] : "", i < y.parts.size() ? y.parts[i] : "");
        if (order != 0)
            return order < 0 ? 0 : 2;
    }
    // When the numbers are equal, "1.0-rc" is less than "1.0"; two '-' suffixes, or two '+'
    // suffixes, compare equal.
    if (x.preRelease != y.preRelease)
        return x.preRelease ? 0 : 2;
    return 1;
}
} // namespace

int tls::fuzz::versionCompare(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    // With no newline, the whole input is the first version and the second is empty, which the
    // reference rejects.
    const auto a = toValidUtf8(input.data(), cut == std::string::npos ? input.size() : cut);
    const auto b = cut == std::string::npos ? std::string()
                                            : toValidUtf8(input.data() + cut + 1, input.size() - cut - 1);
    // The reference reads the text up to a NUL as the juce::String does.
    const auto aText = juce::String::fromUTF8(a.data(), (int)a.size());
    const auto bText = juce::String::fromUTF8(b.data(), (int)b.size());
    const int got = compareVersions(aText, bText);
    if (got != reference(aText.toStdString(), bText.toStdString()))
        fuzzFailure("compareVersions differs from the reference");
    return 0;
}
