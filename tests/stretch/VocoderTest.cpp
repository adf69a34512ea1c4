// The phase vocoders below the cores: peak picking rules on small fixtures, the transient state
// sequence of a click, where an onset is placed (the attack's start), clean tones and silence
// that never trigger transient handling, the bypass, the windows and the second-input blend.
#include "PhaseVocoderV3.h"
#include "PhaseVocoderV3mobile.h"
#include "StretchSignals.h"
#include "VecOps.h"

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using State = CPhaseVocoderV3::WrpTransientState_t;

// A peak-picking fixture: by default L = 1024 (H = 512, four low bins always peaks), analysis
// hop L / 8, and instantaneous frequencies that point every bin at a chosen target bin.
struct PeakFixture
{
    explicit PeakFixture(int length = 1024) : L(length), H(length / 2), hop(length / 8) {}
    int L, H, hop;
    std::vector<float> frequency = std::vector<float>(H, 0.0f);
    std::vector<float> magnitude = std::vector<float>(H + 1, 0.1f);
    std::vector<State> binState = std::vector<State>(H, CPhaseVocoderV3::WRP_TRANSIENT_NONE);
    std::vector<int> list = std::vector<int>(H, 0), peakOf = std::vector<int>(H, 0),
                     scratch = std::vector<int>(H, 0), stop = std::vector<int>(H, 0);
    int B = H;
    bool table = false; // the non-mobile vocoder's lookup in place of the walk

    void target(int from, int to, int bin)
    {
        for (int k = from; k <= to; ++k)
            frequency[k] = static_cast<float>(bin) * kVocTwoPi * hop / L;
    }
    int pick(bool mobile, bool perBin = false)
    {
        PeakPickData<State> d{frequency.data(),
                              magnitude.data(),
                              mobile ? nullptr : binState.data(),
                              list.data(),
                              peakOf.data(),
                              scratch.data(),
                              table ? stop.data() : nullptr,
                              L,
                              H,
                              B,
                              hop,
                              perBin,
                              mobile};
        return PickPeaksOnChannel0(d);
    }
    std::vector<int> peaks(int count) const { return std::vector<int>(list.begin(), list.begin() + count); }
};

PeakFixture threeRegions()
{
    PeakFixture f;
    for (int k = 1; k < 4; ++k)
        f.target(k, k, k);
    f.target(4, 120, 40);
    f.target(121, 121, 120); // exactly between 40 and 200
    f.target(122, 399, 200);
    f.target(400, 511, 480);
    f.magnitude[0] = 0.0f;
    f.magnitude[40] = f.magnitude[200] = f.magnitude[480] = 1.0f;
    return f;
}

double toneLevel(const std::vector<float>& x, size_t from, size_t to, double frequency, double rate)
{
    // Goertzel power over the span, as an amplitude.
    double s1 = 0.0, s2 = 0.0;
    const double w = 2.0 * kTestPi * frequency / rate;
    for (size_t i = from; i < to && i < x.size(); ++i)
    {
        const double s0 = x[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    return 2.0 * std::sqrt(power) / static_cast<double>(to - from);
}

// Runs whole hops of a mono signal through a vocoder and collects the output.
struct MonoVocoder
{
    CPhaseVocoderV3 v;
    int N, ha, hs;
    MonoVocoder(int n, int analysis, int synthesis) : N(n), ha(analysis), hs(synthesis)
    {
        vecop_select_level(-1);
        v.SetUp(N, ha, hs, 1.0f, 1);
        v.Reset();
        v.SetHops(N, ha, hs, static_cast<float>(hs) / static_cast<float>(ha));
    }
    template <typename PerFrame>
    std::vector<float> run(const std::vector<float>& in, PerFrame perFrame,
                           const std::vector<float>* second = nullptr)
    {
        std::vector<float> out, hop(static_cast<size_t>(hs));
        for (int f = 0; static_cast<size_t>((f + 1) * ha) <= in.size(); ++f)
        {
            const float* input[1] = {in.data() + f * ha};
            const float* in2[1] = {second != nullptr ? second->data() + f * hs : nullptr};
            float* output[1] = {hop.data()};
            for (int part = 0; part < 5; ++part)
                v.ProcessSubStep(input, second != nullptr ? in2 : nullptr, output, part);
            perFrame(f);
            out.insert(out.end(), hop.begin(), hop.end());
        }
        return out;
    }
};
} // namespace

TEST(PeakPicking, RegionsFollowTheirPeaksAndTheLastPeakIsTheBinLimit)
{
    for (bool mobile : {false, true})
    {
        PeakFixture f = threeRegions();
        if (mobile)
            f.scratch[3] = 1; // the previous frame's list leaves a positive bin there
        const int count = f.pick(mobile);
        // Low bins 1..3 always; 40 by its edges; 200 and 480 as local maxima among the
        // candidates; the last accepted peak becomes the bin limit's last bin.
        ASSERT_EQ(count, 6) << mobile;
        EXPECT_EQ(f.peaks(count), (std::vector<int>{1, 2, 3, 40, 200, 511})) << mobile;
        for (int k = 4; k <= 120; ++k)
            EXPECT_EQ(f.peakOf[k], 40) << k;
        EXPECT_EQ(f.peakOf[121], 40) << "equal distance goes to the lower peak";
        for (int k = 122; k <= 399; ++k)
            EXPECT_EQ(f.peakOf[k], 200) << k;
        for (int k = 400; k < 512; ++k)
            EXPECT_EQ(f.peakOf[k], 511) << k;
        EXPECT_EQ(f.peakOf[0], 1);
        EXPECT_EQ(f.peakOf[2], 2);
    }
}

TEST(PeakPicking, CandidatesNeedAMaximumOrATransientState)
{
    // 200 lower than its neighbouring candidates is dropped (its bins join a neighbour), unless
    // the bin is in a transient state; the mobile variant ignores bin states.
    for (bool mobile : {false, true})
        for (State state : {CPhaseVocoderV3::WRP_TRANSIENT_NONE, CPhaseVocoderV3::WRP_TRANSIENT_ONSET,
                            CPhaseVocoderV3::WRP_TRANSIENT_POST})
        {
            PeakFixture f = threeRegions();
            f.scratch[3] = 1;
            f.magnitude[200] = 0.5f;
            f.binState[200] = state;
            const int count = f.pick(mobile);
            const bool kept = !mobile && state != CPhaseVocoderV3::WRP_TRANSIENT_NONE;
            const std::vector<int> expected =
                kept ? std::vector<int>{1, 2, 3, 40, 200, 511} : std::vector<int>{1, 2, 3, 40, 511};
            EXPECT_EQ(f.peaks(count), expected) << mobile << " " << state;
        }
}

TEST(PeakPicking, PeakPerBinAndNoCandidate)
{
    PeakFixture perBin = threeRegions();
    perBin.B = 300;
    ASSERT_EQ(perBin.pick(false, true), 300);
    for (int k = 0; k < 300; ++k)
    {
        EXPECT_EQ(perBin.list[k], k);
        EXPECT_EQ(perBin.peakOf[k], k);
    }
    // The smallest transform has one low bin (count 1); every target points one bin up, so
    // nothing turns and there is no candidate: the single peak is B - 1.
    PeakFixture none;
    for (int k = 0; k < 128; ++k)
        none.frequency[k] = static_cast<float>(k + 1) * kVocTwoPi * 32 / 256;
    PeakPickData<State> d{none.frequency.data(),
                          none.magnitude.data(),
                          none.binState.data(),
                          none.list.data(),
                          none.peakOf.data(),
                          none.scratch.data(),
                          nullptr,
                          256,
                          128,
                          100,
                          32,
                          false,
                          false};
    ASSERT_EQ(PickPeaksOnChannel0(d), 1);
    EXPECT_EQ(none.list[0], 99);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(none.peakOf[k], 99);
}

TEST(PeakPicking, TheLowBandIsTheFramesShareAtEverySize)
{
    // Bins 1 to L / 256 - 1 are peaks whatever the spectrum; above them a bin needs its targets
    // to turn. Every bin points at one strong bin well above the band: no other bin below twice
    // the band may be a peak, in either vocoder.
    for (int L : {1024, 2048, 4096, 8192})
        for (bool mobile : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "L " << L << (mobile ? ", mobile" : ""));
            PeakFixture f(L);
            const int band = L / 256, tone = 4 * band;
            f.target(0, f.H - 1, tone);
            f.magnitude[tone] = 1.0f;
            const int count = f.pick(mobile);
            ASSERT_GE(count, band);
            for (int j = 0; j < band - 1; ++j)
                EXPECT_EQ(f.list[j], j + 1);
            for (int j = band - 1; j < count; ++j)
                EXPECT_GE(f.list[j], 2 * band) << "peak " << j;
        }
}

TEST(Transients, AClickIsHeldThenResetAtItsOffset)
{
    // A click ahead of the frame centre holds its regions (state 1); once it is within a hop of
    // the centre they reset (state 2) with the click's offset from the centre; the next frame
    // does not start the onset again.
    MonoVocoder m(4096, 512, 640);
    std::vector<float> in(60000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.001f * std::sin(0.07f * static_cast<float>(i));
    const int click = 40100;
    in[click] = 1.0f;
    std::vector<int> preFrames, onsetFrames, offsets;
    int onsetRel = 0;
    m.run(in,
          [&](int f)
          {
              const int rel = click - ((f + 1) * m.ha - m.N / 2); // click relative to the centre
              const int* list = m.v.PeakList();
              int pre = 0, onset = 0;
              for (int j = 0; j < m.v.PeakCount(); ++j)
              {
                  pre += m.v.PeakStates()[list[j]] == CPhaseVocoderV3::WRP_TRANSIENT_PRE;
                  onset += m.v.PeakStates()[list[j]] == CPhaseVocoderV3::WRP_TRANSIENT_ONSET;
              }
              // Until the click has passed the centre by a hop (its leaving the frame later is
              // a level drop of its own).
              if (f <= 20 || rel < -m.ha)
                  return;
              if (pre > 0)
              {
                  preFrames.push_back(f);
                  EXPECT_GT(rel, m.ha) << "held only while the click is ahead";
              }
              if (onset > 0)
              {
                  onsetFrames.push_back(f);
                  onsetRel = rel;
                  offsets.push_back(m.v.OnsetOffset());
              }
          });
    ASSERT_FALSE(preFrames.empty());
    ASSERT_EQ(onsetFrames.size(), 1u);
    EXPECT_EQ(onsetFrames[0], preFrames.back() + 1);
    EXPECT_LE(std::abs(onsetRel), m.ha);
    EXPECT_EQ(offsets[0], onsetRel);
}

TEST(Transients, TheOnsetOffsetIsWhereTheAttackStartsNotWhereItPeaks)
{
    // The onset frame is placed by its offset, so the offset must be the attack's start. A chord
    // struck from phase 0 peaks about 50 samples after it starts (at 48 kHz); a click peaks
    // where it starts. Both over a quiet bed.
    struct Case
    {
        const char* what;
        bool chord;
    };
    for (Case c : {Case{"click", false}, Case{"struck chord", true}})
    {
        MonoVocoder m(4096, 512, 640);
        std::vector<float> in(60000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.002f * std::sin(0.07f * static_cast<float>(i));
        const int start = 40100;
        for (int i = 0; start + i < static_cast<int>(in.size()); ++i)
        {
            double v = !c.chord && i == 0 ? 1.0 : 0.0;
            if (c.chord)
                for (double hz : {185.0, 220.0, 277.2})
                    v += 0.25 * std::exp(-i / 8000.0) * std::sin(2 * kTestPi * hz * i / 48000.0);
            in[static_cast<size_t>(start + i)] += static_cast<float>(v);
        }
        std::vector<int> offsets, expected;
        m.run(in,
              [&](int f)
              {
                  const int rel = start - ((f + 1) * m.ha - m.N / 2);
                  if (f <= 20 || rel < -m.ha)
                      return;
                  const int* list = m.v.PeakList();
                  for (int j = 0; j < m.v.PeakCount(); ++j)
                      if (m.v.PeakStates()[list[j]] == CPhaseVocoderV3::WRP_TRANSIENT_ONSET)
                      {
                          offsets.push_back(m.v.OnsetOffset());
                          expected.push_back(rel);
                          break;
                      }
              });
        ASSERT_EQ(offsets.size(), 1u) << c.what;
        EXPECT_NEAR(offsets[0], expected[0], 3) << c.what;
    }
}

TEST(Transients, AKnownPositionDecidesTheOnsetFrameAndOffset)
{
    // The owner announces the transient 100 samples after the real click: the regions are held
    // until the announced position is within half a hop of its grid offset, then reset there with
    // the announced offset (not the measured one).
    MonoVocoder m(4096, 512, 640);
    std::vector<float> in(60000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.001f * std::sin(0.07f * static_cast<float>(i));
    const int click = 40100, announced = click + 100;
    in[click] = 1.0f;
    std::vector<int> onsetFrames, offsets;
    int expectedOffset = 0;
    m.run(in,
          [&](int f)
          {
              if (f == 70)
              {
                  // Relative to the next frame's centre, counted before that frame's hop.
                  const int position = announced - ((f + 2) * m.ha - m.N / 2) + m.ha;
                  const int hops = m.v.SetTransientPosition(position, 1);
                  EXPECT_EQ(hops, (position + m.ha / 2) / m.ha);
                  EXPECT_FALSE(m.v.TransientPositionReached());
                  const int half = m.ha / 2;
                  expectedOffset = std::max(-half, (position + half) % m.ha - half);
              }
              if (f <= 70)
                  return;
              const int rel = announced - ((f + 1) * m.ha - m.N / 2);
              const int* list = m.v.PeakList();
              int onset = 0;
              for (int j = 0; j < m.v.PeakCount(); ++j)
                  onset += m.v.PeakStates()[list[j]] == CPhaseVocoderV3::WRP_TRANSIENT_ONSET;
              if (onset > 0 && rel >= -m.ha)
              {
                  onsetFrames.push_back(f);
                  offsets.push_back(m.v.OnsetOffset());
                  EXPECT_LE(std::abs(rel - expectedOffset), m.ha / 2);
                  EXPECT_TRUE(m.v.TransientPositionReached());
              }
          });
    ASSERT_EQ(onsetFrames.size(), 1u);
    EXPECT_EQ(offsets[0], expectedOffset);
    EXPECT_NE(offsets[0], 164); // what the measured click alone would give
}

TEST(Transients, ALowStruckChordIsDecidedAsOneLowBandOfTheFramesShare)
{
    // The lowest L / 256 bins of a frame are each a peak (8 of 2048 points, 16 of 4096, 32 of
    // 8192) and, but for the last of them, one region for transients: one flux ratio, one
    // centroid and one share of the band's energy, so one decision for the bins whose previous
    // states agree. The frames hold the same time and bins of the same width at 22.05, 44.1
    // and 88.2 kHz; a note or chord struck within the smallest band (bins 3 to 6) is decided as
    // one band at each size, and the band ends where its share of the frame does.
    struct Case
    {
        const char* what;
        std::vector<double> notes;
    };
    const Case cases[] = {{"chord", {41.2, 55.0, 65.4}}, {"note", {55.0}}, {"two notes", {36.7, 61.7}}};
    constexpr double start = 1.5, span = 0.1; // strike and the time around it checked (s)
    for (const Case& c : cases)
        for (int r = 0; r < 3; ++r)
        {
            const double rate = 22050.0 * (1 << r);
            const int N = 2048 << r, ha = N / 8, band = N / 256;
            SCOPED_TRACE(testing::Message() << c.what << ", " << N << "-point frames");
            MonoVocoder m(N, ha, ha);
            std::vector<float> in(static_cast<size_t>(2.0 * rate));
            const int strike = static_cast<int>(start * rate);
            for (size_t i = 0; i < in.size(); ++i)
            {
                double v = 0.002 * std::sin(2.0 * kTestPi * 1500.0 * static_cast<double>(i) / rate);
                const double t = (static_cast<double>(i) - strike) / rate;
                if (t >= 0.0)
                    for (double hz : c.notes)
                        v += 0.25 * std::exp(-t / 0.4) * std::sin(2.0 * kTestPi * hz * t);
                in[i] = static_cast<float>(v);
            }
            int frames = 0;
            bool struck = false;
            std::vector<State> previous(static_cast<size_t>(band)); // the bin states each frame starts from
            m.run(in,
                  [&](int f)
                  {
                      const double centre = static_cast<double>((f + 1) * ha - N / 2) / rate;
                      if (std::fabs(centre - start) <= span)
                      {
                          ++frames;
                          const int* list = m.v.PeakList();
                          const float* energy = m.v.PeakEnergies();
                          const State* state = m.v.PeakStates();
                          ASSERT_GE(m.v.PeakCount(), band) << "frame " << f;
                          for (int j = 0; j < band - 1; ++j)
                              ASSERT_EQ(list[j], j + 1)
                                  << "frame " << f << ": every bin of the band is a peak";
                          for (int k = 2; k < band - 1; ++k)
                          {
                              EXPECT_EQ(energy[k - 1], energy[0]) << "frame " << f << ", bin " << k;
                              if (previous[static_cast<size_t>(k)] == previous[1])
                                  EXPECT_EQ(state[k], state[1]) << "frame " << f << ", bin " << k;
                          }
                          EXPECT_NE(energy[band - 2], energy[0])
                              << "frame " << f << ": the band's last bin is a region of its own";
                          struck = struck || state[1] == CPhaseVocoderV3::WRP_TRANSIENT_ONSET;
                      }
                      previous.assign(m.v.BinStates(), m.v.BinStates() + band);
                  });
            EXPECT_GT(frames, 8);
            EXPECT_TRUE(struck) << "the strike resets the low band";
        }
}

TEST(Transients, CleanTonesAndSilenceNeverTriggerThem)
{
    for (float factor : {0.6f, 1.25f, 2.0f})
        for (bool perBin : {false, true})
        {
            MonoVocoder m(4096, 512, static_cast<int>(512 * factor));
            m.v.SetPeakPerBin(perBin ? 1 : 0);
            std::vector<float> tone(40000), silence(40000, 0.0f);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.4f * std::sin(0.0627f * static_cast<float>(i)) +
                          0.2f * std::sin(0.2f * static_cast<float>(i));
            m.run(tone,
                  [&](int f)
                  {
                      if (f < 16) // the tone's start is a transient until it has left the history
                          return;
                      // Regions of the float noise floor (below -60 dB of the frame) may flicker;
                      // every region that carries the tones must stay untouched.
                      const int* list = m.v.PeakList();
                      const float* energy = m.v.PeakEnergies();
                      double total = 0.0;
                      for (int j = 0; j < m.v.PeakCount(); ++j)
                          total += energy[j];
                      for (int j = 0; j < m.v.PeakCount(); ++j)
                          if (energy[j] >= 1e-6 * total)
                              ASSERT_EQ(m.v.PeakStates()[list[j]], CPhaseVocoderV3::WRP_TRANSIENT_NONE)
                                  << "factor " << factor << " frame " << f << " peak " << list[j];
                      EXPECT_FALSE(m.v.Bypassed());
                  });
            MonoVocoder q(4096, 512, static_cast<int>(512 * factor));
            q.v.SetPeakPerBin(perBin ? 1 : 0);
            const std::vector<float> out =
                q.run(silence,
                      [&](int)
                      {
                          const int* list = q.v.PeakList();
                          for (int j = 0; j < q.v.PeakCount(); ++j)
                              ASSERT_EQ(q.v.PeakStates()[list[j]], CPhaseVocoderV3::WRP_TRANSIENT_NONE);
                      });
            for (float v : out)
                ASSERT_EQ(v, 0.0f);
        }
}

TEST(Vocoder, BypassWindowsAndTransientPosition)
{
    vecop_select_level(-1);
    const int N = 4096;
    CPhaseVocoderV3 v;
    ASSERT_EQ(v.SetUp(N, 512, 512, 1.0f, 2), 0);
    v.Reset();
    EXPECT_TRUE(v.Bypassed());
    EXPECT_EQ(v.SetHops(N, 512, 512, 1.0f), 1.0f);
    EXPECT_TRUE(v.Bypassed()); // factor exactly 1 keeps the bypass
    const auto hamming = [&](int i) { return 0.53836 - 0.46164 * std::cos(2.0 * kTestPi * i / (N - 1)); };
    for (int i : {0, 700, 2048, 4095})
    {
        EXPECT_NEAR(v.AnalysisWindow()[i], std::pow(hamming(i), 4), 2e-6) << i;
        EXPECT_EQ(v.SynthesisWindow()[i], v.AnalysisWindow()[i]);
    }
    EXPECT_EQ(v.SetHops(N, 512, 640, 1.25f), 1.25f);
    EXPECT_FALSE(v.Bypassed());
    // Onset gain: the window's second half over its first hs entries, at most 4.
    double total = 0.0, head = 0.0;
    for (int i = N / 2; i < N; ++i)
        total += v.AnalysisWindow()[i];
    for (int i = N / 2; i < N / 2 + 640; ++i)
        head += v.AnalysisWindow()[i];
    EXPECT_NEAR(v.OnsetGain(), std::fmin(4.0, total / head), 1e-4);
    // Compression: steep leading half (hann^10), gentle trailing half (hann^3).
    v.Reset();
    v.SetHops(N, 512, 300, 0.5859375f);
    const auto hann = [&](int j) { return 0.5 - 0.5 * std::cos(2.0 * kTestPi * j / (N - 1)); };
    EXPECT_NEAR(v.SynthesisWindow()[1000], std::pow(hann(1000), 10), 1e-6);
    EXPECT_NEAR(v.SynthesisWindow()[N - 1 - 1000], std::pow(hann(1000), 3), 1e-6);
    // A hop above N/8 uses the plain Hamming window.
    v.Reset();
    v.SetHops(N, 1024, 1024, 1.0f);
    EXPECT_NEAR(v.AnalysisWindow()[700], hamming(700), 1e-6);
    // Peak per bin clears the bypass.
    v.Reset();
    v.SetHops(N, 512, 512, 1.0f);
    v.SetPeakPerBin(1);
    EXPECT_FALSE(v.Bypassed());
    // Known transient positions: hops to go and the offset from the hop grid.
    v.Reset();
    v.SetHops(N, 512, 640, 1.25f);
    EXPECT_EQ(v.SetTransientPosition(1000, 1), 2);
    EXPECT_FALSE(v.TransientPositionReached());
    EXPECT_EQ(v.SetTransientPosition(-300, 1), 0);
    EXPECT_TRUE(v.TransientPositionReached()); // -300 is below the grid offset -256
    // The bin limit never exceeds H; the split bin takes any value.
    v.SetBinLimit(100000);
    EXPECT_EQ(v.BinLimit(), 2048);
    v.SetSplitBin(5000);
    EXPECT_EQ(v.SplitBin(), 5000);
}

TEST(Vocoder, SecondInputReplacesTheBandAboveTheSplit)
{
    // Main input 1 kHz, second input 5 kHz, stretch 1.25. Split above everything: the output
    // is the main tone. Split at bin 1: steady bins are all marked, the output carries the
    // second input's tone instead of the main one.
    const double rate = 44100.0;
    std::vector<float> main(60000), second(80000);
    for (size_t i = 0; i < main.size(); ++i)
        main[i] = 0.5f * static_cast<float>(std::sin(2 * kTestPi * 1000.0 * i / rate));
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = 0.5f * static_cast<float>(std::sin(2 * kTestPi * 5000.0 * i / rate));
    for (int split : {2048, 1})
    {
        vecop_select_level(-1);
        MonoVocoder m(4096, 512, 640);
        m.v.Reset();
        m.v.SetSecondInputEnabled(1);
        m.v.SetHops(4096, 512, 640, 1.25f);
        m.v.SetSplitBin(split);
        const std::vector<float> out = m.run(
            main, [](int) {}, &second);
        const size_t from = 20000, to = 60000;
        const double mainTone = toneLevel(out, from, to, 1000.0, rate);
        const double secondTone = toneLevel(out, from, to, 5000.0, rate);
        if (split == 2048)
        {
            EXPECT_NEAR(mainTone, 0.5, 0.05);
            EXPECT_LT(secondTone, 0.01);
        }
        else
        {
            EXPECT_LT(mainTone, 0.01);
            EXPECT_GT(secondTone, 0.2);
        }
    }
}

TEST(MobileVocoder, GainTableNormalisesTheOverlapAndRescalesOnAHopChange)
{
    vecop_select_level(-1);
    const int N = 4096;
    CPhaseVocoderV3mobile v;
    ASSERT_EQ(v.SetUp(N, 512, 512, 1.0f, 1), 0);
    v.Reset();
    v.SetHops(N, 1024, 1024, 1.0f);
    // Steady state: gain(i) x sum of the window products i, i + h, ... is 1.
    const float* a = v.AnalysisWindow();
    for (int i : {1, 300, 1000})
    {
        double sum = 0.0;
        for (int j = i; j < N; j += 1024)
            sum += static_cast<double>(a[j]) * a[j];
        EXPECT_NEAR(v.OutputGainTable()[i] * sum, 1.0, 1e-5) << i;
    }
    // A stationary tone through a hop change mid-stream keeps its level.
    std::vector<float> in(120000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(0.0627f * static_cast<float>(i));
    std::vector<float> out, hop(4096);
    int ha = 1024, hs = 1024;
    for (size_t p = 0; p + static_cast<size_t>(ha) <= in.size(); p += static_cast<size_t>(ha))
    {
        if (p >= 40000 && hs == 1024)
        {
            ha = 512;
            hs = 640;
            v.SetHops(N, ha, hs, 1.25f);
        }
        const float* input[1] = {in.data() + p};
        float* output[1] = {hop.data()};
        for (int part = 0; part < 5; ++part)
            v.ProcessSubStep(input, output, part);
        out.insert(out.end(), hop.begin(), hop.begin() + hs);
    }
    // Steady within 0.1 dB on both sides; the frames around the switch (output 40960) within
    // 3 dB, since the partial sums were moved to the new normalisation.
    for (size_t i = 10000; i + 2000 < out.size(); i += 1000)
    {
        const double dB = 20.0 * std::log10(rmsOf(out, i, i + 1000) * std::sqrt(2.0) / 0.5);
        const bool atSwitch = i >= 40000 && i < 45000;
        EXPECT_LT(std::fabs(dB), atSwitch ? 3.0 : 0.1) << "output " << i;
    }
}

TEST(PeakPicking, TheLookupAssignsBinsExactlyAsTheWalk)
{
    // Random frames of clustered targets, bin states and magnitudes, picked by the walk and by
    // the lookup on identical copies: every output and scratch entry must agree.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int frame = 0; frame < 400; ++frame)
    {
        PeakFixture a;
        a.B = frame % 3 == 0 ? a.H : 64 + static_cast<int>(unit(rng) * 440.0f);
        for (int k = 0; k < a.H;)
        {
            const int span = 1 + static_cast<int>(unit(rng) * 24.0f);
            const int to = std::min(a.H - 1, k + span);
            const float centre = k + unit(rng) * span + (unit(rng) - 0.3f) * 6.0f;
            for (int j = k; j <= to; ++j)
            {
                const float bin = frame % 5 == 0 ? unit(rng) * a.H : centre + (unit(rng) - 0.5f) * 2.0f;
                a.frequency[j] = bin * kVocTwoPi * a.hop / a.L;
                a.magnitude[j] = unit(rng);
                const float r = unit(rng);
                a.binState[j] = static_cast<State>(r < 0.9f ? 0 : (r < 0.95f ? 2 : 3));
            }
            k = to + 1;
        }
        PeakFixture b = a;
        b.table = true;
        const int walked = a.pick(false), looked = b.pick(false);
        ASSERT_EQ(looked, walked) << frame;
        ASSERT_EQ(b.list, a.list) << frame;
        ASSERT_EQ(b.peakOf, a.peakOf) << frame;
        ASSERT_EQ(b.scratch, a.scratch) << frame;
    }
}
