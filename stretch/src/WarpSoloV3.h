// Front end of modes 3 and 4: time stretch and pitch shift by PSOLA alone, for monophonic
// material. The client's input feeds a PSOLA analysis that writes pitch marks (mode 3 with the
// pitch tracker, mode 4 without) and a PSOLA synthesis that renders each output block from the
// input and the marks. No block layer, driver or core.
#pragma once

#include "CWarpProV3If.h"
#include "EngineMemory.h"

class CPitchMarksIf;
class CPSOLAAnalysisIf;
namespace PSOLASynthForWarpProV3
{
class CPSOLASynthesisIf;
}

class CWarpSoloV3 final : public CWarpProV3If
{
public:
    TLS_ENGINE_ALLOCATED

    // Allocates nothing; Initialise makes the parts.
    CWarpSoloV3(int blockFrames, int channels, float sampleRate, float minimumFactor, int mode);
    ~CWarpSoloV3() override;

    // 0 with nothing buffered: ProcessBlock, when the synthesis has nothing more to give, -1
    // with the block zeroed. Input frames beyond MaxInputFramesPerBlock, a negative count, a null
    // channel pointer or output: 5000003, nothing consumed. A null input array announces the end
    // of the input; input after that: 5000002 (until ResetState).
    int ProcessBlock(float** input, int frames, float** output) override;
    int InputFramesForNextBlock() override;
    // -1 (nothing changes) below 1 or above the block size given at creation: the caller's
    // output blocks are that long, and the buffers are sized for it.
    int SetOutputBlockSize(int frames) override;
    int MaxInputFramesPerBlock() override;
    // Nothing is quantised; 5000003 (nothing changes) for a factor that is not finite and
    // positive. The minimum combined factor is not enforced.
    int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) override;
    int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) override;
    int SetEnvelopeShiftFactor(float) override { return 0; }
    int SetEnvelopeOrder(int) override { return 0; }
    int ResetState() override;
    // Frames written (never more than were produced; the rest of the block is zeroed), or -1
    // when nothing is left.
    int DrainOutput(float** output) override;
    int BufferedOutputFrames() override;
    int SetIndependentChannels(bool) override { return 0; }
    int64_t CurrentInputPosition() override;
    int SetCoreModeFlags(bool, bool) override { return 0; }

    virtual int Initialise();
    virtual void Release();

    int FrameSize() const { return m_frame; }
    int InputFloor() const { return m_inputFloor; }
    int OutputBlockSize() const { return m_blockSize; }
    CPitchMarksIf* PitchMarks() const { return m_marks; }

private:
    int SetFactors(float stretch, float pitch);
    // Renders one block; returns the frames produced (the rest zeroed) or -1.
    int RenderBlock(float** input, int frames, float** output);
    int MaxInputFor(int blockFrames) const;
    // The tracked analysis places marks only two of its frames behind the newest input (the
    // tracker runs a frame ahead of the marks), so a block that must bring marks brings those
    // frames too.
    int TrackerLookahead() const { return m_mode == 3 ? 2 * m_frame : 0; }

    CPitchMarksIf* m_marks = nullptr;
    CPSOLAAnalysisIf* m_analysis = nullptr;
    PSOLASynthForWarpProV3::CPSOLASynthesisIf* m_synthesis = nullptr;
    int m_blockSize;
    int m_maxBlockSize;
    int m_inputNeeded = 0;
    int m_inputFloor;
    int m_frame;
    int m_synthesisStep;
    int m_channels;
    float m_sampleRate;
    float m_stretch = 1.0f;
    float m_pitch = 1.0f;
    float m_minimumFactor;
    int m_finished = 0;
    int m_mode;
    float* m_views[48] = {};
};
