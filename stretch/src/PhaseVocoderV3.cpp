/*
 * Runs a phase vocoder one sub-step at a time: ProcessSubStep decodes an index into a channel and
 * a part, and each part reads buffers the parts before it wrote. Part 0 moves a hop of input into
 * the frame and takes its zero-phase windowed transform; channel 0 also takes a time-weighted
 * transform for time centroids. Part 1 analyses phases and can transform a second input, and part
 * 2 picks peaks on channel 0. Part 3 classifies peaks into transient states and builds the
 * synthesis spectrum. The last part inverse-transforms, overlap-adds under a running window-sum
 * gain and emits one synthesis hop. Channel 0's peaks set the rotation every bin and channel
 * takes.
 */
#include "PhaseVocoderV3.h"

#include "VecOps.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kSmallestNormal = 1.17549435e-38f;

// The onset frame is copied whole and shifted so that its anchor lands at the anchor's
// stretched place; every other sample of the attack keeps its distance to the anchor. So the
// anchor must be where the attack starts: anchored at its largest sample, an attack that takes
// a while to peak (a struck chord: about 1 ms) would land late by (factor - 1) x that while.
// Walks back in time from the largest sample (zero-phase index `largestAt` of the N-sample
// |windowed frame|, the window in time order) to the earliest sample of the attack that a
// quiet gap precedes, quiet meaning well below the attack and below the bed before it. Without
// such a gap close by (a loud bed under the attack) the largest sample stays the anchor.
int AttackStartIndex(const float* magnitude, const float* window, int N, int largestAt)
{
    // The frame follows the rate, so these are about the same times at every rate: a quiet
    // gap of 1.3 to 2 ms, a reach of 5 to 8 ms and a bed of several periods of a low note.
    const int half = N / 2;
    // Example N = 4096: gap 64, reach 256 and bed 256 samples. from turns the zero-phase index
    // into an offset from the centre: 3900 gives -196, and 100 stays 100.
    const int gap = N / 64 > 1 ? N / 64 : 1;
    const int reach = N / 16 > gap ? N / 16 : gap;
    const int bedLength = 4 * gap;
    const int from = largestAt < half ? largestAt : largestAt - N; // offset from the centre
    // Further out the window is too small to undo.
    const int earliest = -N / 4;
    // With N = 4096, the search and its bed must begin no earlier than -1024 (-196 - 512 = -708
    // passes), and a largest sample at or after +1024 is kept as it is.
    if (from - reach - bedLength < earliest || from >= N / 4)
        return largestAt;
    // The level with the window divided out, or 0 where the window is 0; the window is in time
    // order, hence the + half.
    auto level = [&](int o)
    {
        const float w = window[o + half];
        return w > 0.0f ? magnitude[o >= 0 ? o : o + N] / w : 0.0f;
    };
    const float largest = level(from);
    float bed = 0.0f;
    for (int o = from - reach - bedLength; o < from - reach; ++o)
        bed = std::fmax(bed, level(o));
    // The threshold is 5% of the largest level or twice the bed, whichever is higher; a threshold
    // above half the largest level leaves no clear attack to find.
    const float threshold = std::fmax(0.05f * largest, 2.0f * bed);
    if (!(threshold > 0.0f) || !(threshold <= 0.5f * largest))
        return largestAt;
    // Walking back, each loud sample moves the start and resets the quiet count. gap quiet samples
    // in a row end the attack, whose start is then turned back into a zero-phase index. With no
    // such run within reach, the largest sample stays the anchor.
    int start = from, quiet = 0;
    for (int o = from - 1; o >= from - reach; --o)
    {
        if (level(o) >= threshold)
        {
            start = o;
            quiet = 0;
        }
        else if (++quiet >= gap)
            return start >= 0 ? start : start + N;
    }
    return largestAt;
}

// dst = a * b element by element (one pass in place of a copy and a multiply).
void MultiplyInto(float* __restrict dst, const float* __restrict a, const float* __restrict b, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i];
}

// acc += a * b element by element, the product rounded before the sum (as a multiply pass and
// an add pass would give), in one pass.
void AddProduct(float* __restrict acc, const float* __restrict a, const float* __restrict b, int n)
{
    for (int i = 0; i < n; ++i)
        acc[i] += a[i] * b[i];
}

// Inputs and outputs of the per-bin pass of the synthesis spectrum; the outputs never alias
// the inputs or each other.
struct BinPass
{
    // peakOf gives each bin's peak bin; state, the rotations and centroid are indexed by that peak
    // bin.
    const int* peakOf;
    const CPhaseVocoderV3::WrpTransientState_t* state;
    // binState holds each bin's state from the previous frame, copied at the end of the last
    // channel's part 3.
    const CPhaseVocoderV3::WrpTransientState_t* binState;
    const float* rotation;
    const float* rotCos;
    const float* rotSin;
    const float* X;
    const float* mag;
    const float* centroid;
    const float* analysisPhase;
    float* synthPhase; // written for bins 1 to B - 1
    float* out;
    float* held;
    float* secondMask;
    float* mainMask;
    int B;
    int splitBin; // B when nothing is blended
    // d is the onset's shift in frames, e × (1 - factor); t is the matching phase slope per bin, d
    // × 2 pi / N.
    float d;
    float t;
    float onsetScale;
};

// Every bin takes its peak's rotation; the bins of transient peaks are then rewritten. One
// pass, so each bin's peak is looked up once. Returns the bins marked for the second input.
int RotateBins(const BinPass& b)
{
    using S = CPhaseVocoderV3::WrpTransientState_t;
    const int* __restrict peakOf = b.peakOf;
    const S* __restrict state = b.state;
    const S* __restrict binState = b.binState;
    const float* __restrict rotation = b.rotation;
    const float* __restrict rotCos = b.rotCos;
    const float* __restrict rotSin = b.rotSin;
    const float* __restrict X = b.X;
    const float* __restrict mag = b.mag;
    const float* __restrict centroid = b.centroid;
    const float* __restrict analysisPhase = b.analysisPhase;
    float* __restrict synthPhase = b.synthPhase;
    float* __restrict out = b.out;
    float* __restrict held = b.held;
    float* __restrict secondMask = b.secondMask;
    float* __restrict mainMask = b.mainMask;
    const int B = b.B, splitBin = b.splitBin;
    const float d = b.d, t = b.t, onsetScale = b.onsetScale;
    int marked = 0;
    for (int k = 1; k < B; ++k)
    {
        // Each bin is rotated by its peak's phase advance, so the bins around a peak keep their
        // phase relations.
        const int p = peakOf[k];
        synthPhase[k] = analysisPhase[k] + rotation[p];
        const float re = X[2 * k], im = X[2 * k + 1];
        const float rc = rotCos[p], rs = rotSin[p];
        out[2 * k] = re * rc - im * rs;
        out[2 * k + 1] = re * rs + im * rc;
        const int s = state[p];
        if (s == CPhaseVocoderV3::WRP_TRANSIENT_NONE || s == CPhaseVocoderV3::WRP_TRANSIENT_POST)
        {
            // Steady bins update the held magnitude, except a bin that was an onset in the
            // previous frame.
            if (binState[k] != CPhaseVocoderV3::WRP_TRANSIENT_ONSET)
                held[k] = mag[k];
            // splitBin is B unless channel 0 is blended, so only then are bins marked for the
            // second input. A bin is marked when its peak is steady with a centroid below 0.3, the
            // bin was not an onset last frame, and state[k] is not post.
            if (k >= splitBin && binState[k] != CPhaseVocoderV3::WRP_TRANSIENT_ONSET && centroid[p] < 0.3f &&
                state[k] != CPhaseVocoderV3::WRP_TRANSIENT_POST)
            {
                secondMask[2 * k] = secondMask[2 * k + 1] = 1.0f;
                mainMask[2 * k] = mainMask[2 * k + 1] = 0.0f;
                ++marked;
            }
        }
        else if (s == CPhaseVocoderV3::WRP_TRANSIENT_PRE)
        {
            // A pre-transient bin takes the held magnitude, with the rotated phase, in place of
            // this frame's magnitude.
            out[2 * k] = held[k] * std::cos(synthPhase[k]);
            out[2 * k + 1] = held[k] * std::sin(synthPhase[k]);
        }
        else
        {
            if (d != 0.0f)
            {
                // Move the onset to where the stretch puts it.
                synthPhase[k] += static_cast<float>(k) * t;
                out[2 * k] = mag[k] * std::cos(synthPhase[k]);
                out[2 * k + 1] = mag[k] * std::sin(synthPhase[k]);
            }
            // onsetScale, built in SynthesisSpectrum, undoes the window's attenuation at the onset
            // and applies the onset gain.
            out[2 * k] *= onsetScale;
            out[2 * k + 1] *= onsetScale;
        }
    }
    return marked;
}
} // namespace

// Walks the same buffer list SetUp allocates through ForEachBuffer but only counts, so the plan
// matches the allocation.
double CPhaseVocoderV3::PlannedBytes(int N, int channels)
{
    VocPlannedBytes planned;
    ForEachBuffer(N, channels, planned);
    return planned.bytes;
}

int CPhaseVocoderV3::SetUp(int N, int analysisHop, int synthesisHop, float factor, int channels)
{
    m_N = N;
    m_halfN = N / 2;
    m_ha = analysisHop;
    m_hs = synthesisHop;
    m_channels = channels;
    m_newFactor = factor;
    m_factorInUse = 0.0f;
    // H = L / 2 bins; a bin limit and split bin of H mean every bin is rotated and none is
    // blended.
    m_L = VocNextPowerOfTwo(N);
    m_H = m_L / 2;
    m_binLimit = m_splitBin = m_H;
    m_frameCounter = m_peakCount = m_currentPart = m_previousPart = m_peakPerBin = 0;
    m_transientPositionFlag = 1;
    const int L = m_L;
    ForEachBuffer(N, channels, VocAllocateBuffer{});
    m_inputStart.Zero();
    // Scratch that processing reads before writing must hold numbers, not garbage.
    m_sinCos.Zero();
    m_newPhase.Zero();
    m_secondMask.Zero();
    m_mainMask.Zero();
    m_work.Zero();
    m_spectrum.Zero();
    m_magnitude.Zero();
    m_secondWindow.Zero();
    m_analysisWindow.Zero();
    m_synthesisWindow.Zero();
    m_windowProduct.Zero();
    m_expectedAdvance.Zero();
    m_fluxRatio.Zero();
    m_peakEnergy.Zero();
    m_timeCentroid.Zero();
    m_rotation.Zero();
    m_rotationCos.Zero();
    m_rotationSin.Zero();
    m_instantFrequency.Zero();
    m_timeWeighted.Zero();
    m_synthesisSpectrum.Zero();
    m_phaseScratch.Zero();

    // The cosine table uses work channels 0 and 1 as scratch, so work is cleared again afterwards.
    BuildCosineTable(m_cosineTable.Channel(0), m_work.Channel(0), m_work.Channel(1), N);
    m_work.Zero();
    m_fft.reset(new CFFT(L));
    // The ramp runs from -1 at the first sample up to 1 - 2/L (with L = 4096, ramp[2048] = 0);
    // AnalysisTransforms uses it to weigh each sample by its offset from the frame centre.
    float* ramp = m_timeRamp.Channel(0);
    const float scale = 2.0f / static_cast<float>(L);
    for (int j = 0; j < L; ++j)
        ramp[j] = static_cast<float>(j) * scale - 1.0f;
    // Right must come first, because Left mirrors the right half that Right has just written.
    BuildSecondWindowRight(m_hs);
    BuildSecondWindowLeft(m_hs);
    m_factorInUse = m_newFactor;
    return 0;
}

// In the right half, the first h samples after the centre fall from sin((h - 1) pi / (2h - 1)) to
// 0 and the rest are 0. For h = 4: sin(3pi/7), sin(2pi/7), sin(pi/7), 0. An h of H or more leaves
// the window as it is.
void CPhaseVocoderV3::BuildSecondWindowRight(int h)
{
    if (h >= m_H)
        return;
    float* w = m_secondWindow.Channel(0);
    vecop_zero(w + m_H, m_H);
    for (int e = 0; e < h; ++e)
        w[m_H + h - 1 - e] = std::sin(static_cast<float>(e) * kVocPi / static_cast<float>(2 * h - 1));
}

void CPhaseVocoderV3::BuildSecondWindowLeft(int h)
{
    if (h >= m_H)
        return;
    float* w = m_secondWindow.Channel(0);
    vecop_zero(w, m_H);
    for (int j = m_H - h; j < m_H; ++j)
        w[j] = w[m_L - 1 - j];
}

// Clears stream state, hops and factor but keeps the windows and tables. Bypass stays on until
// SetHops sees a factor other than 1 or peak-per-bin mode clears it. With h = 0, the second-input
// window becomes all zeros.
void CPhaseVocoderV3::Reset()
{
    m_halfN = m_N / 2;
    m_binLimit = m_splitBin = m_H;
    m_ha = m_hs = 0;
    m_frameCounter = m_peakCount = m_currentPart = m_previousPart = m_gainCountdown = 0;
    m_factorInUse = 0.0f;
    m_transientPosition = m_transientGridOffset = 0;
    m_peakPerBin = m_secondInput = 0;
    m_bypass = 1;
    m_transientPositionFlag = 1;
    m_input.Zero();
    m_inputStart.Zero();
    m_secondFrame.Zero();
    m_accumulator.Zero();
    m_analysisPhase.Zero();
    m_synthesisPhase.Zero();
    m_heldMagnitude.Zero();
    m_secondAccumulator.Zero();
    m_outputGain.Zero();
    m_peakState.Zero();
    m_binState.Zero();
    m_magnitudeHistory.Zero();
    m_peakList.Zero();
    m_peakOf.Zero();
    m_scratchList.Zero();
    float* windowSum = m_outputGain.Channel(1);
    for (int i = 0; i < m_N; ++i)
        windowSum[i] = kSmallestNormal;
    BuildSecondWindowRight(0);
    BuildSecondWindowLeft(0);
}

int CPhaseVocoderV3::GridOffsetFor(int position, int ha) const
{
    if (ha <= 0)
        return 0;
    const int half = ha / 2;
    // The offset of position from the nearest multiple of ha, never below -half. Example: ha 256
    // and position 700 give (828 % 256) - 128 = -68, since 700 = 768 - 68.
    const int offset = (position + half) % ha - half;
    return offset > -half ? offset : -half;
}

int CPhaseVocoderV3::SetTransientPosition(int position, int enabled)
{
    m_transientPosition = position;
    m_transientPositionFlag = enabled;
    m_transientGridOffset = GridOffsetFor(position, m_ha);
    return m_ha > 0 ? (position + m_ha / 2) / m_ha : 0;
}

void CPhaseVocoderV3::SetPeakPerBin(int flag)
{
    m_peakPerBin = flag;
    if (flag != 0)
        m_bypass = 0;
}

float CPhaseVocoderV3::SetHops(int N, int analysisHop, int synthesisHop, float factor)
{
    // With both hops unchanged, the factor argument is not taken; only the bypass follows the
    // factor already stored.
    if (synthesisHop == m_hs && analysisHop == m_ha)
    {
        if (!(m_newFactor == 1.0f))
            m_bypass = 0;
        return m_newFactor;
    }
    const int L = m_L;
    if (analysisHop != m_ha)
        VocBuildExpectedAdvance(m_expectedAdvance.Channel(0), L, analysisHop);
    const int n = m_N;
    // The analysis window is a Hamming power: 1 for a hop above N/8, otherwise 4 below factor 1.5
    // and 3 from it. It is kept when the hop stays small, the old hop was below N/4 and the factor
    // stays in the same class.
    const int power = analysisHop > n / 8 ? 1 : (factor < 1.5f ? 4 : 3);
    const bool sameClass =
        factor < 1.5f ? (m_factorInUse > 0.0f && m_factorInUse < 1.5f) : m_factorInUse >= 1.5f;
    const bool keepWindow = analysisHop <= n / 8 && m_ha < n / 4 && sameClass;
    if (!keepWindow)
        BuildHammingPower(m_analysisWindow.Channel(0), m_work.Channel(0), m_cosineTable.Channel(0), n, power);
    float* synthesis = m_synthesisWindow.Channel(0);
    // Below factor 0.75, the synthesis window's first half is the Hann window to the tenth power,
    // flushed to 0 once under 1e-20, and its second half is the cube. It is built only when the
    // factor in use is not already between 0 and 1. From 0.75 up, the analysis window is copied
    // unless the factor in use is already 0.75 or more.
    if (factor < 0.75f)
    {
        if (!(m_factorInUse > 0.0f && m_factorInUse < 1.0f))
        {
            // Compression: a steep leading edge, so late energy of a frame does not smear back.
            const float* cosTable = m_cosineTable.Channel(0);
            for (int j = 0; j < n / 2; ++j)
            {
                const float hann = 0.5f - 0.5f * cosTable[j];
                float v = hann;
                for (int i = 0; i < 9; ++i)
                {
                    v *= hann;
                    if (v < 1e-20f)
                    {
                        v = 0.0f;
                        break;
                    }
                }
                synthesis[j] = v;
                synthesis[n - 1 - j] = hann * hann * hann;
            }
        }
    }
    else if (!(m_factorInUse >= 0.75f))
        VocCopyFloats(synthesis, m_analysisWindow.Channel(0), n);
    // The product of both windows, summed hop by hop into the running window sum that sets the
    // output gain.
    VocCopyFloats(m_windowProduct.Channel(0), m_analysisWindow.Channel(0), n);
    vecop_mul(m_windowProduct.Channel(0), synthesis, n);
    // Restarts the gain updates. With N = 4096 and hs 512, the countdown 2560 drops by 512 per
    // hop, and updates run while it is above -2048: nine hops. That is enough to shift the old
    // window sum, eight hops long, fully out.
    m_gainCountdown = n / 2 + synthesisHop;
    if (m_secondInput != 0)
        BuildSecondWindowRight(synthesisHop);
    m_newFactor = factor;
    m_hs = synthesisHop;
    m_ha = analysisHop;
    m_N = N;
    const float* window = m_analysisWindow.Channel(0);
    float total = 0.0f, head = 0.0f;
    for (int i = n / 2; i < n; ++i)
        total += window[i];
    for (int i = n / 2; i < n / 2 + synthesisHop && i < n; ++i)
        head += window[i];
    // The onset gain is the window's second half over its first hs samples after the centre, at
    // most 4: a head holding a quarter of that half gives 4.
    m_onsetGain = head > 0.0f && total / head < 4.0f ? total / head : 4.0f;
    m_transientGridOffset = GridOffsetFor(m_transientPosition, m_ha);
    // Before the first frame, the factor applies at once; later, SynthesisSpectrum takes it on at
    // the end of a frame.
    if (m_frameCounter == 0)
        m_factorInUse = factor;
    if (!(m_newFactor == 1.0f))
        m_bypass = 0;
    return m_newFactor;
}

int CPhaseVocoderV3::ProcessSubStep(const float* const* in, const float* const* in2, float* const* out,
                                    int index)
{
    const bool second = in2 != nullptr && m_secondInput != 0;
    // An index at or below -512 only records the previous part as 512, and a channel beyond the
    // count is ignored. Every call returns the synthesis hop.
    if (index <= -512)
    {
        m_previousPart = 512;
        return m_hs;
    }
    const auto [c, part] = VocDecodeSubStep(index);
    if (c >= m_channels)
        return m_hs;
    m_currentPart = part;
    switch (part)
    {
        case 0:
        {
            // The frame advances by ha: along the buffer while there is room, else its kept
            // part moves back to the start.
            float* buffer = m_input.Channel(c);
            int& start = m_inputStart.Channel(0)[c];
            // With a buffer of M frames, the frame start moves on by ha while start + ha + N fits
            // in M. Otherwise the last N - ha samples move to the front and the start returns to
            // 0. Either way, the new ha samples land at start + N - ha, ending the frame.
            if (start + m_ha + m_N <= m_input.Frames())
                start += m_ha;
            else
            {
                std::memmove(buffer, buffer + start + m_ha, sizeof(float) * static_cast<size_t>(m_N - m_ha));
                start = 0;
            }
            CopyFiniteSamples(buffer + start + m_N - m_ha, in[c], m_ha);
            // The transient position counts down by ha per frame, on channel 0, until it is no
            // more than -N/2.
            if (c == 0 && m_transientPosition > -m_halfN)
                m_transientPosition -= m_ha;
            if (index >= 0)
                AnalysisTransforms(c);
            break;
        }
        case 1:
            PhaseAnalysis(c, second ? in2 : nullptr);
            break;
        case 2:
            if (c == 0)
            {
                m_peakCount = PickPeaks();
                ++m_frameCounter;
            }
            break;
        case 3:
            SynthesisSpectrum(c, second);
            if (second)
            {
                vecop_mul(m_work.Channel(0), m_secondMask.Channel(0), m_L);
                vecop_mul(m_synthesisSpectrum.Channel(0), m_mainMask.Channel(0), m_L);
            }
            break;
        default:
            Output(c, second, out);
            break;
    }
    m_previousPart = index < 0 ? 512 : part;
    return m_hs;
}

void CPhaseVocoderV3::AnalysisTransforms(int c)
{
    const int N = m_N, L = m_L, half = m_halfN;
    float* work0 = m_work.Channel(0);
    float* work1 = m_work.Channel(1);
    if (L != N) // the padding of a longer transform; at L == N every sample is written below
    {
        vecop_zero(work0, L);
        vecop_zero(work1, L);
    }
    // Zero-phase frame: the second half of the frame first, the first half at the end.
    const float* frame = InputFrame(c);
    const float* window = m_analysisWindow.Channel(0);
    CwlfFFT_If* fft = m_fft->Transform();
    float* spectrum = m_spectrum.Channel(c);
    const float* ramp = m_timeRamp.Channel(0);
    if (L == N)
    {
        // Windowed in one pass each, straight into place: channel 0's windowed frame goes to
        // work1, which transient detection reads, and its time-weighted copy to work0.
        float* framed = c == 0 ? work1 : work0;
        MultiplyInto(framed, frame + half, window + half, half);
        MultiplyInto(framed + half, frame, window, half);
        VocForwardScaled(fft, spectrum, framed, L);
        if (c != 0)
            return;
        MultiplyInto(work0, work1, ramp + half, half);
        MultiplyInto(work0 + half, work1 + half, ramp, half);
    }
    else
    {
        VocZeroPhaseFrame(work0, frame, window, half, L);
        VocForwardScaled(fft, spectrum, work0, L);
        if (c != 0)
            return;
        VocCopyFloats(work1, work0, N);
        vecop_mul(work0, ramp + half, half);
        vecop_mul(work0 + L - half, ramp, half);
    }
    // With vecop_mul working element by element on the interleaved pairs, entry k becomes re × re'
    // + im × im', the real part of one spectrum times the conjugate of the other. Summed over
    // bins, this tracks the ramp-weighted energy. Writing entry k reads 2k and 2k + 1, which are
    // not yet overwritten as k rises.
    float* product = m_timeWeighted.Channel(0);
    VocForwardScaled(fft, product, work0, L);
    vecop_mul(product, spectrum, L);
    for (int k = 1; k < m_H; ++k)
        product[k] = product[2 * k] + product[2 * k + 1];
}

void CPhaseVocoderV3::PhaseAnalysis(int c, const float* const* in2)
{
    const int H = m_H, L = m_L, N = m_N;
    VocAnalysePhase(c, H,
                    {m_phaseScratch, m_spectrum, m_magnitude, m_analysisPhase, m_expectedAdvance,
                     m_instantFrequency, m_magnitudeHistory});
    if (in2 == nullptr)
        return;
    // Channel 0 resets the masks each frame: the second input gets only the DC and Nyquist pair
    // and the main input every value, until part 3 marks bins.
    if (c == 0)
    {
        float* secondMask = m_secondMask.Channel(0);
        vecop_zero(secondMask, L);
        secondMask[0] = secondMask[1] = 1.0f;
        float* mainMask = m_mainMask.Channel(0);
        vecop_zero(mainMask, L);
        vecop_add_const(mainMask, 1.0f, L);
    }
    float* frame = m_secondFrame.Channel(c);
    // Up to hs new second-input samples fill the frame from its centre. The frame is windowed by
    // the second window and transformed in place in work0, where part 3 masks it and Output
    // inverts it.
    CopyFiniteSamples(frame + m_halfN, in2[c], m_hs < N - m_halfN ? m_hs : N - m_halfN);
    float* work0 = m_work.Channel(0);
    if (L != N)
        vecop_zero(work0 + N, L - N);
    VocCopyFloats(work0, frame, N);
    vecop_mul(work0, m_secondWindow.Channel(0), L);
    VocForwardScaled(m_fft->Transform(), work0, work0, L);
}

int CPhaseVocoderV3::PickPeaks()
{
    PeakPickData<WrpTransientState_t> d{m_instantFrequency.Channel(0),
                                        m_magnitude.Channel(0),
                                        m_binState.Channel(0),
                                        m_peakList.Channel(0),
                                        m_peakOf.Channel(0),
                                        m_scratchList.Channel(0),
                                        m_nearestStop.Channel(0),
                                        m_L,
                                        m_H,
                                        m_binLimit,
                                        m_ha,
                                        m_peakPerBin != 0,
                                        false};
    return PickPeaksOnChannel0(d);
}

void CPhaseVocoderV3::SetPeaksInState(int from, int to)
{
    const int* list = m_peakList.Channel(0);
    WrpTransientState_t* state = m_peakState.Channel(0);
    for (int j = 0; j < m_peakCount; ++j)
        if (state[list[j]] == from)
            state[list[j]] = static_cast<WrpTransientState_t>(to);
}

void CPhaseVocoderV3::DetectTransients()
{
    const int H = m_H, N = m_N, ha = m_ha;
    const int count = VocLowPeakBins(m_L); // the peak picking's always-peak bins
    // Flux compares against magnitudes from back frames earlier: N = 4096 and ha = 512 give 8/4 +
    // 1 = 3, capped to the history.
    const int back = (N / ha) / 4 + 1;
    const float* mag = m_magnitude.Channel(0);
    const float* old = m_magnitudeHistory.Channel(back < kVocHistoryFrames ? back : kVocHistoryFrames - 1);
    const float* product = m_timeWeighted.Channel(0);
    const int* list = m_peakList.Channel(0);
    const int* peakOf = m_peakOf.Channel(0);
    float* flux = m_fluxRatio.Channel(0);
    float* energy = m_peakEnergy.Channel(0);
    float* centroid = m_timeCentroid.Channel(0);
    WrpTransientState_t* state = m_peakState.Channel(0);
    const WrpTransientState_t* binState = m_binState.Channel(0);

    state[0] = WRP_TRANSIENT_NONE;
    // g scales the centroid thresholds with the hop: ha = N/16 gives 0.5, so lo = -0.1 and hi =
    // 0.05 without per-bin peaks.
    const float g = std::fmin(1.0f, static_cast<float>(ha) / static_cast<float>(N / 8));
    float lowEnergy = 0.0f, centroidSum = 0.0f, totalEnergy = 1e-24f;
    {
        float F = 0.0f, G = 1e-24f, S = 0.0f, E = 1e-24f;
        // The always-peak low bins are pooled into one flux, energy and centroid, shared by the
        // first count - 1 list entries. The lower half of these bins counts as low energy; the
        // upper half joins the totals.
        for (int k = 1; k < count && k < H; ++k)
        {
            const float diff = (mag[k] - old[k]) * (mag[k] - old[k]);
            if (diff > 1e-14f)
                F += diff;
            G += old[k] * old[k];
            // S sums the ramp-weighted energy with its sign flipped, so S/E is negative when the
            // energy lies mostly after the frame centre.
            S -= product[k];
            const float e = mag[k] * mag[k];
            E += e;
            if (k <= count / 2)
                lowEnergy += e;
            else
            {
                totalEnergy += e;
                centroidSum -= product[k];
            }
        }
        for (int j = 0; j <= count - 2 && j < H; ++j)
        {
            flux[j] = F / G;
            energy[j] = lowEnergy / static_cast<float>(count - 1);
            centroid[j] = S / E;
        }
    }
    int k = count - 2 > 0 ? count - 2 : 0;
    for (int j = count - 2 > 0 ? count - 2 : 0; j < m_peakCount; ++j)
    {
        const int p = list[j];
        centroid[p] = 0.0f;
        float F = 0.0f, G = 1e-24f, S = 0.0f, E = 1e-24f;
        // Each peak takes the bins, walked once in ascending order, that peakOf maps to it or to
        // an earlier peak.
        while (k < H && k < m_binLimit && peakOf[k] <= p)
        {
            const float diff = (mag[k] - old[k]) * (mag[k] - old[k]);
            if (diff > 1e-14f)
                F += diff;
            G += old[k] * old[k];
            S -= product[k];
            E += mag[k] * mag[k];
            ++k;
        }
        energy[j] = E;
        flux[j] = F / G;
        centroid[p] = S / E;
        centroidSum += S;
        totalEnergy += E;
    }
    const float T = totalEnergy + lowEnergy;
    const float hc = centroidSum / (totalEnergy + 1e-24f);
    const bool perBin = m_peakPerBin != 0;
    const float lo = perBin ? -0.5f * g : -0.2f * g;
    const float hi = perBin ? 0.5f * g : 0.1f * g;
    const float z = perBin ? -0.5f : (m_newFactor >= 1.5f ? -0.25f : -0.225f);
    const bool firstFrame = m_frameCounter == 1;
    float preEnergy = 0.0f, onsetEnergy = 0.0f, postEnergy = 0.0f;
    bool onset = false;
    for (int j = 0; j < m_peakCount; ++j)
    {
        const int p = list[j];
        const int q = binState[p];
        WrpTransientState_t s;
        // A flux of at most 0.75 keeps a peak steady. A centroid at or below lo (energy late in
        // the frame), or a whole-frame centroid at or below z, gives pre. A centroid below hi
        // gives an onset when the flux exceeds 5 or the bin was in state 1. Remaining cases hold
        // pre through a factor change, give post below factor 0.5, or stay steady. On the first
        // frame, pre and the last case become onsets.
        if (flux[j] <= 0.75f)
            s = WRP_TRANSIENT_NONE;
        else if (centroid[p] <= lo || hc <= z)
        {
            s = firstFrame ? WRP_TRANSIENT_ONSET : WRP_TRANSIENT_PRE;
            preEnergy += energy[j];
        }
        else if (centroid[p] < hi || q == 1)
        {
            if ((flux[j] > 5.0f && q != 2) || q == 1)
            {
                s = WRP_TRANSIENT_ONSET;
                onsetEnergy += energy[j];
                onset = true;
            }
            else
                s = WRP_TRANSIENT_NONE;
        }
        else if (m_newFactor != m_factorInUse && q == 2)
        {
            s = WRP_TRANSIENT_PRE;
            preEnergy += energy[j];
        }
        else if (m_factorInUse < 0.5f)
        {
            s = WRP_TRANSIENT_POST;
            postEnergy += energy[j];
        }
        else
            s = firstFrame ? WRP_TRANSIENT_ONSET : WRP_TRANSIENT_NONE;
        state[p] = s;
    }
    // Where inside the frame the onset is: where the attack around the largest windowed
    // sample starts, from the centre.
    int e = 0;
    if (onset)
    {
        // work1 still holds channel 0's windowed frame, in zero-phase order, from part 0.
        float* frame = m_work.Channel(1);
        vecop_abs(frame, N);
        float largest = 0.0f;
        vecop_max_index(frame, &largest, &e, N);
        e = AttackStartIndex(frame, m_analysisWindow.Channel(0), N, e);
        // Example N = 4096, ha = 512: index 300 stays, 3900 becomes -196 (before the centre), and
        // 1000, too far from the centre, becomes 0.
        if (e > ha)
            e = e > N - ha ? e - N : 0;
    }
    m_onsetOffset = e;
    const int r = m_transientPosition, o = m_transientGridOffset, a = ha / 2;
    // A transient position close ahead overrides the energy rules. While it lies more than half a
    // hop past the grid offset, onsets wait as pre, with bypass at factor 1. Inside that range,
    // pre peaks become onsets at the grid offset.
    if (m_transientPositionFlag != 0 && r <= N / 2 && r >= o - a)
    {
        if (r > o + a)
        {
            SetPeaksInState(WRP_TRANSIENT_ONSET, WRP_TRANSIENT_PRE);
            if (m_newFactor == 1.0f)
                m_bypass = 1;
        }
        else
        {
            m_onsetOffset = o;
            SetPeaksInState(WRP_TRANSIENT_PRE, WRP_TRANSIENT_ONSET);
        }
        return;
    }
    bool bypass = false;
    // Otherwise energy decides. Onset peaks above 20% of the total promote every pre peak. Pre
    // peaks above 20%, with a late frame centroid and more energy than the onsets, demote every
    // onset instead. Post peaks above 40% take all steady peaks with them.
    if (onsetEnergy / T > 0.2f)
    {
        SetPeaksInState(WRP_TRANSIENT_PRE, WRP_TRANSIENT_ONSET);
        bypass = m_newFactor == 1.0f && r > -N / 2;
    }
    if (preEnergy / T > 0.2f && lo > hc && preEnergy > onsetEnergy)
    {
        SetPeaksInState(WRP_TRANSIENT_ONSET, WRP_TRANSIENT_PRE);
        return;
    }
    if (postEnergy / T > 0.4f)
        SetPeaksInState(WRP_TRANSIENT_NONE, WRP_TRANSIENT_POST);
    if (bypass)
        m_bypass = 1;
}

void CPhaseVocoderV3::SynthesisSpectrum(int c, bool second)
{
    const int H = m_H, L = m_L, N = m_N, B = m_binLimit;
    const bool blend = second && c == 0;
    // Detection runs on channel 0 only, when the previous part was below 3.
    if (c == 0 && m_peakCount != 0 && m_previousPart < 3)
        DetectTransients();
    if (m_frameCounter == 1)
        m_onsetOffset = 0;
    const int e = m_onsetOffset;
    const float f = m_factorInUse;
    // Example: e = -196 at factor 2 gives d = -196 + 392 = 196.
    const float d = static_cast<float>(e) - static_cast<float>(e) * f;
    const float t = d * kVocTwoPi / static_cast<float>(N);
    float* out = m_synthesisSpectrum.Channel(0);
    float* secondMask = m_secondMask.Channel(0);
    float* mainMask = m_mainMask.Channel(0);
    if (blend)
        m_markedBins = 0;
    if (m_peakCount == 0)
        vecop_zero(out, L);
    else
    {
        const int* list = m_peakList.Channel(0);
        const int* peakOf = m_peakOf.Channel(0);
        WrpTransientState_t* state = m_peakState.Channel(0);
        const WrpTransientState_t* binState = m_binState.Channel(0);
        float* rotation = m_rotation.Channel(0);
        float* rotCos = m_rotationCos.Channel(0);
        float* rotSin = m_rotationSin.Channel(0);
        if (c == 0)
        {
            VocAdvancePeakPhases(VocPeakPhaseData<WrpTransientState_t>{
                state, list, m_peakCount, m_analysisPhase.Channel(0), m_synthesisPhase.Channel(0),
                m_expectedAdvance.Channel(0), m_instantFrequency.Channel(0), f, m_previousPart < 3,
                m_newPhase.Channel(0), m_sinCos.Channel(0)});
            VocScatterRotations(m_sinCos, list, m_peakCount, rotation, rotCos, rotSin);
        }
        // The synthesis phase starts from the analysis phase: bins 1 to B - 1 take it with their
        // rotation below, the others as they are.
        float* synthPhase = m_synthesisPhase.Channel(c);
        const float* analysisPhase = m_analysisPhase.Channel(c);
        const int rotatedEnd = B > 1 ? B : 1;
        synthPhase[0] = analysisPhase[0];
        VocCopyFloats(synthPhase + rotatedEnd, analysisPhase + rotatedEnd, H + 1 - rotatedEnd);
        // Bins 1 to B - 1 and the DC and Nyquist pair are all written below.
        const int written = B > 1 ? 2 * B : 2;
        if (written < L)
            vecop_zero(out + written, L - written);
        const float* X = m_spectrum.Channel(c);
        const float* mag = m_magnitude.Channel(c);
        float* held = m_heldMagnitude.Channel(c);
        const float* product = m_windowProduct.Channel(0);
        const float* centroid = m_timeCentroid.Channel(0);
        // The window product at the centre, divided by its value at the onset and capped at 1.5,
        // times the onset gain: a value 0.8 times the centre value gives 1.25 × m_onsetGain.
        const float onsetScale = std::fmin(1.5f, product[N / 2] / product[N / 2 + e]) * m_onsetGain;
        BinPass pass{peakOf,
                     state,
                     binState,
                     rotation,
                     rotCos,
                     rotSin,
                     X,
                     mag,
                     centroid,
                     analysisPhase,
                     synthPhase,
                     out,
                     held,
                     secondMask,
                     mainMask,
                     B,
                     blend ? m_splitBin : B,
                     d,
                     t,
                     onsetScale};
        m_markedBins += RotateBins(pass);
        VocSetDcNyquist(out, synthPhase, mag, H);
    }
    if (blend && m_splitBin < B)
    {
        const float span = static_cast<float>(B - m_splitBin);
        // When under a quarter of the split range is left unmarked, the whole range goes to the
        // second input: 100 bins with 80 marked leaves 0.2.
        if ((span - static_cast<float>(m_markedBins)) / span < 0.25f)
            for (int k = m_splitBin > 0 ? m_splitBin : 0; k < B; ++k)
            {
                secondMask[2 * k] = secondMask[2 * k + 1] = 1.0f;
                mainMask[2 * k] = mainMask[2 * k + 1] = 0.0f;
            }
    }
    if (c == m_channels - 1 && m_peakCount != 0)
    {
        const int* peakOf = m_peakOf.Channel(0);
        const WrpTransientState_t* state = m_peakState.Channel(0);
        WrpTransientState_t* binState = m_binState.Channel(0);
        // The last channel turns per-peak states into per-bin ones for the next frame's detection
        // and RotateBins.
        for (int k = 1; k < B; ++k)
            binState[k] = state[peakOf[k]];
    }
    m_factorInUse = m_newFactor;
}

void CPhaseVocoderV3::InverseAndOverlapAdd(int c)
{
    const int L = m_L, N = m_N, half = m_halfN, hs = m_hs;
    CwlfFFT_If* fft = m_fft->Transform();
    float* frame = m_synthesisSpectrum.Channel(0);
    if (m_bypass != 0)
        fft->Inverse(frame, m_spectrum.Channel(c));
    else
        fft->Inverse(frame, frame);
    float* accumulator = m_accumulator.Channel(c);
    const float* window = m_synthesisWindow.Channel(0);
    // The inverse frame is zero-phase, so its tail is the first half in time; both halves are
    // windowed onto the accumulator.
    AddProduct(accumulator, frame + (L - half), window, half);
    AddProduct(accumulator + half, frame, window + half, half);
    float* gain = m_outputGain.Channel(0);
    // While the countdown runs, channel 0 adds the window product to the running sum each hop. The
    // first hs sums, after vecop_threshold_lt_val at 1e-5, divide a gain of 1, and the sum then
    // shifts by hs. Afterwards the last gain stays in use for every channel.
    if (c == 0 && m_gainCountdown > -half)
    {
        float* windowSum = m_outputGain.Channel(1);
        vecop_add(windowSum, m_windowProduct.Channel(0), N);
        for (int i = 0; i < hs; ++i)
            gain[i] = 1.0f;
        vecop_threshold_lt_val(windowSum, 1e-5f, 1e-5f, hs);
        vecop_div(gain, windowSum, hs);
        ShiftLeft(windowSum, N, hs);
        m_gainCountdown -= hs;
    }
    vecop_mul(accumulator, gain, hs);
}

void CPhaseVocoderV3::Output(int c, bool second, float* const* out)
{
    const int N = m_N, hs = m_hs, half = m_halfN;
    InverseAndOverlapAdd(c);
    float* accumulator = m_accumulator.Channel(c);
    if (second)
    {
        float* work0 = m_work.Channel(0);
        CwlfFFT_If* fft = m_fft->Transform();
        fft->Inverse(work0, work0);
        float* secondAccumulator = m_secondAccumulator.Channel(c);
        AddProduct(secondAccumulator, work0, m_secondWindow.Channel(0), N);
        if (m_bypass == 0)
            vecop_add(accumulator, secondAccumulator, hs);
        // Both shifts move only what survives the zeroing that follows them.
        std::memmove(secondAccumulator, secondAccumulator + hs, sizeof(float) * static_cast<size_t>(half));
        vecop_zero(secondAccumulator + half, N - half);
        float* frame = m_secondFrame.Channel(c);
        const int kept = hs < N - half ? hs : N - half;
        std::memmove(frame + half - hs, frame + half, sizeof(float) * static_cast<size_t>(kept));
        vecop_zero(frame + half, N - half);
    }
    VocEmitHop(out, c, accumulator, N, hs);
    // SetHops sets the countdown to N/2 + hs, so it equals half after the first gain update; the
    // second window's left edge then follows the right one built for the new hop.
    if (c == m_channels - 1 && m_secondInput != 0 && m_gainCountdown == half)
        BuildSecondWindowLeft(hs);
}
