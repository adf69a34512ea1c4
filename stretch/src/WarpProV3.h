// Front end of modes 0 to 2: forwards the public operations to the block layer or the core.
#pragma once

#include "CWarpProV3If.h"
#include "WarpV3.h"

class CWarpProV3 final : public CWarpProV3If
{
public:
    TLS_ENGINE_ALLOCATED

    // Takes ownership of the block layer (which owns the driver and the core).
    explicit CWarpProV3(CWarpV3* warp) : m_warp(warp) {}
    ~CWarpProV3() override;

    int ProcessBlock(float** input, int frames, float** output) override;
    int InputFramesForNextBlock() override { return m_warp->InputFramesForNextBlock(); }
    int SetOutputBlockSize(int frames) override { return m_warp->SetOutputBlockSize(frames); }
    int MaxInputFramesPerBlock() override { return m_warp->MaxInputFramesPerBlock(); }
    int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) override;
    int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) override;
    int SetEnvelopeShiftFactor(float factor) override;
    int SetEnvelopeOrder(int order) override;
    int ResetState() override { return m_warp->ResetState(); }
    int DrainOutput(float** output) override { return m_warp->DrainOutput(output); }
    int BufferedOutputFrames() override { return m_warp->BufferedOutputFrames(); }
    int SetIndependentChannels(bool independent) override
    {
        return m_warp->SetIndependentChannels(independent);
    }
    int64_t CurrentInputPosition() override { return m_warp->CurrentInputPosition(); }
    int SetCoreModeFlags(bool first, bool second) override { return m_warp->SetCoreModeFlags(first, second); }

    virtual int ReleaseCore();
    virtual int Initialise() { return m_warp->Initialise(); }
    virtual CWarpCoreBase* GetCore() { return m_warp->GetCore(); }
    CWarpV3* Warp() { return m_warp; }

private:
    CWarpV3* m_warp;
};

// Makes the core of a mode (may throw std::bad_alloc; null when the mode has no core).
using WarpCoreMaker = CWarpCoreBase* (*)(int mode, int channels, float sampleRate, float minimumFactor);

// CWarpProV3If::CreateInstance with the core maker as a seam (tests pass a small core).
int CreateWarpInstance(CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate, int mode,
                       float minimumFactor, WarpCoreMaker makeCore);
