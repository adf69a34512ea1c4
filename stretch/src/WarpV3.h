// Block layer: buffers the client's input, feeds the driver one hop at a time, drops the
// start-up latency and hands out exactly one block of output per call. It says beforehand how
// many input frames the next block needs. Nothing allocates after Initialise().
#pragma once

#include "BuffSrc.h"
#include "CTBuffer.h"
#include "WarpV3Direct.h"

#include <cstdint>

// What CreateInstance lets one instance (modes other than 3 and 4) take.
constexpr double kMaxInstanceBytes = 1024.0 * 1024.0 * 1024.0;

class CWarpV3If
{
public:
    virtual ~CWarpV3If() = default;
    virtual int ProcessBlock(float** input, int frames, float** output) = 0;
    virtual int InputFramesForNextBlock() = 0;
    virtual int SetOutputBlockSize(int frames) = 0;
    virtual int MaxInputFramesPerBlock() = 0;
    virtual int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) = 0;
    virtual int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) = 0;
    virtual int ResetState() = 0;
    virtual int DrainOutput(float** output) = 0;
    virtual int BufferedOutputFrames() = 0;
    virtual int SetIndependentChannels(bool independent) = 0;
    virtual int SetUpperFrequencyLimit(float hz) = 0;
    virtual int64_t CurrentInputPosition() = 0;
    virtual int SetCoreModeFlags(bool first, bool second) = 0;
};

class CWarpV3 final : public CWarpV3If
{
public:
    TLS_ENGINE_ALLOCATED

    // Takes ownership of the core (through the driver).
    CWarpV3(CWarpCoreBase* core, int outputBlockSize, int channels);
    ~CWarpV3() override = default;

    // Refuses (1000001) before anything big is made when PlannedBytes exceeds the budget.
    int Initialise();
    // The bytes the instance takes once initialised, at most and a little above: every buffer
    // of the block layer, the driver and the core as each part plans it, and a margin for the
    // transforms' tables and the objects. Asked before Initialise (the input queues counted
    // once MaxInputFramesPerBlock is known).
    double PlannedBytes();
    void ClearBuffers();
    int ProcessBlockImpl(float** input, float** secondInput, int frames, float** output);
    void ReleaseCore() { m_driver.ReleaseCore(); }
    CWarpCoreBase* GetCore() { return m_driver.Core(); }

    int ProcessBlock(float** input, int frames, float** output) override;
    int InputFramesForNextBlock() override;
    int SetOutputBlockSize(int frames) override;
    int MaxInputFramesPerBlock() override { return m_maxInputFrames; }
    int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) override;
    int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) override;
    int ResetState() override;
    int DrainOutput(float** output) override;
    int BufferedOutputFrames() override { return m_outputFifo.AvailableFrames(); }
    int SetIndependentChannels(bool independent) override
    {
        return m_driver.SetIndependentChannels(independent);
    }
    int SetUpperFrequencyLimit(float hz) override { return m_driver.SetUpperFrequencyLimit(hz); }
    int64_t CurrentInputPosition() override;
    int SetCoreModeFlags(bool first, bool second) override
    {
        return m_driver.SetCoreModeFlags(first, second);
    }

private:
    // The margin of PlannedBytes: the transforms' tables and the objects, which grow with
    // neither the channels nor the minimum factor (measured: about 40 bytes per FFT point in
    // mode 0, 22 in modes 1 and 2, plus a few KiB).
    static constexpr double kTableBytesPerFftPoint = 48.0;
    static constexpr double kObjectBytes = 64.0 * 1024.0;
    // Frames of each buffer Initialise makes.
    struct Sizes
    {
        int input = 0, output = 0, work = 0, secondWork = 0;
    };
    Sizes PlanSizes();
    bool ChannelsValid(float* const* channels) const;
    // Input frames the hops up to the next whole block take, buffered input included.
    long long ProjectedConsumption();
    // The most ProjectedConsumption can give at any factors the setters take (0 above the
    // queues' limit).
    int MostInputPerBlock();
    // The most a block needs where hops take `input` frames and give `output` frames before
    // resampling at the product `product` (in force); `lowStep` is the grid step of the lowest
    // products.
    double MostInputOfHops(float product, float lowStep, int input, int output);
    // Reads frames of the input queue into the work buffer: false, with nothing read, when the
    // queue holds fewer or the buffer cannot take them.
    bool ReadInput(int frames);
    // Hands the queued input over to the driver's drain, in pieces the work buffer holds, as far
    // as the drain has room.
    void QueueTailInput();
    void PushProduced(int produced);
    int StepOf(float synthesisFrames) const;

    CWarpV3Direct m_driver;
    int m_outputBlockSize;
    int m_maxOutputBlockSize;
    int m_maxInputFrames = 0;
    int m_outputCount = 0;
    int m_inputNeeded = 0;
    int m_inputNeedFresh = 0; // set by InputFramesForNextBlock, used up by ProcessBlock
    int m_channels;
    int m_firstBlockPending = 1;
    int m_draining = 0;   // DrainOutput has run: no more input until ResetState
    int m_tailQueued = 0; // the drain hands this layer's leftover input to the driver
    float m_stretchFactor = 1.0f;
    float m_latchedStretchFactor = 1.0f;
    float m_pitchFactor = 1.0f;
    CBuffSrc m_inputFifo;
    CBuffSrc m_secondInputFifo;
    CBuffSrc m_outputFifo;
    CTBuffer<float> m_work;
    CTBuffer<float> m_secondWork;
};
