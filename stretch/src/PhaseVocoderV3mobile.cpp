/*
 * Runs a multichannel phase vocoder one sub-step at a time: an index picks a channel and one of
 * five parts, which are framing and forward transform, phase analysis, peak picking, rotation of
 * the spectrum to synthesis phases, and inverse transform with overlap-add. SetUp sizes every
 * buffer through ForEachBuffer, and PlannedBytes walks the same list to count bytes. SetHops
 * rebuilds the window, expected phase advance and output gain table when the hops change. Parts 2
 * and 3 on other channels read the peaks, transient states and saved phases that channel 0's parts
 * left behind.
 */
#include "PhaseVocoderV3mobile.h"

#include "VecOps.h"

#include <cmath>
#include <cstring>

// Visits the same buffer list as SetUp with a counting visitor instead of an allocating one, so
// the two stay in step as long as both go through ForEachBuffer.
double CPhaseVocoderV3mobile::PlannedBytes(int N, int channels)
{
    VocPlannedBytes planned;
    ForEachBuffer(N, channels, planned);
    return planned.bytes;
}

int CPhaseVocoderV3mobile::SetUp(int N, int analysisHop, int synthesisHop, float factor, int channels)
{
    m_N = N;
    m_halfN = N / 2;
    m_ha = analysisHop;
    m_hs = synthesisHop;
    m_channels = channels;
    m_newFactor = factor;
    // Stays 0 until the transform exists and is only then set to the requested factor.
    m_factorInUse = 0.0f;
    m_L = VocNextPowerOfTwo(N);
    m_H = m_L / 2;
    m_binLimit = m_H;
    m_frameCounter = m_peakCount = m_currentPart = m_previousPart = m_peakPerBin = 0;
    // A power of 0 matches no factor class, so the first SetHops always builds a window.
    m_windowPower = 0;
    const int L = m_L;
    // Allocates every buffer. The tables zeroed below are filled later by SetHops and by the
    // sub-steps.
    ForEachBuffer(N, channels, VocAllocateBuffer{});
    m_gainTable.Zero();
    m_sinCos.Zero();
    m_newPhase.Zero();
    m_peakList.Zero();
    m_peakOf.Zero();
    m_scratchList.Zero();
    m_analysisWindow.Zero();
    m_synthesisWindow.Zero();
    m_expectedAdvance.Zero();
    m_rotation.Zero();
    m_rotationCos.Zero();
    m_rotationSin.Zero();
    // The cosine table is built once per N, with the two work rows as scratch, and
    // BuildHammingPower reads it whenever the window changes.
    BuildCosineTable(m_cosineTable.Channel(0), m_work.Channel(0), m_work.Channel(1), N);
    // The transform has length L, not N: frames are zero-padded up to L before the forward
    // transform.
    m_fft.reset(new CFFT(L));
    m_factorInUse = m_newFactor;
    return 0;
}

// Clears signal history and peak data but keeps the windows, gain table, expected advance and
// cosine table. Setting both hops to 0 makes the next SetHops rebuild the advance and gain table
// even for unchanged hops, and the zeroed frame counter lets that call take its factor at once.
void CPhaseVocoderV3mobile::Reset()
{
    m_halfN = m_N / 2;
    m_binLimit = m_H;
    m_ha = m_hs = 0;
    m_previousPart = m_currentPart = m_frameCounter = m_peakCount = 0;
    m_peakPerBin = 0;
    m_input.Zero();
    m_spectrum.Zero();
    m_accumulator.Zero();
    m_analysisPhase.Zero();
    m_synthesisPhase.Zero();
    m_magnitude.Zero();
    m_magnitudeHistory.Zero();
    m_synthesisSpectrum.Zero();
    m_phaseScratch.Zero();
    m_fluxRatio.Zero();
    m_instantFrequency.Zero();
    m_work.Zero();
    m_peakState.Zero();
    m_peakList.Zero();
    m_peakOf.Zero();
    m_scratchList.Zero();
    m_savedPhase0.Zero();
    m_savedSynthesis0.Zero();
    m_sinCos.Zero();
    m_newPhase.Zero();
}

// For each sample, sums analysis times synthesis window over that sample and the frames that
// overlap it at steps of hop, stopping at index N. The first half stores the reciprocal of the
// sum; the second half stores its own product over the sum, or 1 below 1e-6. Example, N=1024,
// hop=256: k=4, and i=100 adds positions 356, 612 and 868, then stops because 1124 > N.
void CPhaseVocoderV3mobile::BuildGainTable(int hop)
{
    const int N = m_N;
    const float* a = m_analysisWindow.Channel(0);
    const float* s = m_synthesisWindow.Channel(0);
    float* table = m_gainTable.Channel(0);
    // A non-positive hop gives a unity table.
    if (hop <= 0)
    {
        for (int i = 0; i < N; ++i)
            table[i] = 1.0f;
        return;
    }
    const int k = static_cast<int>(static_cast<double>(N) / hop + 0.5);
    for (int i = 0; i < N; ++i)
    {
        const double ci = static_cast<double>(a[i]) * s[i];
        double e = ci;
        for (int j = 1; j <= k && i + j * hop <= N; ++j)
        {
            const int at = (i + j * hop) % N;
            e += static_cast<double>(a[at]) * s[at];
        }
        if (i <= N / 2)
            table[i] = static_cast<float>(1.0 / e);
        else
            table[i] = e < 1e-6 ? 1.0f : static_cast<float>(ci / e);
    }
}

void CPhaseVocoderV3mobile::SetHops(int N, int analysisHop, int synthesisHop, float factor)
{
    // When neither hop changes, N and factor are ignored as well.
    if (synthesisHop == m_hs && analysisHop == m_ha)
        return;
    const int L = m_L, n = m_N;
    // The expected phase advance depends only on the analysis hop and L.
    if (analysisHop != m_ha)
        VocBuildExpectedAdvance(m_expectedAdvance.Channel(0), L, analysisHop);
    // The window follows the factor class; it is built whenever the class's power is not the one
    // in place (also the first time, when no window exists yet).
    const int power = factor < 1.5f ? 2 : 3;
    if (power != m_windowPower)
    {
        BuildHammingPower(m_analysisWindow.Channel(0), m_work.Channel(0), m_cosineTable.Channel(0), n, power);
        m_windowPower = power;
    }
    // Synthesis uses the same window as analysis.
    VocCopyFloats(m_synthesisWindow.Channel(0), m_analysisWindow.Channel(0), n);
    // While frames are already in flight, the pending accumulator is multiplied by the old table
    // and divided by the new one, so samples already added are rescaled to the new normalisation.
    const bool running = m_frameCounter > 0;
    if (running)
        for (int c = 0; c < m_channels; ++c)
            vecop_mul(m_accumulator.Channel(c), m_gainTable.Channel(0), n);
    BuildGainTable(synthesisHop);
    if (running)
        for (int c = 0; c < m_channels; ++c)
            vecop_div(m_accumulator.Channel(c), m_gainTable.Channel(0), n);
    // The new factor takes effect at the end of the next SynthesisSpectrum; it is taken at once
    // only before the first frame.
    m_newFactor = factor;
    m_hs = synthesisHop;
    m_ha = analysisHop;
    m_N = N;
    if (m_frameCounter == 0)
        m_factorInUse = factor;
}

int CPhaseVocoderV3mobile::ProcessSubStep(const float* const* in, float* const* out, int index)
{
    // A sub-step index at or below -512 only records 512 as the previous part, which
    // SynthesisSpectrum reads as "not freshly analysed".
    if (index <= -512)
    {
        m_previousPart = 512;
        return m_hs;
    }
    const auto [c, part] = VocDecodeSubStep(index);
    // Indices that decode to a channel beyond the set-up count do nothing but report the hop.
    if (c >= m_channels)
        return m_hs;
    m_currentPart = part;
    const int N = m_N, L = m_L, H = m_H, half = m_halfN;
    switch (part)
    {
        case 0:
        {
            float* frame = m_input.Channel(c);
            // Slides the input frame left by the analysis hop and appends that many new samples at
            // its end.
            std::memmove(frame, frame + m_ha, sizeof(float) * static_cast<size_t>(N - m_ha));
            CopyFiniteSamples(frame + N - m_ha, in[c], m_ha);
            // Other negative indices only fill the frame, with no transform, so the history can be
            // primed.
            if (index >= 0)
            {
                float* work0 = m_work.Channel(0);
                vecop_zero(work0, L);
                // The windowed frame is laid out zero-phase across L samples around its centre,
                // using half the frame length.
                VocZeroPhaseFrame(work0, frame, m_analysisWindow.Channel(0), half, L);
                VocForwardScaled(m_fft->Transform(), m_spectrum.Channel(c), work0, L);
            }
            break;
        }
        case 1:
        {
            VocAnalysePhase(c, H,
                            {m_phaseScratch, m_spectrum, m_magnitude, m_analysisPhase, m_expectedAdvance,
                             m_instantFrequency, m_magnitudeHistory});
            break;
        }
        case 2:
            // Peaks come from channel 0 alone; the frame counter and peak count advance once per
            // hop here, and the other channels reuse these peaks.
            if (c == 0)
            {
                PeakPickData<WrpTransientState_t> d{m_instantFrequency.Channel(0),
                                                    m_magnitude.Channel(0),
                                                    nullptr,
                                                    m_peakList.Channel(0),
                                                    m_peakOf.Channel(0),
                                                    m_scratchList.Channel(0),
                                                    nullptr,
                                                    m_L,
                                                    m_H,
                                                    m_binLimit,
                                                    m_ha,
                                                    m_peakPerBin != 0,
                                                    true};
                const int peaks = PickPeaksOnChannel0(d);
                ++m_frameCounter;
                m_peakCount = peaks;
            }
            break;
        case 3:
            SynthesisSpectrum(c);
            break;
        default:
        {
            CwlfFFT_If* fft = m_fft->Transform();
            float* frame = m_synthesisSpectrum.Channel(0);
            // At factor 1 without per-bin peaks the untouched analysis spectrum is inverted,
            // skipping the rotated one.
            if (m_factorInUse == 1.0f && m_peakPerBin == 0)
                fft->Inverse(frame, m_spectrum.Channel(c));
            else
                fft->Inverse(frame, frame);
            float* accumulator = m_accumulator.Channel(c);
            const float* window = m_synthesisWindow.Channel(0);
            // The inverse frame is zero-phase: its tail from L-half holds the first half of the
            // time frame and gets the first half of the window. The head holds the second half and
            // gets the window's second half.
            vecop_mul(frame + (L - half), window, half);
            vecop_add(accumulator, frame + (L - half), half);
            vecop_mul(frame, window + half, half);
            vecop_add(accumulator + half, frame, half);
            // Only the hop of samples about to be emitted is scaled by the gain table.
            vecop_mul(accumulator, m_gainTable.Channel(0), m_hs);
            VocEmitHop(out, c, accumulator, N, m_hs);
            break;
        }
    }
    // A negative index is recorded as 512 so the next synthesis step does not count the frame as
    // analysed.
    m_previousPart = index < 0 ? 512 : part;
    return m_hs;
}

void CPhaseVocoderV3mobile::DetectTransients()
{
    const int H = m_H, N = m_N, ha = m_ha;
    // Compares with the frame `back` hops ago, at most 2. Example: N=2048 and ha=256 give 8/4=2,
    // so back=2; ha=512 gives back=1.
    const int quarter = (N / ha) / 4;
    const int back = quarter < 2 ? quarter : 2;
    const float* mag = m_magnitude.Channel(0);
    const float* old = m_magnitudeHistory.Channel(back);
    const int* list = m_peakList.Channel(0);
    const int* peakOf = m_peakOf.Channel(0);
    float* flux = m_fluxRatio.Channel(0);
    WrpTransientState_t* state = m_peakState.Channel(0);
    // Onsets are allowed on the first frame and after (N/8)/ha frames. Example: N=2048, ha=128
    // gives 2, so frame 2 is blocked and frames 1 and 3 onward are allowed.
    const bool allowed = m_frameCounter > (N / 8) / ha || m_frameCounter <= 1;
    int k = 0;
    for (int j = 0; j < m_peakCount; ++j)
    {
        const int p = list[j];
        float F = 0.0f, G = 1e-24f;
        // Bins are walked in order, each assigned to the peak whose index is at least its peakOf,
        // so every bin is counted once across the peaks.
        while (k < H && k < m_binLimit && peakOf[k] <= p)
        {
            // Squared change either way; changes of 1e-14 or less are ignored. The 1e-24 start of
            // G keeps a silent history from dividing by zero.
            const float diff = (mag[k] - old[k]) * (mag[k] - old[k]);
            if (diff > 1e-14f)
                F += diff;
            G += old[k] * old[k];
            ++k;
        }
        flux[j] = F / G;
        state[p] = flux[j] > 1.0f && allowed ? WRP_TRANSIENT_ONSET : WRP_TRANSIENT_NONE;
    }
}

void CPhaseVocoderV3mobile::SynthesisSpectrum(int c)
{
    const int H = m_H, L = m_L, B = m_binLimit;
    float* out = m_synthesisSpectrum.Channel(0);
    // Without peaks the output spectrum is silent, but the pending factor is still adopted.
    if (m_peakCount == 0)
    {
        vecop_zero(out, L);
        m_factorInUse = m_newFactor;
        return;
    }
    // True only when the previous sub-step was an analysis part, so transients are tested once per
    // fresh frame, on channel 0.
    const bool analysed = m_previousPart < 3;
    if (c == 0 && analysed)
        DetectTransients();
    const int* list = m_peakList.Channel(0);
    const int* peakOf = m_peakOf.Channel(0);
    WrpTransientState_t* state = m_peakState.Channel(0);
    float* rotation = m_rotation.Channel(0);
    float* rotCos = m_rotationCos.Channel(0);
    float* rotSin = m_rotationSin.Channel(0);
    float* angles = m_sinCos.Channel(0);
    const float* phase = m_analysisPhase.Channel(c);
    if (c == 0)
    {
        VocAdvancePeakPhases(VocPeakPhaseData<WrpTransientState_t>{
            state, list, m_peakCount, phase, m_synthesisPhase.Channel(0), m_expectedAdvance.Channel(0),
            m_instantFrequency.Channel(0), m_factorInUse, analysed, m_newPhase.Channel(0), angles});
    }
    else
    {
        // Channel 0's turn, so every channel keeps its phase difference to channel 0.
        const float* phase0 = m_savedPhase0.Channel(0);
        const float* synth0 = m_savedSynthesis0.Channel(0);
        for (int i = 0; i < m_peakCount; ++i)
        {
            const int p = list[i];
            // This simplifies to synth0[p] - phase0[p], so every channel gets channel 0's rotation
            // at each peak.
            angles[i] = (phase[p] - phase0[p] + synth0[p]) - phase[p];
        }
    }
    // Spreads each peak's angle into per-peak rotation, cosine and sine arrays indexed by peak
    // bin.
    VocScatterRotations(m_sinCos, list, m_peakCount, rotation, rotCos, rotSin);
    float* synthPhase = m_synthesisPhase.Channel(c);
    VocCopyFloats(synthPhase, phase, H + 1);
    vecop_zero(out, L);
    const float* X = m_spectrum.Channel(c);
    // Each bin from 1 below the bin limit is rotated by its peak's angle as a complex multiply,
    // and its synthesis phase moves by the same amount. Bins at or beyond the limit stay zero, and
    // DC and Nyquist are set separately below.
    for (int k = 1; k < B; ++k)
    {
        const int p = peakOf[k];
        synthPhase[k] += rotation[p];
        const float re = X[2 * k], im = X[2 * k + 1];
        out[2 * k] = re * rotCos[p] - im * rotSin[p];
        out[2 * k + 1] = re * rotSin[p] + im * rotCos[p];
    }
    VocSetDcNyquist(out, synthPhase, m_magnitude.Channel(c), H);
    if (c == 0)
    {
        VocCopyFloats(m_savedPhase0.Channel(0), phase, H + 1);
        VocCopyFloats(m_savedSynthesis0.Channel(0), synthPhase, H + 1);
    }
    m_factorInUse = m_newFactor;
}
