#include "QloMusicalKey.h"

#include <cstring>

namespace
{
void logOddKey(const juce::String& text)
{
    juce::Logger::writeToLog("Ignoring odd key information: " + text);
}

int letterValue(juce::juce_wchar letter)
{
    switch (juce::CharacterFunctions::toUpperCase(letter))
    {
        case 'C':
            return 1;
        case 'D':
            return 3;
        case 'E':
            return 5;
        case 'F':
            return 6;
        case 'G':
            return 8;
        case 'A':
            return 10;
        case 'B':
            return 12;
        default:
            return 0;
    }
}
} // namespace

void QloMusicalKey::parse(const juce::String& keyText)
{
    text = keyText;
    pitchClass = 0;
    minor = false;

    if (text.isEmpty())
        return;

    auto rest = text;
    for (const char* suffix : {"minor", "min", "m"})
    {
        if (rest.endsWithIgnoreCase(suffix))
        {
            minor = true;
            rest = rest.dropLastCharacters(static_cast<int>(std::strlen(suffix)));
            break;
        }
    }

    if (rest.length() > 2)
    {
        logOddKey(text);
        minor = false;
        return;
    }

    int accidental = 0;
    if (rest.length() == 2)
    {
        const auto mark = rest[1];
        if (mark == '#')
            accidental = 1;
        else if (mark == 'b') // an upper-case B is a note, not a flat
            accidental = -1;
        // Any other second character is ignored: "Dx" and "DB" read as D.
        if (accidental != 0)
            rest = rest.dropLastCharacters(1);
    }

    const int base = rest.isEmpty() ? 0 : letterValue(rest[0]);
    if (base == 0)
    {
        logOddKey(text);
        minor = false; // no key is never minor
        return;
    }

    // No wrapping: "B#" is 13 (names and transposes like C) and "Cb" is 0, which counts as no key.
    pitchClass = base + accidental;
    if (pitchClass == 0)
        minor = false;
}

juce::String pitchClassName(juce::int32 pitchClass)
{
    static const char* const names[] = {"B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#"};
    const auto remainder = pitchClass % 12; // truncating: follows the sign of pitchClass
    if (remainder < 0)
        return {};
    return names[remainder];
}
