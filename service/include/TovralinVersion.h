#pragma once

#include <juce_core/juce_core.h>

/** 0 when a is older than b, 1 when equal, 2 when newer. A version is dot-separated numbers
    (of any length) starting with a digit, optionally followed by a suffix starting with "-"
    (a pre-release, older than its release) or "+". Anything else is not a version and gives
    0 (neither newer nor equal). */
int compareVersions(const juce::String& a, const juce::String& b);
