#pragma once
// A level follower for the meters: a normalised mean square with half-life ballistics and a
// held maximum. Plain arithmetic, safe on the audio thread.
#include <algorithm>
#include <cmath>

namespace brak
{
struct LevelMeter
{
    float meanSquare = 0.0f;
    float coefficient = -1.0f;
    float normaliser = -1.0f;
    float heldLevel = 0.0f;

    /** Sets the half-life; the current normalised level is kept. */
    void setHalfLifeMs(float ms, float sampleRate)
    {
        if (normaliser > 0.0f)
            meanSquare /= normaliser;
        coefficient = std::pow(0.5f, 1.0f / (ms * 0.001f * sampleRate));
        normaliser = static_cast<float>(1.0 / (1.0 / static_cast<double>(coefficient) - 1.0));
        meanSquare *= normaliser;
    }

    /** Adds one sample and returns the level (mean square, normalised). */
    float addSample(float x)
    {
        meanSquare = (x * x + meanSquare) * coefficient;
        const float level = meanSquare / normaliser;
        heldLevel = std::max(heldLevel, level);
        return level;
    }

    /** The held level in dB of power/2 (floor -50), clearing the hold. */
    float takeHeldLevelDb()
    {
        const float h = heldLevel;
        heldLevel = 0.0f;
        if (h > 0.0f)
            return std::max(20.0f * std::log10(h), -100.0f) * 0.5f;
        return -50.0f;
    }
};
} // namespace brak
