#pragma once
// Musical keys as the matching service writes them ("F#m", "Bbmin", "A").
#include <juce_core/juce_core.h>

struct QloMusicalKey
{
    /** The key text exactly as received. */
    juce::String text;
    /** 1 C, 2 C#/Db, ... 12 B (13 for B#); 0 when the text is no key. */
    juce::int32 pitchClass = 0;
    bool minor = false;

    /** Replaces the whole key from a key text: a letter A to G (any case), then optionally "#"
        or a lower-case "b", then optionally "m", "min" or "minor" (any case); any other second
        character is ignored ("Dx" is D). Accidentals do not wrap: "B#" is 13 and "Cb" is 0 (no
        key). Text that starts with no note letter, or keeps more than two characters once the
        minor suffix is cut, is no key and writes "Ignoring odd key information: <text>" to the
        log; an empty text is silently no key. No key (pitch class 0) is never minor. */
    void parse(const juce::String& keyText);

    static QloMusicalKey fromText(const juce::String& keyText)
    {
        QloMusicalKey key;
        key.parse(keyText);
        return key;
    }

    bool operator==(const QloMusicalKey& other) const
    {
        return text == other.text && pitchClass == other.pitchClass && minor == other.minor;
    }
};

/** The sharp note name of a pitch class, taken modulo 12 ("B" for 0 and 12, "C" for 13); the
    empty text for a negative pitch class. */
juce::String pitchClassName(juce::int32 pitchClass);

/** The key that favourites and drag-history pages are transposed towards: the reference key of
    the last published page of matches. */
struct UserKey
{
    /** A page has been published since the plug-in started. */
    bool set = false;
    QloMusicalKey key;
    /** That page's recording was tonal enough for key-relative transposition. */
    bool tuned = false;
};
