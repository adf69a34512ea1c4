/*
 * Checks QloMusicalKey::fromText against a plain re-statement of the key rules. The first 64 input
 * bytes become text, and the parser runs with a silent logger swapped in so nothing is logged.
 * Pitch class, minor flag and the kept text must all match the reference, or the check fails.
 * pitchClassName is then called on the parsed pitch class.
 */
#include "FuzzTargets.h"
#include "QloMusicalKey.h"
#include "QloSafeText.h"

namespace
{
struct Key
{
    int pitchClass = 0;
    bool minor = false;
};

// Returns 1 to 12 for the seven letters and 0 for anything else, so a pitch class of 0 means no
// key.
int letterValue(juce::juce_wchar c)
{
    switch (c)
    {
        case 'C':
        case 'c':
            return 1;
        case 'D':
        case 'd':
            return 3;
        case 'E':
        case 'e':
            return 5;
        case 'F':
        case 'f':
            return 6;
        case 'G':
        case 'g':
            return 8;
        case 'A':
        case 'a':
            return 10;
        case 'B':
        case 'b':
            return 12;
        default:
            return 0;
    }
}

// The documented rules, written out plainly.
Key reference(const juce::String& text)
{
    Key key;
    auto rest = text;
    // At most one suffix is removed, and case is ignored, so "AM" reads as A minor and "Aminor"
    // leaves "A".
    for (const char* suffix : {"minor", "min", "m"})
        if (rest.endsWithIgnoreCase(suffix))
        {
            key.minor = true;
            rest = rest.dropLastCharacters((int)strlen(suffix));
            break;
        }
    // After the suffix, only one or two characters can name a key; anything else gives the default
    // Key, with pitch class 0 and major.
    if (rest.isEmpty() || rest.length() > 2)
        return {};
    key.pitchClass = letterValue(rest[0]);
    if (rest.length() == 2)
    {
        // A second character other than '#' or 'b' changes nothing, so "Ax" reads as A (10); "Db"
        // gives 3 - 1 = 2.
        if (rest[1] == '#')
            ++key.pitchClass;
        else if (rest[1] == 'b')
            --key.pitchClass;
    }
    // "Cb" gives 1 - 1 = 0 and is rejected, as is any first character that is not a letter.
    if (key.pitchClass <= 0 || letterValue(rest[0]) == 0)
        return {};
    return key;
}
} // namespace

int tls::fuzz::musicalKey(const uint8_t* data, size_t size)
{
    const auto text =
        stringFromUntrustedBytes(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
    juce::Logger* previous = juce::Logger::getCurrentLogger();
    struct Quiet : juce::Logger
    {
        void logMessage(const juce::String&) override {}
    } quiet;
    juce::Logger::setCurrentLogger(&quiet);
    const auto key = QloMusicalKey::fromText(text);
    juce::Logger::setCurrentLogger(previous);

    const auto expected = reference(text);
    // The parsed key must also keep the input text unchanged.
    if (key.pitchClass != expected.pitchClass || key.minor != expected.minor || key.text != text)
        fuzzFailure("QloMusicalKey::parse differs from the documented rules");
    pitchClassName(key.pitchClass);
    return 0;
}
