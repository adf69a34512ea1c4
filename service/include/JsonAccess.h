#pragma once

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>

/** Lenient member readers shared by the answer parsers. None of them throws or inserts.
    "Absent" covers a value that is not an object. Wrong types log one line and give the
    documented fallback. The value is read in place, never copied. */
juce::int32 jsonGetInt(const nlohmann::json& value, const char* name);     // absent 0, rejected -1
double jsonGetDouble(const nlohmann::json& value, const char* name);       // absent / rejected 0.0
bool jsonGetTuned(const nlohmann::json& value);                            // "Tuned"; absent true
bool jsonGetBool(const nlohmann::json& value, const char* name);           // absent / rejected false
juce::String jsonGetString(const nlohmann::json& value, const char* name); // absent / rejected empty
juce::String jsonGetStringEither(const nlohmann::json& value, const char* first, const char* second);
