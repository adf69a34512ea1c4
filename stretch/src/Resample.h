// The engine's two resamplers: CFastResample, the cheap four-point interpolator of every core
// (fractional read position carried from block to block), and the windowed-sinc CResampleBase
// family used by the pitch tracker. Allocation happens only in Allocate(); processing allocates
// nothing.
#pragma once

#include "EngineMemory.h"

#include <cstdint>

class CFastResample
{
public:
    TLS_ENGINE_ALLOCATED

    // mode 1: cubic Hermite; any other value: four-point cubic polynomial.
    CFastResample(int channels, int blockSize, int mode);
    CFastResample(const CFastResample&) = delete;
    CFastResample& operator=(const CFastResample&) = delete;
    virtual ~CFastResample();

    // Makes the channel buffers for blocks of up to blockSize frames: 0, or 1000001.
    int Allocate(int blockSize);
    // Frames each channel buffer holds beyond a block (the interpolation's neighbours).
    static constexpr int kPadFrames = 4;
    // The bytes Allocate(blockSize) asks for.
    double PlannedBytes(int blockSize) const { return PlannedBytes(m_channels, blockSize); }
    static double PlannedBytes(int channels, int blockSize)
    {
        return static_cast<double>(channels) *
               (sizeof(float*) + sizeof(float) * (static_cast<double>(blockSize) + kPadFrames));
    }
    // Resamples one block; step is the input frames the read position advances per output.
    // Returns the outputs written to every channel (ceil((frames - position) / step) at most).
    // 0 and nothing changed for a block above the block size, a step that is not finite and
    // positive, or null pointers.
    int Process(float* const* in, int frames, float* const* out, float step);
    void Reset();

    double Position() const { return m_position; }

private:
    void FreeBuffers();

    int m_channels;
    int m_blockSize;
    bool m_hermite;
    float** m_buffers = nullptr; // per channel: 4 history floats, then the block
    double m_position = 0.0;
    long long m_whole = 0; // 64-bit: a large step must not wrap the read index
    float m_fraction = 0.0f;
};

class CResampleBase
{
public:
    TLS_ENGINE_ALLOCATED

    CResampleBase(int width, int largestFrames, int channels);
    CResampleBase(const CResampleBase&) = delete;
    CResampleBase& operator=(const CResampleBase&) = delete;

    // Interleaved in, interleaved out (out may be in). Returns the output frames written.
    virtual int Process(const float* in, float* out, float inRate, float outRate, int channels,
                        int frames) = 0;
    virtual int Reset() { return 0; }
    virtual int PrimeInput(const float* frames, int channels, int frameCount) = 0;
    virtual int GetOutputCount(int inputFrames, float inRate, float outRate) = 0;
    virtual int Allocate() = 0;
    virtual void FreeBuffers() = 0;
    virtual ~CResampleBase() = default;
    virtual int BuildFilterTable(int tableSize) = 0;

    int GetRequiredInput(int outputFrames, float inRate, float outRate);
    float Sinc(float x) const;
    float KaiserWindow(int i, int n) const;

    // kind 0: float samples, 1: 16-bit samples, anything else 5000003. Returns 0, 5000003 or 1000001; *out
    // null on failure.
    static int Create(CResampleBase** out, int kind, int width, int largestFrames, int channels);
    static int CreateWithWidth(CResampleBase** out, int width, int largestFrames, int channels, int kind);
    static int Destroy(CResampleBase** object);

    int TableSize() const { return m_tableSize; }
    int HistoryFrames() const { return m_xoff; }
    float Cutoff() const { return m_cutoff; }
    float LastGain() const { return m_lastGain; }

protected:
    int BufferedFrames() const;
    int HistoryNeeded(float factor) const;
    static int OutputCountFor(int consumed, float factor);

    int m_width;
    int m_largestFrames;
    int m_maxChannels;
    int m_channels;
    int m_tableSize;
    int m_pointsPerCrossing = 256;
    float m_cutoff;
    float m_beta = 9.0f;
    float m_gain = 0.99f;
    float m_lastGain = 0.99f;
    int m_baseHistory;
    int m_xoff;
    double m_inputTime = 0.0;
    int m_writePos = 0;
    int m_readPos = 0;
    bool m_firstCall = true;
    int m_lastOutputCount = 0;
};

float BesselI0(float x);

// The windowed-sinc resampler over float samples (CResampleFloat) or 16-bit samples with 16-bit
// tables and integer arithmetic (CResampleInt; its float arguments carry 16-bit sample values,
// rounded and saturated on the way in).
template <typename Sample> class CResampleSinc : public CResampleBase
{
public:
    using CResampleBase::CResampleBase;

    int Process(const float* in, float* out, float inRate, float outRate, int channels, int frames) override;
    int Reset() override;
    int PrimeInput(const float* frames, int channels, int frameCount) override;
    int GetOutputCount(int inputFrames, float inRate, float outRate) override;
    int Allocate() override;
    void FreeBuffers() override;
    int BuildFilterTable(int tableSize) override;

    const Sample* Table() const { return m_table; }
    const Sample* Differences() const { return m_differences; }

private:
    float FilterAt(double time, int channel, float factor) const;

    Sample* m_table = nullptr;
    Sample* m_differences = nullptr;
    Sample* m_samples = nullptr; // reserve, then the working area (interleaved frames)
    int m_reserveFrames = 0;
    int m_areaFrames = 0;
    int m_start = 0; // frame index of the working start within m_samples
};

class CResampleFloat final : public CResampleSinc<float>
{
public:
    using CResampleSinc<float>::CResampleSinc;
    ~CResampleFloat() override { FreeBuffers(); }
};

class CResampleInt final : public CResampleSinc<int16_t>
{
public:
    using CResampleSinc<int16_t>::CResampleSinc;
    ~CResampleInt() override { FreeBuffers(); }
};
