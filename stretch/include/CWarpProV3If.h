// Time-stretch and pitch-shift engine: the one interface a client sees.
//
// One instance serves one audio stream with a fixed channel count (1 to 48), sample rate
// (8000 to 384000 Hz), maximum output block size (1 to 1024 frames), mode and minimum combined
// factor (stretch x pitch). Audio passes as arrays of per-channel float pointers (non-interleaved,
// any scale; the engine does not clip).
//
// Typical use:
//   CreateInstance -> SetStretchPitchQFactor (before the first block: the output then starts
//   at input frame 0, the start-up latency is dropped) -> repeat { n = InputFramesForNextBlock;
//   ProcessBlock with n frames } -> DrainOutput until -1 -> DestroyInstance.
//
// Input samples that are NaN or infinite are taken as 0 (modes 0, 1 and 2), so one bad sample
// cannot poison the output that follows it.
//
// Result codes (int): 0 success; 2 factors refused (stretch x pitch below the minimum, or a
// segment cross-fade pending; the previous factors stay); 1000001 out of memory or a part
// failed to set up; 5000002 wrong state; 5000003 invalid argument; 5000004 sample rate outside
// 8000..384000 Hz; 5000005 channel count outside 1..48.
//
// Threads: an instance is not thread-safe; call it from one thread at a time. Separate
// instances may run on different threads at once.
// Real time: every buffer is allocated in CreateInstance. ProcessBlock, DrainOutput and the
// factor setters allocate nothing, take no lock and never throw, so they may run on an audio
// thread. No operation lets an exception out.
#pragma once

#include <cstdint>

class CWarpProV3If
{
public:
    // Makes an instance. On success returns 0 and stores it in *instance; on any failure
    // *instance is null and the code says why, checked in this order: maxBlockFrames above 1024
    // or below 1: 5000003; sample rate NaN: 5000003; below 8000 or above 384000: 5000004;
    // channels outside 1..48: 5000005; minimumFactor not finite or not above 0: 5000003;
    // minimumFactor so small that the core's analysis hop times it is below one frame: 5000003;
    // set-up failure or exhausted memory: 1000001 (nothing is left allocated).
    // Modes: 0 phase vocoder with PSOLA above a split frequency; 1 efficient vocoder; 3 and 4
    // PSOLA only; any other value the mobile vocoder.
    static int CreateInstance(CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate,
                              int mode, float minimumFactor);
    // Releases and deletes an instance made by CreateInstance; null does nothing. Returns 0.
    static int DestroyInstance(CWarpProV3If* instance);

    virtual ~CWarpProV3If() = default;

    // Consumes `frames` input frames per channel and writes exactly one output block (the
    // current output block size) per channel. 5000003, with nothing consumed or written, when
    // InputFramesForNextBlock was not called since the last block, when frames is below what it
    // returned or more than the engine can keep, or when a channel array or pointer is null;
    // 5000002 once DrainOutput has run (until ResetState).
    virtual int ProcessBlock(float** input, int frames, float** output) = 0;
    // Input frames the next ProcessBlock needs (0 or more); call it before every ProcessBlock.
    // The first block of a stream needs more: it includes the start-up.
    virtual int InputFramesForNextBlock() = 0;
    // Sets the output block size; -1 (nothing changes) when below 1 or above the maximum given
    // at creation, else the new InputFramesForNextBlock.
    virtual int SetOutputBlockSize(int frames) = 0;
    // The most input frames one block can need at the minimum factor.
    virtual int MaxInputFramesPerBlock() = 0;
    // Supported factors (modes 1 and 2): stretch x pitch at least the minimum factor (else 2);
    // one hop's output must fit one analysis frame, so the stretch may be at most 8 while
    // stretch x pitch is up to 2.2 (mode 2: 4 up to 1.5), 16 up to 3.2 and 32 beyond (per stage
    // above 6), and a stage's hop at most half a frame (stretch x pitch below about 4 million).
    // Anything outside is refused with 5000003 and nothing changes. Any positive pitch that
    // meets these is accepted.
    //
    // Sets both factors; the stretch is quantised to what the hop grid allows and written back.
    // 0, 2 (refused, nothing changes) or 5000003 for a factor that is not finite or not above 0
    // or a combination outside the supported range.
    virtual int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) = 0;
    // Sets both factors; stretch x pitch is quantised to what the hop grid allows, the stretch
    // stays exact and the pitch is written back as the quantised product over the stretch.
    // 0, 2 (refused, nothing changes) or 5000003 for a factor that is not finite or not above 0
    // or a combination outside the supported range (above).
    virtual int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) = 0;
    // Spectral-envelope shift and order (mode 0 only; other modes return 0 and ignore them).
    // Mode 0 refuses a shift factor that is not finite and positive with 5000003.
    virtual int SetEnvelopeShiftFactor(float factor) = 0;
    virtual int SetEnvelopeOrder(int order) = 0;
    // Empties every buffer for a new stream with the same settings; the factors return to 1, so
    // set them again before the next block. Returns the start-up latency negated (0 or less).
    virtual int ResetState() = 0;
    // After the last input block: writes one full block per call while one is left, then the
    // shorter rest, and returns the frames written; -1 when nothing is left (also for a null
    // channel array). Input must not be fed again afterwards (ResetState starts over).
    virtual int DrainOutput(float** output) = 0;
    // Frames waiting in the output FIFO.
    virtual int BufferedOutputFrames() = 0;
    // Turns the two-channel coupling of the core off (true) or on (false).
    virtual int SetIndependentChannels(bool independent) = 0;
    // Input position (frames) that corresponds to the next output frame.
    virtual int64_t CurrentInputPosition() = 0;
    virtual int SetCoreModeFlags(bool first, bool second) = 0;
};
