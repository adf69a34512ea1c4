#include "TovralinVersion.h"

int compareVersions(const juce::String& a, const juce::String& b)
{
    // A version is dot-separated numbers, optionally followed by a "-" or "+" suffix
    // (a pre-release sorts before its release). Anything else is not a version: it is neither
    // newer nor equal.
    struct Parsed
    {
        bool ok = false;
        juce::StringArray parts;
        bool preRelease = false;
    };
    auto parse = [](const juce::String& text)
    {
        Parsed p;
        const auto numeric = text.initialSectionContainingOnly("0123456789.");
        const auto suffix = text.substring(numeric.length());
        if (numeric.isEmpty() || !juce::CharacterFunctions::isDigit(numeric[0]) ||
            numeric.endsWithChar('.') || numeric.contains(".."))
            return p;
        if (suffix.isNotEmpty() && !(suffix.startsWithChar('-') || suffix.startsWithChar('+')))
            return p;
        p.parts = juce::StringArray::fromTokens(numeric, ".", "");
        p.preRelease = suffix.startsWithChar('-');
        p.ok = true;
        return p;
    };

    const auto x = parse(a), y = parse(b);
    if (!x.ok || !y.ok)
        return 0;
    // Parts compare as numbers of any length (no 64-bit limit): fewer digits is smaller.
    auto compareParts = [](juce::String p, juce::String q)
    {
        p = p.trimCharactersAtStart("0");
        q = q.trimCharactersAtStart("0");
        if (p.length() != q.length())
            return p.length() < q.length() ? -1 : 1;
        return p.compare(q) < 0 ? -1 : (p.compare(q) > 0 ? 1 : 0);
    };
    for (int i = 0; i < juce::jmax(x.parts.size(), y.parts.size()); ++i)
    {
        const auto order = compareParts(x.parts[i], y.parts[i]);
        if (order < 0)
            return 0;
        if (order > 0)
            return 2;
    }
    if (x.preRelease != y.preRelease)
        return x.preRelease ? 0 : 2;
    return 1;
}
