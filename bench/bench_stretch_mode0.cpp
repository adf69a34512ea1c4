// Modes 0, 3 and 4 of the time-stretch engine beside Rubber Band (R3 "finer" and R2 "faster")
// and SoundTouch, all on the same deterministic material in one run. The peers are benchmark-only
// dependencies. Printed per engine and factor pair: real-time factor on one thread (seconds of
// audio per CPU second), output length error, pitch error of a shifted pure sine, SNR of a
// stretched sine against the ideal one, spectral error of a stretched harmonic tone, click
// pre-echo and worst onset-timing error; then the speed ratios against the peers (and of each of
// our modes against the fastest peer). Then mode 0's speed over R3 per factor pair from
// interleaved runs (--ratio-runs=N, default 5; 0 skips it). The timed cases are also registered
// with Google Benchmark.
#include "CWarpProV3If.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Counts only the calling thread's CPU time, so time other threads or processes take on the
// machine is not counted; every measured engine runs on this one thread.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// ---- material ---------------------------------------------------------------------------

// 8 s stereo loop at 120 bpm: kick on the beats, hi-hat on the eighths, a chord of harmonic
// tones, a bass line and a noise floor at -96 dBFS.
Signal makeLoop()
{
    // 8 s at 44.1 kHz is 352800 frames per channel.
    const int frames = static_cast<int>(8 * kRate);
    Signal s(2, std::vector<float>(frames, 0.0f));
    // A fixed seed makes the material the same on every run and for every engine.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // A quarter second, 11025 frames, is one eighth note at 120 bpm; an event starts on every
    // eighth.
    const int eighth = static_cast<int>(kRate * 0.25);
    for (int e = 0; e * eighth < frames; ++e)
    {
        const int start = e * eighth;
        // Each event lasts up to 6000 frames and is cut off at the end of the loop.
        for (int i = 0; i < 6000 && start + i < frames; ++i)
        {
            const double t = i / kRate;
            float v = 0.0f;
            // Even eighths fall on the beats. The phase term gives an instantaneous frequency of
            // 45 + 60·exp(-t/0.03) Hz, falling from 105 Hz towards 45 Hz, and the first 40 frames
            // add decaying noise as the click.
            if (e % 2 == 0) // kick: falling sine with a click
                v += static_cast<float>(
                         0.6 * std::exp(-t / 0.08) *
                         std::sin(2 * kPi * (45.0 * t + 60.0 * 0.03 * (1 - std::exp(-t / 0.03))))) +
                     (i < 40 ? 0.3f * std::exp(-i / 8.0f) * u(rng) : 0.0f);
            if (i < 3000)
                v += 0.25f * std::exp(-i / 400.0f) * u(rng); // hi-hat
            // Events are added rather than written, and the right channel gets 0.9 of the left, so
            // the two channels differ.
            s[0][start + i] += v;
            s[1][start + i] += 0.9f * v;
        }
    }
    const double chord[3] = {261.63, 329.63, 392.0};
    const double bass[4] = {65.41, 87.31, 98.0, 82.41};
    std::normal_distribution<double> floorNoise(0.0, 1.0);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        double c = 0.0;
        // Each chord note carries six harmonics at amplitude 0.02/h with a phase offset of h
        // radians.
        for (double f : chord)
            for (int h = 1; h <= 6; ++h)
                c += 0.02 / h * std::sin(2 * kPi * f * h * t + h);
        // The bass note index advances every 2 s (88200 frames) and wraps through the four notes.
        const double b = 0.12 * std::sin(2 * kPi * bass[(i / (2 * static_cast<int>(kRate))) % 4] * t);
        // 10^(-96/20) ≈ 1.6e-5 scales unit Gaussian noise down to the -96 dBFS floor.
        const double n = std::pow(10.0, -96.0 / 20.0) * floorNoise(rng);
        s[0][i] += static_cast<float>(c + b + n);
        // The chord is quieter on the right, while the bass and the noise are the same on both
        // channels.
        s[1][i] += static_cast<float>(0.8 * c + b + n);
    }
    return s;
}

// Both channels get the same samples, so the measurements read only channel 0.
Signal makeSine(int frames, double f, double amplitude = 0.5)
{
    Signal s(2, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
        s[0][i] = s[1][i] = static_cast<float>(amplitude * std::sin(2 * kPi * f * i / kRate));
    return s;
}

Signal makeHarmonicTone(int frames, double f0)
{
    Signal s(2, std::vector<float>(frames));
    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        // Ten harmonics at amplitude 0.3/h with phase 0.5·h; with f0 at 220 Hz the top harmonic is
        // at 2200 Hz.
        for (int h = 1; h <= 10; ++h)
            v += 0.3 / h * std::sin(2 * kPi * f0 * h * i / kRate + 0.5 * h);
        s[0][i] = s[1][i] = static_cast<float>(v);
    }
    return s;
}

Signal makeClicks(int frames, int spacing)
{
    Signal s(2, std::vector<float>(frames, 0.0f));
    // Clicks sit on every multiple of spacing and stop half a spacing before the end, leaving room
    // for each 64-frame decaying cosine and some silence after it; 132300 frames with spacing
    // 22050 give five clicks, at 22050 through 110250.
    for (int at = spacing; at < frames - spacing / 2; at += spacing)
        for (int i = 0; i < 64; ++i)
            s[0][at + i] = s[1][at + i] = static_cast<float>(0.8 * std::exp(-i / 10.0) * std::cos(0.7 * i));
    return s;
}

// ---- engines ----------------------------------------------------------------------------

struct Result
{
    Signal out;
    double pitch = 1.0; // the pitch the engine says it applied
    // Stays false when the engine cannot be created or configured; measure checks it only for the
    // loop run and then marks the whole row as failed.
    bool ok = false;
};

using Engine = std::function<Result(const Signal&, double stretch, double pitch)>;

// Ours, driven as the plug-in's stretch driver does: 1024-frame blocks, factors set once before
// the first block with pitch quantisation, then drain to the stretched length.
Result runOurs(const Signal& in, double stretch, double pitch, int mode)
{
    Result r;
    const int channels = static_cast<int>(in.size());
    const long long length = static_cast<long long>(in[0].size());
    // Expected output length: 352800 frames at stretch 1.25 give 441000.
    const long long target = static_cast<long long>(std::ceil(length * stretch));
    CWarpProV3If* engine = nullptr;
    if (CWarpProV3If::CreateInstance(&engine, 1024, channels, static_cast<float>(kRate), mode, 0.1f) != 0)
        return r;
    float p = static_cast<float>(pitch);
    // r.pitch keeps whatever p holds after this call, so with quantisation on, the measurements
    // compare against the pitch that was applied and not the one asked for.
    if (engine->SetStretchPitchQFactor(static_cast<float>(stretch), p, true) != 0)
    {
        CWarpProV3If::DestroyInstance(engine);
        return r;
    }
    r.pitch = p;
    // The buffer holds whole 1024-frame blocks up to the target plus one spare block, because each
    // ProcessBlock writes 1024 frames and the last one can overrun: 441000 rounds up to 441344, so
    // each vector gets 442368 frames.
    const long long capacity = (target + 1023) / 1024 * 1024;
    r.out.assign(channels, std::vector<float>(static_cast<size_t>(capacity) + 1024));
    std::vector<std::vector<float>> pad(channels);
    std::vector<float*> ip(channels), op(channels);
    long long consumed = 0, produced = 0;
    // The do-while runs at least one block even on empty input, and it stops once every input
    // frame has been fed.
    do
    {
        // The engine decides how many input frames it needs for its next 1024 output frames, and
        // the count varies with the stretch.
        const int need = engine->InputFramesForNextBlock();
        const long long take = std::max(0LL, std::min<long long>(need, length - consumed));
        for (int c = 0; c < channels; ++c)
        {
            // Near the end fewer frames remain than the engine asked for; they are copied into a
            // zero-filled buffer of need + 1 frames, so the engine still reads need frames, with
            // the missing ones as silence.
            if (take < need)
            {
                pad[c].assign(static_cast<size_t>(need) + 1, 0.0f);
                std::copy(in[c].begin() + consumed, in[c].begin() + consumed + take, pad[c].begin());
                ip[c] = pad[c].data();
            }
            else
                ip[c] = const_cast<float*>(in[c].data() + consumed);
            op[c] = r.out[c].data() + produced;
        }
        engine->ProcessBlock(ip.data(), need, op.data());
        consumed += take;
        produced += 1024;
    } while (consumed < length);
    // Once the input is used up, DrainOutput is asked for what the engine still holds until the
    // target length is reached; a count of zero or less ends this early, and the shorter output
    // then shows as length error.
    while (produced < target)
    {
        for (int c = 0; c < channels; ++c)
            op[c] = r.out[c].data() + produced;
        const int n = engine->DrainOutput(op.data());
        if (n <= 0)
            break;
        produced += n;
    }
    CWarpProV3If::DestroyInstance(engine);
    // Output is cut to the target, which drops the overrun of the last block; if draining ended
    // short, the produced length is kept.
    for (auto& ch : r.out)
        ch.resize(static_cast<size_t>(std::min(produced, target)));
    r.ok = true;
    return r;
}

Result runRubberBand(const Signal& in, double stretch, double pitch, bool finer)
{
    using RubberBand::RubberBandStretcher;
    Result r;
    const int channels = static_cast<int>(in.size());
    const size_t length = in[0].size();
    // Offline mode with threading turned off keeps the peer from starting extra threads; stretch
    // and pitch are passed to the constructor as fixed ratios.
    RubberBandStretcher rb(
        static_cast<size_t>(kRate), channels,
        RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionThreadingNever |
            (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster),
        stretch, pitch);
    const size_t block = 4096;
    std::vector<const float*> ip(channels);
    // Offline mode needs the whole input studied before processing; the last study call sets the
    // final flag so the stretcher knows the input is complete.
    for (size_t at = 0; at < length; at += block)
    {
        const size_t n = std::min(block, length - at);
        for (int c = 0; c < channels; ++c)
            ip[c] = in[c].data() + at;
        rb.study(ip.data(), n, at + n >= length);
    }
    r.out.assign(channels, {});
    std::vector<std::vector<float>> buf(channels, std::vector<float>(block * 4));
    std::vector<float*> op(channels);
    for (int c = 0; c < channels; ++c)
        op[c] = buf[c].data();
    // Repeats while output is available, retrieving at most four blocks at a time into buf and
    // appending them to the result.
    auto drain = [&]()
    {
        for (int avail; (avail = rb.available()) > 0;)
        {
            const size_t got = rb.retrieve(op.data(), std::min<size_t>(avail, block * 4));
            for (int c = 0; c < channels; ++c)
                r.out[c].insert(r.out[c].end(), buf[c].begin(), buf[c].begin() + got);
        }
    };
    for (size_t at = 0; at < length; at += block)
    {
        const size_t n = std::min(block, length - at);
        for (int c = 0; c < channels; ++c)
            ip[c] = in[c].data() + at;
        // The final flag on the last block makes the stretcher flush its tail, which the last
        // drain collects.
        rb.process(ip.data(), n, at + n >= length);
        drain();
    }
    drain();
    r.pitch = pitch;
    r.ok = true;
    return r;
}

Result runSoundTouch(const Signal& in, double stretch, double pitch)
{
    Result r;
    const int channels = static_cast<int>(in.size());
    const size_t length = in[0].size();
    soundtouch::SoundTouch st;
    st.setSampleRate(static_cast<unsigned>(kRate));
    st.setChannels(static_cast<unsigned>(channels));
    // Tempo is the inverse of the stretch: stretch 0.8 gives tempo 1.25.
    st.setTempo(1.0 / stretch);
    st.setPitch(pitch);
    const size_t block = 4096;
    std::vector<float> inter(block * channels), outInter(block * 4 * channels);
    std::vector<float> all;
    auto receive = [&]()
    {
        for (unsigned got; (got = st.receiveSamples(outInter.data(), static_cast<unsigned>(block * 4))) > 0;)
            all.insert(all.end(), outInter.begin(), outInter.begin() + got * channels);
    };
    for (size_t at = 0; at < length; at += block)
    {
        const size_t n = std::min(block, length - at);
        // SoundTouch takes interleaved frames, so channel c of frame i goes to index i·channels +
        // c.
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                inter[i * channels + c] = in[c][at + i];
        st.putSamples(inter.data(), static_cast<unsigned>(n));
        receive();
    }
    // flush pushes out what SoundTouch still holds, so the receive after it collects the tail.
    st.flush();
    receive();
    // SoundTouch lines its output up with the input itself; what it returns after the flush is
    // its whole output.
    const size_t frames = all.size() / channels;
    r.out.assign(channels, std::vector<float>(frames));
    // Splits the collected interleaved output back into one vector per channel.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            r.out[c][i] = all[i * channels + c];
    r.pitch = pitch;
    r.ok = true;
    return r;
}

// ---- measurements -----------------------------------------------------------------------

double zeroCrossingFrequency(const std::vector<float>& x, size_t from, size_t to)
{
    // cycles starts at -1, so it counts the whole periods between the first and last upward zero
    // crossing rather than the crossings themselves.
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation places the crossing between the two samples: with -0.2 followed
            // by 0.6 it lands 0.25 past i - 1.
            const double t = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++cycles;
        }
    // Frequency is periods divided by the span from the first to the last crossing in seconds;
    // with fewer than two crossings the result is 0.
    return cycles < 1 ? 0.0 : cycles * kRate / (last - first);
}

// SNR against the best-fitting sine of the expected frequency (amplitude and phase free).
double sineSnr(const std::vector<float>& y, size_t from, size_t to, double f)
{
    // Least-squares fit of a·cos + b·sin: these sums form the two-by-two normal equations, which
    // are solved by Cramer's rule below.
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double c = std::cos(2 * kPi * f * i / kRate), s = std::sin(2 * kPi * f * i / kRate);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[i] * c;
        ys += y[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double fit = a * std::cos(2 * kPi * f * i / kRate) + b * std::sin(2 * kPi * f * i / kRate);
        signal += fit * fit;
        // Noise is whatever the fitted sine leaves over, so a change in amplitude or phase costs
        // nothing, while frequency drift, distortion and added sound all count.
        noise += (y[i] - fit) * (y[i] - fit);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

// Welch-averaged magnitude spectrum (4096-point Hann frames, half overlap) by a plain DFT of
// the bins up to `bins`.
std::vector<double> averageSpectrum(const std::vector<float>& y, size_t from, size_t to, int bins)
{
    const int N = 4096;
    std::vector<double> mag(bins, 0.0);
    int frames = 0;
    // Twiddle factors are tabulated once, and index (i·k) mod N picks e^(-2πi·ik/N) without
    // calling trig functions for every term.
    std::vector<std::complex<double>> twiddle(N);
    for (int i = 0; i < N; ++i)
        twiddle[i] = std::polar(1.0, -2 * kPi * i / N);
    // Frames step by half their length, and only whole frames inside [from, to) count; if the
    // range is shorter than 4096, frames stays 0 and the result is all zeros.
    for (size_t at = from; at + N <= to; at += N / 2, ++frames)
        for (int k = 0; k < bins; ++k)
        {
            std::complex<double> sum = 0;
            // Each sample is weighted by the Hann window 0.5 - 0.5·cos(2πi/N) before it enters the
            // DFT sum.
            for (int i = 0; i < N; ++i)
                sum += (0.5 - 0.5 * std::cos(2 * kPi * i / N)) * y[at + i] *
                       twiddle[(static_cast<long long>(i) * k) % N];
            mag[k] += std::abs(sum);
        }
    for (double& m : mag)
        m /= std::max(frames, 1);
    return mag;
}

double spectralError(const std::vector<float>& y, const std::vector<float>& ideal, size_t from, size_t to)
{
    // 512 bins of 44100/4096 ≈ 10.77 Hz reach about 5512 Hz; the tone's tenth harmonic at 220 Hz
    // raised six semitones lies near 3111 Hz.
    const int bins = 4096 / 2 * 1 / 4; // up to 5.5 kHz, which holds every harmonic asked for
    // The ideal tone is read from its start over the same length as the output window, because it
    // is generated already at the applied pitch.
    const std::vector<double> a = averageSpectrum(y, from, to, bins),
                              b = averageSpectrum(ideal, 0, to - from, bins);
    double err = 0, ref = 0;
    for (int k = 0; k < bins; ++k)
    {
        err += (a[k] - b[k]) * (a[k] - b[k]);
        ref += b[k] * b[k];
    }
    // Error energy relative to the ideal spectrum's energy, in dB; lower means closer.
    return 10 * std::log10(std::max(err, 1e-30) / ref);
}

double energy(const std::vector<float>& y, long long from, long long to)
{
    double e = 0;
    // The start is clamped at 0 and the end at the signal length, so windows that run past either
    // edge sum only the frames that exist.
    for (long long i = std::max(0LL, from); i < to && i < static_cast<long long>(y.size()); ++i)
        e += static_cast<double>(y[i]) * y[i];
    return e;
}

// Onset: the first frame at which the 1 ms energy of the first difference (the attack, not the
// slow body of a kick, whose half cycles would move a level threshold by many milliseconds)
// reaches half its largest value in [from, to).
double onsetOf(const std::vector<float>& y, long long from, long long to)
{
    // 44 frames is about 1 ms at 44.1 kHz; the window spans i - 22 to i + 22.
    const int w = 44;
    std::vector<double> env;
    double peak = 0;
    for (long long i = from; i < to; ++i)
    {
        double e = 0.0;
        // j starts no lower than 1, so y[j - 1] stays in range.
        for (long long j = std::max(1LL, i - w / 2); j < i + w / 2 && j < static_cast<long long>(y.size());
             ++j)
            e += static_cast<double>(y[j] - y[j - 1]) * (y[j] - y[j - 1]);
        env.push_back(e);
        peak = std::max(peak, e);
    }
    // Returns the first frame whose envelope reaches half the peak, or -1 when the range is empty.
    for (size_t i = 0; i < env.size(); ++i)
        if (env[i] >= 0.5 * peak)
            return static_cast<double>(from + static_cast<long long>(i));
    return -1.0;
}

struct Row
{
    double rtf = 0, lengthError = 0, pitchCents = 0, snr = 0, spectral = 0, preEcho = -200, onsetMs = 0;
    double quantisationCents = 0;
    int lostClicks = 0;
    bool ok = true;
};

Row measure(const Engine& engine, const Signal& loop, double stretch, double semis)
{
    Row row;
    // Converts semitones to a ratio: +3 gives 2^(3/12) ≈ 1.189.
    const double pitch = std::pow(2.0, semis / 12.0);
    // Speed: best of two runs over the whole loop.
    double best = 1e30;
    Result loopOut;
    // Two full runs, keeping the shorter thread time; the output kept is the one from the second
    // run.
    for (int run = 0; run < 2; ++run)
    {
        const double t0 = threadSeconds();
        loopOut = engine(loop, stretch, pitch);
        best = std::min(best, threadSeconds() - t0);
    }
    if (!loopOut.ok)
    {
        row.ok = false;
        return row;
    }
    // Real-time factor is loop seconds over CPU seconds: 8 s processed in 0.1 s gives 80.
    row.rtf = (loop[0].size() / kRate) / best;
    const double target = std::ceil(loop[0].size() * stretch);
    row.lengthError = std::fabs(static_cast<double>(loopOut.out[0].size()) - target);
    // Zero when the engine applied exactly the requested pitch; the peers report the request back,
    // so for them it is always zero.
    row.quantisationCents = 1200 * std::log2(loopOut.pitch / pitch);
    // Onsets of every eighth note of the loop.
    const int eighth = static_cast<int>(kRate * 0.25);
    // Onsets are compared for each eighth from the second one up to the last one that has a full
    // eighth after it; e = 0 is skipped because its window would start before the loop.
    for (int e = 1; (e + 1) * eighth < static_cast<int>(loop[0].size()); ++e)
    {
        // The input window is one eighth wide and centred on the event, and the output window is
        // the same window scaled by the stretch: at 1.25 the eighth e = 2 is searched in [16538,
        // 27562) in the input and in 27562 ± 6890 in the output.
        const double in = onsetOf(loop[0], e * eighth - eighth / 2, e * eighth + eighth / 2);
        const long long centre = static_cast<long long>(e * eighth * stretch),
                        half = static_cast<long long>(eighth * stretch / 2);
        if (centre + half >= static_cast<long long>(loopOut.out[0].size()))
            break;
        const double out = onsetOf(loopOut.out[0], centre - half, centre + half);
        // The input onset times the stretch is where the output onset belongs; the largest miss
        // over all eighths is kept, in milliseconds.
        row.onsetMs = std::max(row.onsetMs, std::fabs(out - in * stretch) / kRate * 1000.0);
    }
    // Pure sine: pitch and SNR against the ideal sine.
    const int frames = static_cast<int>(3 * kRate);
    const Result sine = engine(makeSine(frames, 440.0), stretch, pitch);
    const size_t n = static_cast<size_t>(frames * stretch);
    // Only the middle half of the expected output, [n/4, 3n/4), is measured, away from start-up
    // and tail; a shorter output leaves pitch and SNR at 0.
    if (sine.out[0].size() >= 3 * n / 4)
    {
        const double f = zeroCrossingFrequency(sine.out[0], n / 4, 3 * n / 4);
        // Cents are taken against 440 Hz times the applied pitch, so pitch quantisation does not
        // count as error.
        row.pitchCents = std::fabs(1200 * std::log2(f / (440.0 * sine.pitch)));
        row.snr = sineSnr(sine.out[0], n / 4, 3 * n / 4, 440.0 * sine.pitch);
    }
    // Harmonic tone: averaged spectrum against the ideal tone at the applied pitch.
    const Result tone = engine(makeHarmonicTone(frames, 220.0), stretch, pitch);
    if (tone.out[0].size() >= 3 * n / 4)
    {
        // The ideal tone is generated at the applied pitch; only its first n/2 frames are
        // compared, against output frames n/4 to 3n/4.
        const Signal ideal = makeHarmonicTone(static_cast<int>(n / 2) + 8192, 220.0 * tone.pitch);
        row.spectral = spectralError(tone.out[0], ideal[0], n / 4, n / 4 + n / 2);
    }
    // Clicks over silence: energy in the 20 ms before each click against the 20 ms after.
    const int spacing = static_cast<int>(kRate / 2);
    const Result clicks = engine(makeClicks(frames, spacing), stretch, pitch);
    // 20 ms is 882 frames and 1 ms is 44; the before window stops 1 ms short of the expected click
    // position.
    const long long w = static_cast<long long>(0.02 * kRate), gap = static_cast<long long>(0.001 * kRate);
    for (int at = spacing; at < frames - spacing / 2; at += spacing)
    {
        // Where the click at input frame at should land after stretching.
        const long long c = static_cast<long long>(at * stretch);
        if (c + w >= static_cast<long long>(clicks.out[0].size()))
            break;
        const double before = energy(clicks.out[0], c - w, c - gap), after = energy(clicks.out[0], c, c + w);
        if (after < 1e-6)
        {
            ++row.lostClicks; // nothing where the click belongs: no ratio to take
            continue;
        }
        // Pre-echo is the energy before over the energy after, in dB; the worst click is kept, and
        // -200 remains if no click was measured.
        row.preEcho = std::max(row.preEcho, 10 * std::log10(std::max(before, 1e-30) / after));
    }
    return row;
}

struct Named
{
    const char* name;
    Engine engine;
};

// Order matters: printTable takes entry 0 as its reference and registration binds entries by
// index, and names starting with "ours" mark our own modes.
std::vector<Named> engines()
{
    // Modes 3 and 4 (PSOLA only, meant for solo voices) run the same material and tests.
    return {
        {"ours mode 0", [](const Signal& s, double a, double b) { return runOurs(s, a, b, 0); }},
        {"ours mode 3", [](const Signal& s, double a, double b) { return runOurs(s, a, b, 3); }},
        {"ours mode 4", [](const Signal& s, double a, double b) { return runOurs(s, a, b, 4); }},
        {"RubberBand R3", [](const Signal& s, double a, double b) { return runRubberBand(s, a, b, true); }},
        {"RubberBand R2", [](const Signal& s, double a, double b) { return runRubberBand(s, a, b, false); }},
        {"SoundTouch", runSoundTouch}};
}

// Every pairing of these runs, which makes nine cases per engine.
const double kStretches[] = {0.8, 1.0, 1.25};
const double kSemis[] = {-5.0, 3.0, 6.0};

void printTable()
{
    const Signal loop = makeLoop();
    const std::vector<Named> all = engines();
    // One real-time factor per successful case for each engine; failed cases add nothing.
    std::vector<std::vector<double>> rtf(all.size());
    std::printf("%-14s %6s %5s %9s %7s %9s %8s %9s %9s %9s %10s %6s\n", "engine", "stretch", "semi", "RTF",
                "len err", "pitch ct", "quant ct", "sine SNR", "spectr dB", "preecho", "onset ms", "lost");
    for (double stretch : kStretches)
        for (double semis : kSemis)
            for (size_t e = 0; e < all.size(); ++e)
            {
                const Row r = measure(all[e].engine, loop, stretch, semis);
                if (!r.ok)
                {
                    std::printf("%-14s %6.2f %+5.0f failed\n", all[e].name, stretch, semis);
                    continue;
                }
                rtf[e].push_back(r.rtf);
                std::printf("%-14s %6.2f %+5.0f %9.1f %7.0f %9.3f %8.2f %9.1f %9.1f %9.1f %10.2f %6d\n",
                            all[e].name, stretch, semis, r.rtf, r.lengthError, r.pitchCents,
                            r.quantisationCents, r.snr, r.spectral, r.preEcho, r.onsetMs, r.lostClicks);
                // Flushed after each row, so results show while the slow measurements continue.
                std::fflush(stdout);
            }
    auto geomean = [](const std::vector<double>& v)
    {
        double s = 0;
        for (double x : v)
            s += std::log(x);
        // Geometric mean of the real-time factors; an engine with no successful case gets 0.
        return v.empty() ? 0.0 : std::exp(s / v.size());
    };
    std::printf("\nReal-time factor, geometric mean over the cases (one thread):\n");
    // Entry 0, mode 0, is the reference for the "ours / this" column.
    const double ours = geomean(rtf[0]);
    for (size_t e = 0; e < all.size(); ++e)
        std::printf("  %-14s %9.1f x real time   ours / this = %.2f\n", all[e].name, geomean(rtf[e]),
                    ours / std::max(geomean(rtf[e]), 1e-9));
    double strongest = 0.0;
    // The fastest peer is the highest geometric mean among entries whose names do not start with
    // "ours".
    for (size_t e = 0; e < all.size(); ++e)
        if (std::string(all[e].name).rfind("ours", 0) != 0)
            strongest = std::max(strongest, geomean(rtf[e]));
    std::printf("Each of our modes over the fastest peer of this run:\n");
    for (size_t e = 0; e < all.size(); ++e)
        if (std::string(all[e].name).rfind("ours", 0) == 0)
            std::printf("  %-14s / fastest peer = %.3f\n", all[e].name,
                        geomean(rtf[e]) / std::max(strongest, 1e-9));
    std::printf("\n");
}

// Speed of mode 0 over R3 (the peer closest in quality) per case. The two run interleaved, so
// a load change on the shared machine hits both, and each keeps its best time of `reps` runs.
void printSpeedRatios(int reps)
{
    const Signal loop = makeLoop();
    // Mode 0 against R3, timed alternately on each case so that both see the same machine load.
    const Engine ours = [](const Signal& s, double a, double b) { return runOurs(s, a, b, 0); };
    const Engine peer = [](const Signal& s, double a, double b) { return runRubberBand(s, a, b, true); };
    auto timed = [&](const Engine& engine, double stretch, double pitch)
    {
        const double t0 = threadSeconds();
        // DoNotOptimize keeps the result in use, so the call cannot be optimised away.
        benchmark::DoNotOptimize(engine(loop, stretch, pitch));
        return threadSeconds() - t0;
    };
    std::printf(
        "Mode 0 over RubberBand R3, best of %d interleaved runs each (worst-run ratio in brackets):\n", reps);
    std::printf("%7s %5s %10s %10s %8s %8s\n", "stretch", "semi", "mode0 xRT", "R3 xRT", "ratio", "(worst)");
    double logSum = 0, lowest = 1e30;
    int cases = 0;
    for (double stretch : kStretches)
        for (double semis : kSemis)
        {
            const double pitch = std::pow(2.0, semis / 12.0);
            double bestOurs = 1e30, bestPeer = 1e30, worstOurs = 0, worstPeer = 0;
            for (int r = 0; r < reps; ++r)
            {
                // Ours first, then the peer, on every repetition, so the two alternate.
                const double a = timed(ours, stretch, pitch), b = timed(peer, stretch, pitch);
                bestOurs = std::min(bestOurs, a);
                bestPeer = std::min(bestPeer, b);
                worstOurs = std::max(worstOurs, a);
                worstPeer = std::max(worstPeer, b);
            }
            // The ratio is peer time over our time, so above 1 means mode 0 is faster; the
            // bracketed figure divides the worst times instead.
            const double seconds = loop[0].size() / kRate, ratio = bestPeer / bestOurs;
            std::printf("%7.2f %+5.0f %10.1f %10.1f %8.2f %8.2f\n", stretch, semis, seconds / bestOurs,
                        seconds / bestPeer, ratio, worstPeer / worstOurs);
            std::fflush(stdout);
            logSum += std::log(ratio);
            lowest = std::min(lowest, ratio);
            ++cases;
        }
    // Nine cases always run, so cases is never zero here.
    std::printf("ratio: lowest %.2f, geometric mean %.2f\n\n", lowest, std::exp(logSum / cases));
}

void BM_Stretch(benchmark::State& state, int engineIndex, double stretch, double semis)
{
    // Being static, the loop is built once and shared by every registered case.
    static const Signal loop = makeLoop();
    // The engine list is rebuilt for each case and the entry is picked by index, in the same order
    // as at registration.
    const Engine engine = engines()[engineIndex].engine;
    const double pitch = std::pow(2.0, semis / 12.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine(loop, stretch, pitch));
    // Audio seconds over measured time, so seconds of audio per second.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(loop[0].size() / kRate * state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

int main(int argc, char** argv)
{
    // Initialize first takes the flags Google Benchmark knows out of argv, so the loop below sees
    // only the rest.
    benchmark::Initialize(&argc, argv);
    bool table = true;
    int ratioRuns = 5;
    for (int i = 1; i < argc; ++i)
    {
        // 13 is the length of "--ratio-runs="; negative values are clamped to 0, which skips the
        // ratios.
        const std::string arg = argv[i];
        if (arg == "--no-table")
            table = false;
        else if (arg.rfind("--ratio-runs=", 0) == 0)
            ratioRuns = std::max(0, std::atoi(arg.c_str() + 13));
    }
    if (table)
        printTable();
    if (ratioRuns > 0)
        printSpeedRatios(ratioRuns);
    const std::vector<Named> all = engines();
    // to_string prints six decimals, so substr(0, 4) keeps "0.80" or "1.25"; each case runs two
    // iterations at +3 semitones and measures the CPU time of the whole process.
    for (size_t e = 0; e < all.size(); ++e)
        for (double stretch : {0.8, 1.25})
            benchmark::RegisterBenchmark((std::string("BM_Stretch/") + all[e].name + "/stretch" +
                                          std::to_string(stretch).substr(0, 4) + "/semi+3")
                                             .c_str(),
                                         BM_Stretch, static_cast<int>(e), stretch, 3.0)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->Iterations(2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
