/*
 * Turns streamed multichannel audio into pitch marks on a shared CPitchMarksIf list.
 * CPSOLAAnalysis sums the channels into m_buffer. For each hop it correlates the first n frames
 * with the n frames starting h later, through a CKKF adapter whose CwlfCcf_If does the FFT
 * correlation, and moves the candidate mark by the chosen lag; MarkHop then measures filtered
 * peaks and energy, appends the mark and drops the hop from the buffer. With a tracker,
 * FeedTracker runs CPitchTrack over a parallel input queue and reshapes the window, search range
 * and adapter before each hop. CPSOLAAnalysisRT skips correlation and places marks one tracked
 * period apart. Create allocates everything; Analyse is then called repeatedly, FinishAnalysis
 * closes a stream and ResetAnalysis starts a new one.
 */
#include "PSOLAAnalysis.h"

#include "EngineCodes.h"
#include "WlfFFT.h"

#include <cmath>
#include <cstring>

// ---- cross-correlation -------------------------------------------------------------------

void CwlfCcf_If::CrossCorrelate(float* out, const float* a, const float* b, const int lengths[2])
{
    // Lengths are clamped to [0, N] and zero-padded to N, so this is a circular correlation whose
    // lags stay apart only while la + lb - 1 <= N. An empty input returns before out is touched.
    const int N = m_fftSize;
    int la = lengths[0], lb = lengths[1];
    la = la < 0 ? 0 : (la > N ? N : la);
    lb = lb < 0 ? 0 : (lb > N ? N : lb);
    if (la == 0 || lb == 0)
        return;
    vecop_zero(m_work1, N);
    vecop_zero(m_work2, N);
    std::memcpy(m_work1, a, sizeof(float) * static_cast<size_t>(la));
    std::memcpy(m_work2, b, sizeof(float) * static_cast<size_t>(lb));
    // Any mode but 2 divides by the shorter length times both standard deviations; a length of 1
    // keeps a deviation of 1.
    const bool normalise = m_mode != 2;
    float sa = 1.0f, sb = 1.0f;
    if (normalise)
    {
        if (la > 1)
            vecop_std_dev(m_work1, &sa, la);
        if (lb > 1)
            vecop_std_dev(m_work2, &sb, lb);
    }
    m_fft->Forward(m_work1, m_work1);
    m_fft->Forward(m_work2, m_work2);
    // Multiplying a's spectrum by the conjugate of b's gives the correlation of the two rather
    // than their convolution.
    vecop_conjugate_packed(m_work2, N);
    vecop_mul_packed(m_work1, m_work2, N / 2);
    vecop_mul_const(m_work1, 1.0f / static_cast<float>(N), N);
    const int mn = la < lb ? la : lb;
    if (normalise)
    {
        const float denominator = static_cast<float>(mn) * sa * sb;
        // A constant window has no spread; its correlation is left unscaled rather than infinite.
        if (denominator > 0.0f && std::isfinite(1.0f / denominator))
            vecop_mul_const(m_work1, 1.0f / denominator, N);
    }
    m_fft->Inverse(m_work1, m_work1);
    if (out == nullptr)
        return;
    // Negative lags sit at the top of the circular result and are written first. Example: la = lb
    // = 4 and N = 16 give total 7 and c0 3, so out[0..2] = work[13..15] and out[3..6] =
    // work[0..3].
    const int total = la + lb - 1;
    const int c0 = total < mn - 1 ? total : mn - 1;
    for (int i = 0; i < c0; ++i)
        out[i] = m_work1[N - mn + 1 + i];
    for (int i = c0; i < total; ++i)
        out[i] = m_work1[i - c0];
}

// ---- one-pole filters --------------------------------------------------------------------

CSimpleFIRFilter::CSimpleFIRFilter(float c) : m_c(c), m_gain(1.0f - std::fabs(c)) {}

int CSimpleFIRFilter::Create(CSimpleFIRFilter** out, float c)
{
    return CreateEngineObject(out, [c] { return new CSimpleFIRFilter(c); });
}

// Each input is read before its output is written, so in may equal out. With c = -0.5, as for the
// high pass below, y[k] = 0.5 x[k] - 0.5 x[k-1]: a constant input gives zero from its second frame
// on.
void CSimpleFIRFilter::Process(const float* in, float* out, int n)
{
    for (int k = 0; k < n; ++k)
    {
        const float x = in[k];
        out[k] = m_gain * x + m_c * m_previousInput;
        m_previousInput = x;
    }
}

CSimpleIIRFilter::CSimpleIIRFilter(float c) : m_feedback(-c), m_gain(1.0f + c) {}

int CSimpleIIRFilter::Create(CSimpleIIRFilter** out, float c)
{
    return CreateEngineObject(out, [c] { return new CSimpleIIRFilter(c); });
}

void CSimpleIIRFilter::Process(const float* in, float* out, int n)
{
    for (int k = 0; k < n; ++k)
    {
        // The 1e-24 added at each step keeps silent input from driving the state into subnormal
        // values; for c = -0.9 the state settles near 1e-23.
        m_previousOutput = m_gain * in[k] + m_feedback * m_previousOutput + 1e-24f;
        out[k] = m_previousOutput;
    }
}

// ---- correlation adapter -----------------------------------------------------------------

namespace wrpSPAdapter
{
// out is nulled first, so every failure leaves it null. An object whose Init fails is deleted
// here, and its destructor frees whatever Init had made.
int CKKF::Create(CKKF** out, int size)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    CKKF* kkf = nullptr;
    try
    {
        kkf = new CKKF();
        const int result = kkf->Init(size);
        if (result != kWarpOk)
        {
            delete kkf;
            return result;
        }
    }
    catch (...)
    {
        delete kkf;
        return kWarpErrMemory;
    }
    *out = kkf;
    return kWarpOk;
}

CKKF::~CKKF()
{
    vecop_free(&m_result);
    vecop_free(&m_window2);
    vecop_free(&m_window1);
    if (m_ccf != nullptr)
        vecop_destroy(&m_ccf);
}

int CKKF::Init(int size)
{
    m_size = size;
    try
    {
        // The correlator is made for half the adapter's size. Its argument error passes through;
        // any other failure reports as a memory error.
        const int made = vecop_ccf_create(&m_ccf, size / 2, 1);
        if (made != kWarpOk)
            return made == kWarpErrArgument ? kWarpErrArgument : kWarpErrMemory;
        m_window1 = vecop_alloc(size);
        m_window2 = vecop_alloc(size);
        m_result = vecop_alloc(size);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
    vecop_zero(m_window1, size);
    vecop_zero(m_window2, size);
    vecop_zero(m_result, size);
    return kWarpOk;
}
} // namespace wrpSPAdapter

// ---- analysis ----------------------------------------------------------------------------

int CPSOLAAnalysisIf::Create(CPSOLAAnalysisIf** out, CPitchMarksIf* marks, float sampleRate, int frame,
                             int channels, int trackerFlag, int kind, int size)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // kind is not validated: any value other than 1 makes CPSOLAAnalysisRT.
    if (marks == nullptr || !(sampleRate > 0.0f) || !(sampleRate < 512000.0f) || channels < 1 || frame < -1 ||
        frame > 65536 || size < 0)
        return kWarpErrArgument;
    CPSOLAAnalysis* analysis = nullptr;
    try
    {
        vecop_select_level(-1);
        if (kind == 1)
        {
            analysis = new CPSOLAAnalysis(marks, sampleRate, frame, channels, trackerFlag, size);
            // Allocate and AllocateStaging throw on failure; the catch deletes the half-made
            // object, whose destructor frees what was made.
            analysis->Allocate();
        }
        else
        {
            auto* rt = new CPSOLAAnalysisRT(marks, sampleRate, channels);
            analysis = rt;
            rt->AllocateStaging();
        }
        // An empty list gets a mark at 0, so hops always have a last mark to measure against.
        // Failing to add it takes the same memory-error path.
        if (marks->GetMarkCount() == 0 && marks->AppendMark(0, 0.0f, 0.0f, 0.0f, 0.0f) != kWarpOk)
            throw std::bad_alloc();
    }
    catch (...)
    {
        delete analysis;
        return kWarpErrMemory;
    }
    *out = analysis;
    return kWarpOk;
}

// Bands double with the rate: 44100 and 48000 Hz give 1, 96000 Hz gives 2 and 384000 Hz gives 4.
int CPSOLAAnalysis::BandFor(float sampleRate)
{
    if (sampleRate < 32000.0f)
        return 0;
    if (sampleRate < 64000.0f)
        return 1;
    if (sampleRate < 128000.0f)
        return 2;
    return sampleRate < 256000.0f ? 3 : 4;
}

// Examples at band 1: frame -1 gives 512, frame 0 gives 768 and frame 1024 gives 1024; at band 2,
// frame 1024 gives 2048.
int CPSOLAAnalysis::PeriodFramesFor(int band, int frame)
{
    if (frame < 0)
        return 256 << band;
    if (frame == 0)
        return 384 << band;
    return frame << (band > 0 ? band - 1 : 0);
}

// Examples: size 0 at band 1 gives 32768, size 1000 at band 0 is raised to 4096, and P = 2048
// raises 4096 to 8192. The result is never below 4096 << band, the m_Z that FinishAnalysis pads up
// to.
int CPSOLAAnalysis::CapacityFor(int band, int P, int size)
{
    // The buffer must hold a frame pair and the zero padding of the end of a stream.
    int capacity = size > 0 ? size : (16384 << band);
    if (capacity < (4096 << band))
        capacity = 4096 << band;
    if (capacity < 4 * P)
        capacity = 4 * P;
    return capacity;
}

// Mirrors Allocate and must change with it. Example: 44100 Hz, frame -1 and size 0 give band 1, P
// 512 and capacity 32768, so 32768 + 2048 + 3072 = 37888 floats, or 151552 bytes.
double CPSOLAAnalysisIf::PlannedBytes(float sampleRate, int frame, int trackerFlag, int size)
{
    const int band = CPSOLAAnalysis::BandFor(sampleRate);
    const double P = CPSOLAAnalysis::PeriodFramesFor(band, frame);
    const double capacity = CPSOLAAnalysis::CapacityFor(band, static_cast<int>(P), size);
    // The buffer and the filter's work; a correlation adapter holds three windows of its size.
    double floats = capacity + 4.0 * P;
    // The tracker's input copy and its five adapters count only with frame > 0, the same condition
    // under which the constructor sets m_tracker.
    if (frame > 0 && trackerFlag != 0)
        floats += capacity + 3.0 * (P / 4 + P / 2 + P + 2.0 * P + 4.0 * P);
    else
        floats += 3.0 * 2.0 * P;
    return floats * sizeof(float);
}

CPSOLAAnalysis::CPSOLAAnalysis(CPitchMarksIf* marks, float sampleRate, int frame, int channels,
                               int trackerFlag, int size)
    : m_marks(marks), m_channels(channels), m_sampleRate(sampleRate)
{
    const int band = BandFor(sampleRate);
    m_P = PeriodFramesFor(band, frame);
    // Each configuration sets the search half-width m_e, m_m (a quarter of it is the closest two
    // marks may fall) and the AppendHopMark spacing m_S. Example: frame 1024 at 44100 Hz gives P
    // 1024, m_e 256, m_m 32 with the tracker or 128 without, and m_S 1024.
    if (frame < 0)
    {
        m_e = m_P / 2;
        m_m = m_P / 4;
        m_S = m_P / 2;
    }
    else if (frame == 0)
    {
        m_e = m_P / 2;
        m_m = m_P;
        m_S = 512 << band;
    }
    else
    {
        m_tracker = trackerFlag != 0 ? 1 : 0;
        const int quarter = m_P / 4;
        // Frames from 512 to 1023 get quarter / 4, which is smaller than the quarter / 2 that
        // shorter frames get.
        m_e = frame >= 1024 ? quarter : (frame >= 512 ? quarter / 4 : quarter / 2);
        m_m = (m_tracker != 0 ? 16 : 64) << band;
        m_S = 512 << band;
    }
    // ResetAnalysis restores these *0 copies. The window starts as one period, with hop h = n / 2.
    m_n = m_n0 = m_P;
    m_h = m_h0 = m_n / 2;
    m_quarter = m_quarter0 = m_n / 4;
    m_e0 = m_e;
    m_Z = 4096 << band;
    m_capacity = CapacityFor(band, m_P, size);
    m_previousHop = m_h;
    // The tracked period starts at m_Z / (2P), which is 4 frames at band 1 with P = 1024;
    // FeedTracker overwrites it once the tracker has run.
    m_trackedPeriod = static_cast<float>(m_Z) / static_cast<float>(2 * m_P);
}

// Leaves m_P, m_m, m_S and m_capacity at zero and allocates nothing; CPSOLAAnalysisRT sets its own
// sizes.
CPSOLAAnalysis::CPSOLAAnalysis(CPitchMarksIf* marks, float sampleRate, int channels)
    : m_marks(marks), m_channels(channels), m_sampleRate(sampleRate)
{
}

void CPSOLAAnalysis::Allocate()
{
    m_buffer = vecop_alloc(m_capacity);
    vecop_zero(m_buffer, m_capacity);
    m_filterWork = vecop_alloc(4 * m_P);
    if (m_tracker != 0)
    {
        m_pitchInput = vecop_alloc(m_capacity);
        vecop_zero(m_pitchInput, m_capacity);
        const int made = CPitchTrack::Create(&m_pitchTrack, static_cast<int>(m_sampleRate), 1, 1);
        if (made != kWarpOk)
            throw std::bad_alloc();
        // SelectAdapter picks among these per hop. The 2P adapter, the size used without the
        // tracker, is the one in use at the start.
        const int sizes[5] = {m_P / 4, m_P / 2, m_P, 2 * m_P, 4 * m_P};
        for (int k = 0; k < 5; ++k)
            if (wrpSPAdapter::CKKF::Create(&m_adapters[k], sizes[k]) != kWarpOk)
                throw std::bad_alloc();
        // m_kkf only borrows this adapter; the destructor and ResetAnalysis both depend on that
        // aliasing.
        m_kkf = m_adapters[3];
    }
    else if (wrpSPAdapter::CKKF::Create(&m_kkf, 2 * m_P) != kWarpOk)
        throw std::bad_alloc();
    if (CSimpleFIRFilter::Create(&m_highPass, -0.5f) != kWarpOk)
        throw std::bad_alloc();
    if (CSimpleIIRFilter::Create(&m_lowPass, -0.9f) != kWarpOk)
        throw std::bad_alloc();
}

CPSOLAAnalysis::~CPSOLAAnalysis()
{
    if (m_pitchTrack != nullptr)
        vecop_destroy(&m_pitchTrack);
    vecop_free(&m_pitchInput);
    for (auto*& adapter : m_adapters)
        if (adapter != nullptr)
        {
            // m_kkf may alias one of the adapters; clearing it here keeps the check below from
            // destroying it a second time.
            if (adapter == m_kkf)
                m_kkf = nullptr;
            vecop_destroy(&adapter);
        }
    if (m_kkf != nullptr)
        vecop_destroy(&m_kkf);
    if (m_highPass != nullptr)
        vecop_destroy(&m_highPass);
    if (m_lowPass != nullptr)
        vecop_destroy(&m_lowPass);
    vecop_free(&m_filterWork);
    vecop_free(&m_buffer);
}

int CPSOLAAnalysis::ResetAnalysis()
{
    m_n = m_n0;
    m_h = m_h0;
    m_quarter = m_quarter0;
    m_e = m_e0;
    m_previousHop = m_h;
    m_previousLag = 0;
    m_lastMarkPosition = m_candidate = m_hop = 0;
    m_buffered = 0;
    m_previousHighPeak = m_previousLowPeak = 0.0f;
    m_riseFlagOlder = m_riseFlagNewer = 0;
    m_voicing = m_meanSquare = m_peakWidth = 0.0f;
    // The filters start over too, so a reset stream analyses exactly like a fresh one.
    m_highPass->Reset();
    m_lowPass->Reset();
    if (m_pitchTrack != nullptr)
    {
        m_pitchTrack->Reset();
        m_pitchCount = 0;
        m_trackerPosition = 0;
        m_estimate = PitchEstimate();
        m_trackedPeriod = static_cast<float>(m_Z) / static_cast<float>(2 * m_P);
        // Back to the 2P adapter that Allocate starts with.
        m_kkf = m_adapters[3];
    }
    // The list is emptied and restarted with a mark at 0, as Create does for an empty list.
    m_marks->KeepLastMarks(0);
    m_marks->AppendMark(0, 0.0f, 0.0f, 0.0f, 0.0f);
    return kWarpOk;
}

int CPSOLAAnalysis::Analyse(const float* const* channels, int frames)
{
    // Frames beyond the free room are dropped without an error. Example: a capacity of 32768 with
    // 32000 frames buffered takes 768 of 1024 frames. Channels are summed, not averaged.
    if (channels != nullptr && frames > 0)
    {
        const int room = m_capacity - m_buffered;
        const int take = frames < room ? frames : room;
        float* dst = m_buffer + m_buffered;
        std::memcpy(dst, channels[0], sizeof(float) * static_cast<size_t>(take));
        for (int c = 1; c < m_channels; ++c)
            vecop_add(dst, channels[c], take);
        // A bad sample would stay in the low-pass filter's state for good.
        for (int i = 0; i < take; ++i)
            if (!std::isfinite(dst[i]))
                dst[i] = 0.0f;
        m_buffered += take;
        if (m_pitchTrack != nullptr)
        {
            // The tracker keeps its own copy and count because it consumes frames at its own pace,
            // independently of the hops.
            const int room = m_capacity - m_pitchCount;
            const int copy = take < room ? take : room;
            std::memcpy(m_pitchInput + m_pitchCount, dst, sizeof(float) * static_cast<size_t>(copy));
            m_pitchCount += copy;
        }
    }
    // Hops run even without input; the flag tells the tracked path whether it must wait for the
    // tracker.
    RunHops(channels != nullptr && frames > 0);
    return kWarpOk;
}

void CPSOLAAnalysis::RunHops(bool broughtInput)
{
    if (m_pitchTrack != nullptr)
        AnalyseTrackedHops(broughtInput);
    else
        AnalyseHops();
}

int CPSOLAAnalysis::ChooseLag()
{
    // Window1 holds the first n buffered frames and Window2 the n frames starting at h. The 2n - 1
    // correlation values land from result[1], with lag 0 at result[n].
    const int K = m_kkf->Size();
    float* w1 = m_kkf->Window1();
    float* w2 = m_kkf->Window2();
    float* result = m_kkf->Result();
    vecop_zero(w1, K);
    vecop_zero(w2, K);
    std::memcpy(w1, m_buffer, sizeof(float) * static_cast<size_t>(m_n));
    std::memcpy(w2, m_buffer + m_h, sizeof(float) * static_cast<size_t>(m_n));
    const int lengths[2] = {m_n, m_n};
    result[0] = 0.0f;
    m_kkf->Ccf()->CrossCorrelate(result + 1, w1, w2, lengths);
    vecop_mul_const(result, static_cast<float>(K), K);
    // Shifting by q = K/2 - n moves lag 0 to index d and zeroes the rest. Without the tracker K =
    // 2P and n = P, so q is 0 and nothing moves.
    const int d = K / 2;
    const int q = d - m_n;
    if (q < 1)
        result[0] = 0.0f;
    else
    {
        std::memmove(result + 1 + q, result + 1, sizeof(float) * static_cast<size_t>(2 * m_n - 1));
        vecop_zero(result, q + 1);
        vecop_zero(result + m_n + d, K - (m_n + d));
    }
    const int f = m_previousLag;
    // The search spans the previous lag ± m_e around d, pushed back inside (d - h, d + h).
    // Example: d 1024, h 512, e 256 and previous lag -400 give lo 368, below 513, so the range
    // becomes 512..1024: lags -512..0 and hops 512..1024.
    int lo = d + f - m_e;
    int hi = d + f + m_e;
    if (lo < d - m_h + 1)
    {
        lo = d - m_h;
        hi = lo + 2 * m_e;
    }
    else if (hi > d + m_h - 1)
    {
        hi = d + m_h - 2;
        lo = hi - 2 * m_e;
    }
    lo = lo < 0 ? 0 : lo;
    hi = hi > K - 1 ? K - 1 : hi;
    float best = 0.0f;
    int winner = -1;
    for (int i = lo; i <= hi; ++i)
    {
        // Quantising to 1e-4 makes near ties go to the earliest index. Only a value of at least
        // 1e-4 can win; otherwise the previous lag is kept.
        const float t = std::floor(result[i] * 10000.0f);
        if (t > best)
        {
            best = t;
            winner = i;
        }
    }
    return winner >= 0 ? winner - d : m_previousLag;
}

namespace
{
float peakOf(const float* x, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::fabs(x[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}

// Returns tanh of (p/e)(p - e)/(p + e). The 1e-31 terms keep e = 0 finite and push the result to 1
// there. Example: p 0.5 and e 0.25 give tanh(0.667), about 0.58.
float riseOf(float p, float e)
{
    const double pd = p, ed = e;
    return static_cast<float>(
        std::tanh(((pd + 1e-31) / (ed + 1e-31) * (pd - ed) + 1e-31) / (ed + pd + 1e-31)));
}
} // namespace

void CPSOLAAnalysis::AnalyseHops()
{
    // A hop needs 2P frames buffered. m_voicing starts each hop at 12, and MarkHop lowers it to 0
    // for a quiet low band.
    while (m_buffered >= 2 * m_P)
    {
        m_voicing = 12.0f;
        m_meanSquare = 0.0f;
        if (m_buffered < m_n)
            break;
        m_candidate = m_lastMarkPosition + m_h;
        const float peak = peakOf(m_buffer, m_n);
        // A silent window, with its peak below 1e-24, skips the correlation and keeps the nominal
        // hop h.
        const int lag = peak < 1e-24f ? 0 : ChooseLag();
        m_previousLag = lag;
        m_candidate -= lag;
        int hop = m_candidate - m_lastMarkPosition;
        // A candidate closer than m_m / 4 to the list's last mark, or at or before the last mark
        // position, falls back to the previous hop. For P of 1024 and above, the window is also
        // reset to one period and the lag set so that h - lag repeats that hop.
        if (m_candidate - m_marks->LastMarkPosition() < m_m / 4 || hop < 1)
        {
            hop = m_previousHop > 0 ? m_previousHop : m_h;
            m_candidate = m_lastMarkPosition + hop;
            if (m_P > 1023)
            {
                m_n = m_P;
                m_h = m_P / 2;
                m_quarter = m_P / 4;
                m_previousLag = m_P / 2 - m_previousHop;
                m_e = m_P / 2;
            }
        }
        if (hop > 4 * m_P)
            hop = 4 * m_P; // the filter buffer's size; a hop is never near it
        if (m_buffered < hop)
            break;
        MarkHop(hop, true);
    }
}

// One hop's rise and energy measures, the mark they describe, and the buffer moved past it.
void CPSOLAAnalysis::MarkHop(int hop, bool quietLowsAreUnvoiced)
{
    // Filter states carry across hops, so each filter sees the hops as one continuous signal. Both
    // filters write into m_filterWork, whose 4P floats bound the hop.
    m_hop = hop;

    m_highPass->Process(m_buffer, m_filterWork, hop);
    const float p1 = peakOf(m_filterWork, hop);
    float r1 = 0.0f;
    // A rise counts only when the peak grew past a floor (0.01 for the high band, 0.1 for the low)
    // and neither of the two previous hops had a rise above 0.7.
    if (p1 > m_previousHighPeak && p1 > 0.01f && m_riseFlagOlder == 0 && m_riseFlagNewer == 0)
        r1 = riseOf(p1, m_previousHighPeak);
    m_previousHighPeak = p1;

    m_lowPass->Process(m_buffer, m_filterWork, hop);
    const float p2 = peakOf(m_filterWork, hop);
    float r2 = 0.0f;
    if (p2 > m_previousLowPeak && p2 > 0.1f && m_riseFlagOlder == 0 && m_riseFlagNewer == 0)
        r2 = riseOf(p2, m_previousLowPeak);
    m_previousLowPeak = p2;
    if (quietLowsAreUnvoiced && p2 < 0.02f)
        m_voicing = 0.0f;

    float squares = 0.0f;
    vecop_dot(m_buffer, m_buffer, &squares, hop);
    m_meanSquare = squares / static_cast<float>(hop);

    m_buffered -= hop;
    std::memmove(m_buffer, m_buffer + hop, sizeof(float) * static_cast<size_t>(m_buffered));
    m_lastMarkPosition = m_candidate;
    const float rise = r1 > r2 ? r1 : r2;
    // The final value is h minus the stored lag, the hop the correlation chose; it can differ from
    // the hop actually taken after a fallback.
    m_marks->AppendMarkFull(m_candidate, m_voicing, m_meanSquare, rise, m_peakWidth,
                            static_cast<float>(m_h - m_previousLag));
    m_previousHop = hop;
    m_riseFlagOlder = m_riseFlagNewer;
    m_riseFlagNewer = rise > 0.7f ? 1 : 0;
}

int CPSOLAAnalysis::AppendHopMark()
{
    // Moves the position by m_S and appends a mark with zero measures; the buffer and the hop
    // history are left as they are.
    m_lastMarkPosition += m_S;
    return m_marks->AppendMark(m_lastMarkPosition, 0.0f, 0.0f, 0.0f, 0.0f);
}

int CPSOLAAnalysis::FinishAnalysis()
{
    // end is the stream position just past the last buffered frame.
    const int end = m_lastMarkPosition + m_buffered;
    while (m_marks->LastMarkPosition() < end)
    {
        // The tracker's lead can leave more than the padded length buffered (its frame pair is
        // the whole zero padding below 32000 Hz): those frames are analysed as they are, or the
        // end of the stream would be one grain without marks.
        if (m_buffered < m_Z)
        {
            vecop_zero(m_buffer + m_buffered, m_Z - m_buffered);
            m_buffered = m_Z;
        }
        const int before = m_lastMarkPosition;
        RunHops(false);
        // Stops when a pass adds no hop, so padding that cannot make a hop does not loop forever.
        if (m_lastMarkPosition == before)
            break;
    }
    // Marks at or past end, including any placed in the zero padding, are dropped, and one mark
    // closes the list at end.
    while (m_marks->GetMarkCount() > 0 && m_marks->LastMarkPosition() >= end)
        m_marks->RemoveLastMark();
    m_marks->AppendMark(end, 0.0f, 0.0f, 0.0f, 0.0f);
    m_lastMarkPosition = end;
    m_buffered = 0;
    return kWarpOk;
}

// ---- pitch-guided hops -------------------------------------------------------------------

void CPSOLAAnalysis::ApplyTrackedPeriod(float period, float voicing)
{
    // Example with P 1024 and m_m 32: a voiced period of 100 gives n 200, h 100, quarter 50 and e
    // = min(50, max(6, 8)) = 8, with an expected lag of 0, so the next hop is one period.
    const float rounded = std::floor(period + 0.5f);
    if (rounded < 1.0f)
    {
        // No pitch: a short window and a narrow search.
        m_n = m_P / 4;
        m_h = m_P / 8;
        m_quarter = m_P / 16;
        // m_e shrinks to P/32 only when it is above P/16, so a smaller value stays.
        if (m_e > m_P / 16)
            m_e = m_P / 32;
        return;
    }
    const int t = static_cast<int>(period);
    const int twoT = 2 * t < 2 * m_P ? 2 * t : 2 * m_P;
    m_n = twoT > 2 * m_m ? twoT : 2 * m_m;
    m_h = m_n / 2;
    m_quarter = m_h / 2;
    // Unvoiced periods search twice as widely, with period / 8 instead of period / 16.
    const int s = static_cast<int>(period * (voicing == 0.0f ? 0.125f : 0.0625f));
    const int floorE = s > m_m / 4 ? s : m_m / 4;
    m_e = m_quarter < floorE ? m_quarter : floorE;
    const int clamped = t < -m_h ? -m_h : (t > m_h ? m_h : t);
    // ChooseLag searches around this lag, so the expected hop h - lag equals the period whenever
    // the period fits within ±h.
    m_previousLag = m_h - clamped;
}

bool CPSOLAAnalysis::FeedTracker(bool broughtInput)
{
    // The tracker runs until its position passes the analysis front, which is the last mark plus
    // the larger of P and n.
    int need = m_pitchTrack->GetRequiredInput();
    const int front = m_P > m_n ? m_P : m_n;
    while (front + m_lastMarkPosition >= m_trackerPosition)
    {
        // need is clamped to [1, kLargestBlock]. More than P + need frames must be queued, so more
        // than P unconsumed frames always stay queued after each step.
        need = need < 1 ? 1 : (need > CPitchTrack::kLargestBlock ? CPitchTrack::kLargestBlock : need);
        if (m_pitchCount <= m_P + need)
        {
            // With input the hop waits for the tracker; at the end of the stream it goes on with
            // the last estimate.
            return !broughtInput;
        }
        m_pitchTrack->Process(m_pitchInput, need, m_estimate);
        float period = -1.0f;
        if (m_estimate.frequency > 0.0f)
        {
            // Example: 220 Hz at 44100 Hz gives about 200.5 frames. Periods beyond 2P are clamped,
            // and zero, negative or NaN periods become -1.
            period = m_sampleRate / m_estimate.frequency;
            if (period > static_cast<float>(2 * m_P))
                period = static_cast<float>(2 * m_P);
        }
        if (!(period > 0.0f))
            period = -1.0f;
        m_trackedPeriod = period;
        m_pitchCount -= need;
        std::memmove(m_pitchInput, m_pitchInput + need, sizeof(float) * static_cast<size_t>(m_pitchCount));
        m_trackerPosition += need;
        need = m_pitchTrack->GetRequiredInput();
        m_voicing = m_estimate.voicing;
        m_peakWidth = m_estimate.peakWidth;
        ApplyTrackedPeriod(period, m_voicing);
    }
    return true;
}

void CPSOLAAnalysis::SelectAdapter()
{
    // Picks the smallest adapter with n <= size / 2, which keeps ChooseLag's shift q non-negative.
    // Example: with P 1024 and n 200, the 256 adapter's half (128) is too small, so the 512
    // adapter is chosen. If none fits, the current adapter stays.
    const int sizes[5] = {m_P / 4, m_P / 2, m_P, 2 * m_P, 4 * m_P};
    for (int k = 0; k < 5; ++k)
        if (m_n <= sizes[k] / 2)
        {
            m_kkf = m_adapters[k];
            return;
        }
}

int CPSOLAAnalysis::AlignToEnergy(int lag) const
{
    // ci is the candidate's index in the buffer, h - lag frames after the last mark. A rival
    // sample must beat 1.25 times the energy at ci. The search covers ci ± ci/2, never below index
    // 1.
    const int ci = m_h - lag;
    const int w = ci / 2;
    float best = 1.25f * m_buffer[ci] * m_buffer[ci];
    int offset = 0;
    for (int o = -w; o < w; ++o)
    {
        const int at = ci + o > 1 ? ci + o : 1;
        const float v = m_buffer[at] * m_buffer[at];
        if (v > best)
        {
            best = v;
            offset = o;
        }
    }
    int d;
    // A peak more than 4 frames away moves the lag only 2 frames toward it; a nearer peak is taken
    // exactly. Example: h 100 and lag 10 give ci 90; a peak at 93 gives lag 7, one at 120 gives
    // lag 8. A result outside (-h, h) keeps the old lag.
    if (offset < -4)
        d = lag + 2;
    else if (offset > 4)
        d = lag - 2;
    else
        d = m_h - (ci + offset > 1 ? ci + offset : 1);
    return -m_h < d && d < m_h ? d : lag;
}

void CPSOLAAnalysis::AnalyseTrackedHops(bool broughtInput)
{
    while (m_buffered >= 2 * m_P)
    {
        if (!FeedTracker(broughtInput))
            return;
        const int t = static_cast<int>(m_trackedPeriod);
        // Short tracked periods, below 2 m_m, are re-applied each hop: the window is floored at 2
        // m_m and the search set to period / 16 whatever the voicing. Example: m_m 32 and period
        // 40 give n 80, h 40 and expected lag 0.
        if (t > 0 && t < 2 * m_m)
        {
            m_n = 2 * t < 2 * m_P ? 2 * t : 2 * m_P;
            m_n = m_n > 2 * m_m ? m_n : 2 * m_m;
            m_h = m_n / 2;
            m_quarter = m_h / 2;
            m_previousLag = m_h - t;
            const int s = static_cast<int>(m_trackedPeriod * 0.0625f);
            const int floorE = s > m_m / 4 ? s : m_m / 4;
            m_e = m_quarter < floorE ? m_quarter : floorE;
        }
        // The second window reaches h + n frames into the buffer.
        if (m_buffered < m_n + m_h)
            break;
        // The adapter is chosen only after the window is final, since ChooseLag relies on its
        // size.
        SelectAdapter();
        m_candidate = m_lastMarkPosition + m_h;
        const float peak = peakOf(m_buffer, m_n);
        int lag = peak < 1e-24f ? 0 : ChooseLag();
        // Voiced marks follow the waveform's energy peak at every period length: whole-frame
        // hops from the correlation alone drift against a period that is not whole (0.2 frames
        // a period for 196 Hz at 8000 Hz), and a shift then moves the pitch and the level.
        if (m_voicing != 0.0f && m_h - lag > 1)
            lag = AlignToEnergy(lag);
        m_previousLag = lag;
        m_candidate -= lag;
        int hop = m_candidate - m_lastMarkPosition;
        // Unlike AnalyseHops, only a hop below 1 falls back to the previous hop; a candidate that
        // is merely too close keeps its own hop.
        if (m_candidate - m_marks->LastMarkPosition() < m_m / 4 || hop < 1)
        {
            // Too short for a mark: its frames are passed over.
            if (hop < 1)
            {
                hop = m_previousHop > 0 ? m_previousHop : (m_h > 0 ? m_h : 1);
                m_candidate = m_lastMarkPosition + hop;
            }
            if (m_buffered < hop)
                break;
            // Skipped frames leave the buffer without passing the filters or touching the rise
            // flags, and no mark is added for them.
            m_buffered -= hop;
            std::memmove(m_buffer, m_buffer + hop, sizeof(float) * static_cast<size_t>(m_buffered));
            m_lastMarkPosition = m_candidate;
            m_previousHop = hop;
            continue;
        }
        if (hop > 4 * m_P)
            hop = 4 * m_P;
        if (m_buffered < hop)
            break;
        // The tracker supplies the voicing here, so quiet lows do not zero it.
        MarkHop(hop, false);
    }
}

// ---- marks one tracked period apart ------------------------------------------------------

CPSOLAAnalysisRT::CPSOLAAnalysisRT(CPitchMarksIf* marks, float sampleRate, int channels)
    : CPSOLAAnalysis(marks, sampleRate, channels)
{
    int band = 3; // 256000 Hz and above continue the pattern of the lower bands
    if (sampleRate < 64000.0f)
        band = 0;
    else if (sampleRate < 128000.0f)
        band = 1;
    else if (sampleRate < 256000.0f)
        band = 2;
    // These bands differ from BandFor's, with everything below 64000 Hz in band 0. Example: 48000
    // Hz gives P 1024, capacity 8192, m_m 32 and m_S 512.
    m_P = 1024 << band;
    m_capacity = 8192 << band;
    m_m = 32 << band;
    m_S = m_P / 2;
}

CPSOLAAnalysisRT::~CPSOLAAnalysisRT()
{
    if (m_rtTracker != nullptr)
        vecop_destroy(&m_rtTracker);
    vecop_free(&m_staging);
}

void CPSOLAAnalysisRT::AllocateStaging()
{
    m_staging = vecop_alloc(m_capacity);
    vecop_zero(m_staging, m_capacity);
    if (CPitchTrack::Create(&m_rtTracker, static_cast<int>(m_sampleRate), 1, 0) != kWarpOk)
        throw std::bad_alloc();
}

int CPSOLAAnalysisRT::ResetAnalysis()
{
    // Its positions start over with the list; so does its tracker, for a new stream.
    m_totalInput = 0;
    m_nextMark = 0.0;
    m_lastPeriod = 0.0f;
    m_lastMarkPosition = 0;
    m_rtEstimate = PitchEstimate();
    m_rtTracker->Reset();
    m_marks->KeepLastMarks(0);
    m_marks->AppendMark(0, 0.0f, 0.0f, 0.0f, 0.0f);
    return kWarpOk;
}

int CPSOLAAnalysisRT::Analyse(const float* const* channels, int frames)
{
    if (channels == nullptr || frames <= 0)
        return kWarpOk;
    // Input is split into blocks no larger than the staging capacity and kLargestBlock, so every
    // frame is taken, unlike the base kind's bounded buffer.
    const int most = m_capacity < CPitchTrack::kLargestBlock ? m_capacity : CPitchTrack::kLargestBlock;
    for (int done = 0; done < frames;)
    {
        const int take = frames - done < most ? frames - done : most;
        std::memcpy(m_staging, channels[0] + done, sizeof(float) * static_cast<size_t>(take));
        for (int c = 1; c < m_channels; ++c)
            vecop_add(m_staging, channels[c] + done, take);
        for (int i = 0; i < take; ++i)
            if (!std::isfinite(m_staging[i]))
                m_staging[i] = 0.0f;
        m_totalInput += take;
        m_rtTracker->Process(m_staging, take, m_rtEstimate);
        float period;
        // Without a pitch, the last period is reused, or m_m before there is one; a detected
        // period is capped at P.
        if (m_rtEstimate.frequency > 0.0f)
        {
            period = m_sampleRate / m_rtEstimate.frequency;
            period = period < static_cast<float>(m_P) ? period : static_cast<float>(m_P);
        }
        else
            period = m_lastPeriod > 0.0f ? m_lastPeriod : static_cast<float>(m_m);
        period = period > 1.0f ? period : 1.0f; // a mark per frame at most
        // Mark positions accumulate in a double and are truncated, so a period that is not whole
        // does not drift: 40.82 frames (196 Hz at 8000 Hz) gives marks at 40, 81 and 122. A mark
        // is placed only once a whole period of input has arrived, and each one carries the
        // block's last estimate.
        while (m_nextMark + period <= static_cast<double>(m_totalInput))
        {
            m_nextMark += period;
            m_marks->AppendMarkFull(static_cast<int>(m_nextMark), m_rtEstimate.voicing, m_rtEstimate.level,
                                    0.0f, m_rtEstimate.peakWidth, period);
        }
        m_lastPeriod = period;
        m_lastMarkPosition = static_cast<int>(m_nextMark);
        done += take;
    }
    return kWarpOk;
}
