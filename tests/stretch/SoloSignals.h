// Monophonic test voices for the pitch tracker and the PSOLA-only modes, made here so that each
// sample's true fundamental is known.
#pragma once

#include "StretchSignals.h"

#include <cmath>
#include <random>
#include <vector>

struct Voice
{
    std::vector<float> samples;
    std::vector<float> f0; // true fundamental per sample, 0 where unvoiced
};

// Harmonics 1..6 (amplitude 1/k) of a fundamental that glides exponentially from `from` to `to`
// Hz over the whole length.
inline Voice makeGlide(double rate, double seconds, double from, double to, double amplitude = 0.3)
{
    Voice v;
    const int frames = static_cast<int>(rate * seconds);
    v.samples.resize(static_cast<size_t>(frames));
    v.f0.resize(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double f = from * std::pow(to / from, static_cast<double>(i) / frames);
        double s = 0.0;
        for (int k = 1; k <= 6; ++k)
            if (k * f < rate * 0.45)
                s += std::sin(k * phase) / k;
        v.samples[static_cast<size_t>(i)] = static_cast<float>(amplitude * s);
        v.f0[static_cast<size_t>(i)] = static_cast<float>(f);
        phase += 2.0 * kTestPi * f / rate;
        if (phase > 2.0 * kTestPi)
            phase -= 2.0 * kTestPi;
    }
    return v;
}

// Source-filter vowel: a band-limited pulse train (sum of harmonics with a -12 dB/octave
// glottal tilt) at `f0` Hz with a 5.5 Hz vibrato of +-`vibratoCents`, through three formant
// resonators (an /a/-like 700, 1220 and 2600 Hz). With `unvoicedGaps`, the middle fifth of every
// second of signal is breathy noise instead (f0 0 there).
inline Voice makeVowel(double rate, double seconds, double f0, double vibratoCents, bool unvoicedGaps,
                       unsigned seed = 7)
{
    Voice v;
    const int frames = static_cast<int>(rate * seconds);
    v.samples.assign(static_cast<size_t>(frames), 0.0f);
    v.f0.assign(static_cast<size_t>(frames), 0.0f);
    std::vector<double> source(static_cast<size_t>(frames));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double f = f0 * std::pow(2.0, vibratoCents / 1200.0 * std::sin(2.0 * kTestPi * 5.5 * t));
        const double inSecond = std::fmod(t, 1.0);
        const bool gap = unvoicedGaps && inSecond >= 0.4 && inSecond < 0.6;
        double s = 0.0;
        if (gap)
            s = 0.15 * noise(rng);
        else
        {
            for (int k = 1; k * f < rate * 0.45 && k <= 40; ++k)
                s += std::sin(k * phase) / (k * k);
            v.f0[static_cast<size_t>(i)] = static_cast<float>(f);
        }
        source[static_cast<size_t>(i)] = s;
        phase += 2.0 * kTestPi * f / rate;
        if (phase > 2.0 * kTestPi)
            phase -= 2.0 * kTestPi;
    }
    // Formants: two-pole resonators in parallel, normalised at their centre.
    const double formants[3][3] = {{700.0, 110.0, 1.0}, {1220.0, 120.0, 0.5}, {2600.0, 160.0, 0.25}};
    std::vector<double> out(static_cast<size_t>(frames), 0.0);
    for (const auto& fm : formants)
    {
        const double r = std::exp(-kTestPi * fm[1] / rate);
        const double a1 = -2.0 * r * std::cos(2.0 * kTestPi * fm[0] / rate), a2 = r * r;
        const double gain = (1.0 - r) * fm[2] * 4.0;
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double y = gain * source[static_cast<size_t>(i)] - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            out[static_cast<size_t>(i)] += y;
        }
    }
    double peak = 0.0;
    for (double x : out)
        peak = std::max(peak, std::fabs(x));
    for (int i = 0; i < frames; ++i)
        v.samples[static_cast<size_t>(i)] = static_cast<float>(0.5 * out[static_cast<size_t>(i)] / peak);
    return v;
}

// A low hum whose pitch wanders between 13 and 23 Hz (a slow sine of 0.3 Hz moves it) under a
// quieter 380 Hz tone, made block by block so that a stream can run for minutes without a
// buffer of its length. The short 380 Hz period makes the tracked analysis place many marks.
class WanderingHum
{
public:
    explicit WanderingHum(double rate) : m_rate(rate) {}

    void fill(float* out, int frames)
    {
        for (int i = 0; i < frames; ++i, ++m_frame)
        {
            const double t = static_cast<double>(m_frame) / m_rate;
            const double hum = 18.0 + 5.0 * std::sin(2.0 * kTestPi * 0.3 * t);
            out[i] = static_cast<float>(0.5 * std::sin(m_humPhase) + 0.15 * std::sin(m_tonePhase));
            m_humPhase = std::fmod(m_humPhase + 2.0 * kTestPi * hum / m_rate, 2.0 * kTestPi);
            m_tonePhase = std::fmod(m_tonePhase + 2.0 * kTestPi * 380.0 / m_rate, 2.0 * kTestPi);
        }
    }

private:
    double m_rate;
    long long m_frame = 0;
    double m_humPhase = 0.0;
    double m_tonePhase = 0.0;
};
