// Pieces the two phase vocoders share: the FFT holder, its scoped pointer, window building, the
// steps of a hop both take the same way, and the peak picking on channel 0 (the mobile vocoder
// runs a lighter variant of it).
#pragma once

#include "CTBuffer.h"
#include "EngineMemory.h"
#include "VecOps.h"
#include "WlfFFT.h"

#include <cmath>
#include <cstdlib>

constexpr float kVocPi = 3.1415927f;
// Frames of magnitude history both vocoders keep for transient detection.
constexpr int kVocHistoryFrames = 32;

int VocNextPowerOfTwo(int n);
void VocCopyFloats(float* dst, const float* src, int n);

// Visitors of a vocoder's buffer list (its ForEachBuffer): one makes each buffer, the other adds
// up what each will take, so that set-up and the memory plan read the same list.
struct VocAllocateBuffer
{
    template <typename Buffer> void operator()(Buffer& buffer, int count, int frames) const
    {
        buffer.Allocate(count, frames);
    }
};
struct VocPlannedBytes
{
    double bytes = 0.0;
    template <typename Buffer> void operator()(Buffer&, int count, int frames)
    {
        bytes += Buffer::PlannedBytes(count, frames);
    }
};

// The buffers of the phase analysis step that both vocoders share.
struct VocPhaseAnalysisBuffers
{
    CTBuffer<float>& phaseScratch;
    CTBuffer<float>& spectrum;
    CTBuffer<float>& magnitude;
    CTBuffer<float>& analysisPhase;
    CTBuffer<float>& expectedAdvance;
    CTBuffer<float>& instantFrequency;
    CTBuffer<float>& magnitudeHistory;
};

// Phase and magnitude of channel c's packed spectrum (H bins); on channel 0 also the
// instantaneous frequency and a new magnitude history frame; the frame's phase, with the signs
// of the DC and Nyquist values, is kept for the next frame. Leaves the phase in phaseScratch.
void VocAnalysePhase(int c, int H, const VocPhaseAnalysisBuffers& b);
constexpr float kVocTwoPi = 6.2831855f;

// Holds one real FFT object of the current processor level.
class CFFT
{
public:
    TLS_ENGINE_ALLOCATED

    // Makes the transform for `length` points; throws std::bad_alloc on failure.
    explicit CFFT(int length);
    CFFT(const CFFT&) = delete;
    CFFT& operator=(const CFFT&) = delete;
    virtual ~CFFT();

    CwlfFFT_If* Transform() const { return m_fft; }

private:
    CwlfFFT_If* m_fft = nullptr;
};

template <typename T> class CScopedPtrIf
{
public:
    virtual ~CScopedPtrIf() = default;
    // Takes the new object; destroys the held one when it differs.
    virtual void reset(T* object) = 0;
};

template <typename T> class CScopedPtr final : public CScopedPtrIf<T>
{
public:
    CScopedPtr() = default;
    CScopedPtr(const CScopedPtr&) = delete;
    CScopedPtr& operator=(const CScopedPtr&) = delete;
    ~CScopedPtr() override { delete m_object; }
    void reset(T* object) override
    {
        if (object != m_object)
            delete m_object;
        m_object = object;
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }

private:
    T* m_object = nullptr;
};

// NaN and infinite samples become 0 on the way in, so one bad sample cannot poison the
// overlap-add and the phase history of every later frame.
inline void CopyFiniteSamples(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float v = src[i];
        dst[i] = std::isfinite(v) ? v : 0.0f;
    }
}

// cos(2 pi i / (N - 1)) for i < N, through the table's sine-cosine operation.
void BuildCosineTable(float* cosTable, float* angles, float* sines, int N);
// (0.53836 - 0.46164 cos(2 pi i / (N - 1))) to the power m; `work` holds N floats of scratch.
void BuildHammingPower(float* window, float* work, const float* cosTable, int N, int power);
// Moves n - shift floats left by shift and zeroes the last shift of the n.
void ShiftLeft(float* data, int n, int shift);

// Channel and part of a sub-step index: channel * 5 + part, or -(channel + 1) for part 0 alone
// (the frame moves on without an analysis).
struct VocSubStep
{
    int channel;
    int part;
};

inline VocSubStep VocDecodeSubStep(int index)
{
    if (index < 0)
        return {-index - 1, 0};
    return {index / 5, index % 5};
}

// The expected phase advance of every bin k < L over one analysis hop: 2 pi k ha / L.
void VocBuildExpectedAdvance(float* advance, int L, int analysisHop);

// The zero-phase frame of `half` + `half` samples into an L-float buffer: the windowed second
// half first, the windowed first half at the end; the padding between is left as it is.
void VocZeroPhaseFrame(float* dst, const float* frame, const float* window, int half, int L);

// The packed spectrum of an L-point frame, scaled by 1 / L; spectrum may equal frame.
void VocForwardScaled(CwlfFFT_If* fft, float* spectrum, const float* frame, int L);

// Channel-0 inputs and outputs of the new peak phases. State is the vocoder's transient state
// enum; only its ONSET and NONE values are read here.
template <typename State> struct VocPeakPhaseData
{
    State* state; // by bin; an onset not freshly analysed is dropped to NONE
    const int* peakList;
    int peakCount;
    const float* analysisPhase;
    const float* synthesisPhase;
    const float* expectedAdvance;
    const float* instantFrequency;
    float factor;
    bool analysed; // the frame's analysis parts ran since the last synthesis
    float* newPhase;
    float* angles; // out: each peak's turn from its analysis phase
};

// Every peak's new synthesis phase: at an onset of a freshly analysed frame a phase reset (the
// analysis phase, kept within a turn of the running phase), else the running phase advanced by
// the peak's frequency times the factor. Wrapped, then given as the turn from the analysis phase.
template <typename State> void VocAdvancePeakPhases(const VocPeakPhaseData<State>& d)
{
    const int* list = d.peakList;
    const float* phase = d.analysisPhase;
    const float* synth = d.synthesisPhase;
    const float* advance = d.expectedAdvance;
    float* fresh = d.newPhase;
    for (int i = 0; i < d.peakCount; ++i)
    {
        const int p = list[i];
        if (d.state[p] == State::WRP_TRANSIENT_ONSET && d.analysed)
        {
            const float y = phase[p] - synth[p] - advance[p] + kVocPi;
            const float wrapped = y + kVocTwoPi * std::floor(-y / kVocTwoPi) + kVocPi;
            fresh[i] = synth[p] + advance[p] + wrapped;
        }
        else
        {
            if (d.state[p] == State::WRP_TRANSIENT_ONSET)
                d.state[p] = State::WRP_TRANSIENT_NONE;
            fresh[i] = synth[p] + d.instantFrequency[p] * d.factor;
        }
    }
    vecop_wrap_phase(fresh, fresh, d.peakCount);
    for (int i = 0; i < d.peakCount; ++i)
        d.angles[i] = fresh[i] - phase[list[i]];
}

// Sine and cosine of the peak angles in sinCos channel 0 (into channels 1 and 2), and each
// peak's angle, cosine and sine stored at its bin.
void VocScatterRotations(CTBuffer<float>& sinCos, const int* peakList, int peakCount, float* rotation,
                         float* rotCos, float* rotSin);

// The DC and Nyquist values of the synthesis spectrum from their phases and magnitudes.
inline void VocSetDcNyquist(float* out, const float* synthPhase, const float* magnitude, int H)
{
    out[0] = std::cos(synthPhase[0]) * 2.0f * magnitude[0];
    out[1] = std::cos(synthPhase[H]) * 2.0f * magnitude[H];
}

// Hands the first hs samples of the accumulator to out[c] when the owner gave one, then moves
// the accumulator on by hs.
void VocEmitHop(float* const* out, int c, float* accumulator, int N, int hs);

// Wraps into (-pi, pi] the way the table's wrap operation does, for single values.
inline float WrapPhase(float x)
{
    const float y = x + kVocPi;
    return y + kVocPi + kVocTwoPi * std::floor(-y * 0.159154937f);
}

// The lowest bins of a frame, each always a peak and decided together for transients; the
// next as many take the looser candidate rule. The band keeps its share of the frame: 8 bins
// of a 2048-point frame, 16 of 4096. The cores' 2048-point frames (below 32 kHz) have bins as
// wide as the 4096-point ones at twice the rate, so there the band reaches half as high.
inline int VocLowPeakBins(int L)
{
    return L / 256 > 1 ? L / 256 : 1;
}

// Channel-0 inputs and outputs of peak picking. Buffers hold H entries (the bin buffers also
// take the bin limit B <= H).
template <typename State> struct PeakPickData
{
    const float* instantFrequency; // radians per analysis hop, per bin
    const float* magnitude;
    const State* binState; // null: bin states play no part (mobile vocoder)
    int* peakList;
    int* peakOf;
    int* scratch;
    int* nearestStop; // H entries for the bin-to-peak lookup, or null for the plain walk
    int L;
    int H;
    int B;
    int analysisHop;
    bool peakPerBin;
    bool mobile;
};

// Chooses the peaks of the frame and assigns every bin below B to one of them; returns the
// peak count (at least 1 when B >= 1). The last peak is always B - 1.
template <typename State> int PickPeaksOnChannel0(const PeakPickData<State>& d)
{
    int* list = d.peakList;
    int* peakOf = d.peakOf;
    int* scratch = d.scratch;
    const int B = d.B;
    const int H = d.H;
    const int count = VocLowPeakBins(d.L);
    const float* mag = d.magnitude;
    auto stateOf = [&](int k) { return d.binState != nullptr ? static_cast<int>(d.binState[k]) : 0; };
    auto clampBin = [&](int k) { return k < 0 ? 0 : (k >= H ? H - 1 : k); };
    auto m = [&](int k) { return mag[clampBin(k)]; };

    scratch[0] = 1;
    if (d.peakPerBin)
    {
        for (int k = 0; k < B; ++k)
        {
            list[k] = k;
            peakOf[k] = k;
        }
        return B;
    }
    // Targets: the bin each bin's frequency points at (held in the peak-of buffer for now).
    // A target below bin 1 (NaN included) means the bin itself, one at or above H the top bin:
    // written as selects over a clamped value so that the loop vectorises.
    const float toBins = static_cast<float>(d.L) / (kVocTwoPi * static_cast<float>(d.analysisHop));
    const float top = static_cast<float>(H - 1);
    for (int k = 0; k < B; ++k)
    {
        const float v = d.instantFrequency[k] * toBins + 0.5f;
        const float clamped = top < v ? top : v;
        peakOf[k] = v >= 1.0f ? static_cast<int>(clamped) : k;
    }
    auto target = [&](int k) { return peakOf[clampBin(k)]; };

    // Candidates: where the targets turn from pointing up to pointing at or below themselves.
    int K = 0;
    for (int k = 1; k < count && k < H; ++k)
        list[K++] = k;
    if (d.mobile || d.binState == nullptr || count < 1 || B <= count)
    {
        for (int k = count; k < B; ++k)
        {
            const int dev = peakOf[k] - k;
            scratch[k] = dev;
            bool candidate;
            if (d.mobile)
                candidate = dev <= 0 && scratch[k - 1] > 0;
            else
            {
                const int st = stateOf(k);
                bool side;
                if (k == count)
                    side = true;
                else if (k < 2 * count)
                    side = scratch[k - 1] >= 0;
                else
                    side = scratch[k - 1] > 0;
                candidate = st == 2 || st == 3 || (dev <= 0 && side);
            }
            if (candidate)
                list[K++] = k;
        }
    }
    else
    {
        // The same rule with the previous deviation kept in a register and the list written
        // without a branch; the entry just past the last candidate keeps what it held.
        int kept = list[K];
        int keptAt = K;
        int previous = 0;
        for (int k = count; k < B; ++k)
        {
            const int dev = peakOf[k] - k;
            scratch[k] = dev;
            const int st = static_cast<int>(d.binState[k]);
            const bool side = k == count ? true : (k < 2 * count ? previous >= 0 : previous > 0);
            const bool candidate = st == 2 || st == 3 || (dev <= 0 && side);
            previous = dev;
            const int current = list[K];
            kept = keptAt != K ? current : kept;
            keptAt = K;
            list[K] = k;
            K += candidate ? 1 : 0;
        }
        if (keptAt == K) // written over without being taken: put back what it held
            list[K] = kept;
    }
    if (K == 0)
    {
        list[0] = B - 1;
        for (int k = 0; k < B; ++k)
            peakOf[k] = B - 1;
        return 1;
    }
    // c(K) and beyond read what earlier frames left in the list buffer.
    auto c = [&](int g) { return list[g < H ? g : H - 1]; };

    int accepted = 0;
    int g = 0;
    while (g < K && c(g) < d.L / 64)
    {
        scratch[accepted++] = c(g);
        ++g;
    }
    if (g <= 1)
    {
        if (m(c(2)) <= m(c(1)) || m(c(0)) > m(c(1)))
            scratch[accepted++] = c(1);
        g = 2;
    }
    // Lower edge of the region of c(g).
    int lower = c(g) > 1 ? c(g) : 1;
    {
        const int here = c(g), before = c(g - 1);
        while (lower > 0 && std::abs(target(lower) - here) < std::abs(target(lower) - before))
            --lower;
        lower += 1;
    }
    while (g < K && c(g) < d.L / 8)
    {
        const int v = c(g), u = c(g + 1);
        const int i = v > 1 ? v : 1;
        int j = i;
        while (j < H - 1 && j <= B - 2 && std::abs(target(j) - v) < std::abs(target(j) - u))
            ++j;
        int upper = j - 1 < B - 2 ? j - 1 : B - 2;
        if (upper < 0)
            upper = 0;
        if (m(i) >= m(lower) && m(i) >= m(upper))
            scratch[accepted++] = i;
        lower = upper + 1;
        ++g;
    }
    for (int gp = g > 1 ? g : 1; gp < K && c(gp) < B; ++gp)
    {
        const int v = c(gp);
        const bool localMax = m(v) >= m(c(gp - 1)) && m(v) >= m(c(gp + 1));
        const int st = stateOf(v);
        if (localMax || (!d.mobile && (st == 2 || st == 3)))
            scratch[accepted++] = v;
    }
    scratch[accepted > 0 ? accepted - 1 : 0] = B - 1;

    int peakCount;
    if (accepted > 0)
    {
        for (int i = 0; i < accepted; ++i)
            list[i] = scratch[i];
        peakCount = accepted;
    }
    else
    {
        list[K - 1] = B - 1;
        peakCount = K;
    }
    // Every bin follows the nearest peak of its target; ties go to the lower peak. The walk
    // below starts a few peaks back from the previous bin's. With strictly rising peaks, where
    // it stops is the later of its start and where a walk from the first peak stops, which a
    // table per target bin gives without the data-dependent loop.
    const int back = d.mobile ? 1 : 3;
    bool rising = d.nearestStop != nullptr;
    for (int i = 1; rising && i < peakCount; ++i)
        rising = list[i] > list[i - 1];
    if (rising)
    {
        // A walk from the first peak passes peak i - 1 for targets beyond the midpoint of peaks
        // i - 1 and i (2t > a + b), and stops there for all others.
        int* stop = d.nearestStop;
        int t = 0;
        for (int i = 1; i < peakCount && t < H; ++i)
        {
            const int sum = list[i - 1] + list[i];
            int last = sum >= 0 ? sum / 2 : -1; // the largest t with 2t <= sum
            last = last < H - 1 ? last : H - 1;
            for (; t <= last; ++t)
                stop[t] = i;
        }
        for (; t < H; ++t)
            stop[t] = peakCount;
        // Bin k's walk starts at max(1, reached(k - 1) - back), so it reaches
        // max(1, max over j <= k of stop(j) - back (k - j)): a running maximum of
        // stop(j) + back j, one operation long per bin instead of a chain of three.
        int best = 1;
        for (int k = 0; k < B; ++k)
        {
            const int at = stop[peakOf[k]] + back * k;
            best = at > best ? at : best;
            const int reached = best - back * k;
            peakOf[k] = list[(reached > 1 ? reached : 1) - 1];
        }
        return peakCount;
    }
    int start = 1;
    for (int k = 0; k < B; ++k)
    {
        const int t = peakOf[k];
        int mm = start;
        while (true)
        {
            if (mm >= peakCount || list[mm] == 0 || std::abs(t - list[mm - 1]) <= std::abs(t - list[mm]))
                break;
            ++mm;
        }
        peakOf[k] = list[mm - 1];
        start = mm - back > 1 ? mm - back : 1;
    }
    return peakCount;
}
