// Time-stretch and pitch-shift engine: the one interface a client sees.
//
// One instance serves one audio stream with a fixed channel count (1 to 48), sample rate
// (8000 to 384000 Hz), maximum output block size (1 to 1024 frames), mode and minimum combined
// factor (stretch x pitch). Audio passes as arrays of per-channel float pointers (non-interleaved,
// any scale; the engine does not clip).
//
// Modes (the mode argument of CreateInstance):
//   0    phase vocoder for the whole band with a PSOLA branch above 1500 Hz: the plug-in's mode,
//        for mixed material (loops).
//   1    phase vocoder with a resampler for the pitch (efficient).
//   3, 4 SOLO mode: PSOLA alone, for monophonic material such as a solo voice or instrument.
//        The input is analysed into pitch marks and each output block is rendered from the
//        input and the marks. Mode 3 follows the pitch with a pitch tracker (analysis frame of
//        2048) and renders plain grains; mode 4 analyses without the tracker and may resample
//        its grains.
//   any other value (2 included): the mobile phase vocoder (longer hops, cheaper).
//
// Typical use:
//   CreateInstance -> SetStretchPitchQFactor (before the first block: the output then starts
//   at input frame 0, the start-up latency is dropped) -> repeat { n = InputFramesForNextBlock;
//   ProcessBlock with n frames } -> DrainOutput until -1 -> DestroyInstance.
//
// Input samples that are NaN or infinite are taken as 0 (modes 0, 1 and 2), so one bad sample
// cannot poison the output that follows it.
//
// Low notes (modes 0, 1 and 2): the vocoder keeps notes apart by spectral peaks. The lowest
// 256th of each frame's bins are peaks whatever the spectrum, and as many above them take a
// looser rule: that band ends at a 256th and a 128th of the sample rate (172 and 345 Hz at
// 44.1 kHz), so at low rates it reaches lower. Below 32 kHz the frames have 2048 points, bins
// as wide as at twice the rate, and the band ends at 86 and 172 Hz at 22.05 kHz: notes of a
// low chord a few bins apart above it (F#3, A3, C#4) may merge into one peak, the weaker
// following the stronger's pitch (A3 shifted down 5 semitones comes out at 173 Hz, not
// 164 Hz). At 44.1 kHz and up such a chord keeps every note.
//
// Result codes (int): 0 success; 2 factors refused (the previous factors stay; see the factor
// setters for when each mode refuses); 1000001 out of memory, a part failed to set up, or the
// buffers would exceed the instance's memory budget; 5000002 wrong state; 5000003 invalid
// argument; 5000004 sample rate outside 8000..384000 Hz; 5000005 channel count outside 1..48.
//
// Threads: an instance is not thread-safe; call it from one thread at a time. Separate
// instances may run on different threads at once.
// Real time: every buffer is allocated in CreateInstance. ProcessBlock, DrainOutput and the
// factor setters allocate nothing, take no lock and never throw, so they may run on an audio
// thread (modes 3 and 4 may grow their pitch-mark list or a grain buffer while processing). No
// operation lets an exception out.
#pragma once

#include <cstdint>

class CWarpProV3If
{
public:
    // The modes above by name (the mode argument of CreateInstance takes their values; any
    // other value runs as mobileVocoder).
    enum class Mode : int
    {
        vocoderWithPsola = 0,
        vocoderResampled = 1,
        mobileVocoder = 2,
        soloTracked = 3,
        soloGrains = 4,
    };

    // The result codes above by name (the calls return them as int).
    enum class Result : int
    {
        ok = 0,
        factorRefused = 2,
        errMemory = 1000001,
        errState = 5000002,
        errArgument = 5000003,
        errSampleRate = 5000004,
        errChannels = 5000005,
    };

    // Whether an int a call returned is the given result.
    static constexpr bool is(int code, Result result) noexcept { return code == static_cast<int>(result); }

    // The factors every mode takes: a stretch from 1/64 to 64 and a pitch from 1/16 to 16 (four
    // octaves either way), ends included. Such factors are normal floats; their product stays
    // within 1/1024 .. 1024, which keeps every hop, grain and read position of the modes inside
    // the buffers made at creation and inside 32-bit frame counts. The factor setters refuse
    // anything else (see there), except that modes 0 to 2 also take a factor the setter
    // quantises a little below its low end, where they may write it back; a mode may refuse
    // more within the range.
    static constexpr float minStretchFactor = 1.0f / 64.0f;
    static constexpr float maxStretchFactor = 64.0f;
    static constexpr float minPitchFactor = 1.0f / 16.0f;
    static constexpr float maxPitchFactor = 16.0f;
    static constexpr bool factorsInRange(float stretch, float pitch) noexcept
    {
        // Written so that NaN fails every comparison.
        return stretch >= minStretchFactor && stretch <= maxStretchFactor && pitch >= minPitchFactor &&
               pitch <= maxPitchFactor;
    }

    // Makes an instance. On success returns 0 and stores it in *instance; on any failure
    // *instance is null and the code says why, checked in this order: maxBlockFrames above 1024
    // or below 1: 5000003; sample rate NaN: 5000003; below 8000 or above 384000: 5000004;
    // channels outside 1..48: 5000005; minimumFactor not finite or not above 0: 5000003;
    // minimumFactor so small that the core's analysis hop (an eighth of the FFT size: 512 at
    // 44100 Hz) times it is below one frame: 5000003; buffers above the memory budget of 1 GiB
    // (modes other than 3 and 4; they grow with channels x FFT size / minimumFactor, the FFT size
    // being 2048 below 32000 Hz, 4096 below 64000, 8192 below 128000, 16384 below 256000, else
    // 32768, and with channels x MaxInputFramesPerBlock; each counted at the size it is made,
    // and the budget decided before any is made, so such a refusal allocates next to nothing):
    // 1000001; set-up failure or exhausted memory: 1000001 (nothing is left allocated).
    static int CreateInstance(CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate,
                              int mode, float minimumFactor);
    // Releases and deletes an instance made by CreateInstance; null does nothing. Returns 0.
    static int DestroyInstance(CWarpProV3If* instance);

    virtual ~CWarpProV3If() = default;

    // Consumes `frames` input frames per channel and writes exactly one output block (the
    // current output block size) per channel. Modes 0 to 2: 5000003, with nothing consumed or
    // written, when InputFramesForNextBlock was not called since the last block, when frames is
    // below what it last returned or more than the input queue keeps beside what it still holds
    // (MaxInputFramesPerBlock in all, so a block of the need always fits: a block is kept whole
    // or refused, never partly taken), or when a channel array or pointer is null; 5000002 once
    // DrainOutput has run (until ResetState). Where the output falls short (too little input, or
    // a core that gives nothing for a few hops in a row), the rest of the block is silence; a
    // block's work stays bounded. Modes 3 and 4 do not compare frames with the need (fewer
    // frames give output that runs out of input earlier; a block may then be silence, with 0)
    // and return -1 only after the end of the input was announced (a call without input) and
    // nothing more can be rendered.
    virtual int ProcessBlock(float** input, int frames, float** output) = 0;
    // Input frames the next ProcessBlock needs (0 or more); call it before every ProcessBlock.
    // The first block of a stream needs more: it includes the start-up. The need follows the
    // factors in force: after a factor change, call it again to learn the new need (it may be
    // called any number of times; the last result counts). A block with the need asked before
    // the change is still accepted; if the new factors need more input than it holds, the end
    // of that block's output is silence (modes 0 to 2).
    virtual int InputFramesForNextBlock() = 0;
    // Sets the output block size; -1 (nothing changes) when below 1 or above the maximum given
    // at creation (every mode), else the new InputFramesForNextBlock.
    virtual int SetOutputBlockSize(int frames) = 0;
    // The most input frames one block can need, the first block of a stream included, at the
    // largest output block size (that given at creation, whatever size is set later), whatever
    // factors the setters take and however they change between blocks: the engine keeps that
    // much queued, so a caller may size its input buffers by it and a block with the need asked
    // before a factor change is taken. Modes 0 to 2 take the most over every product the grid
    // can put in force: a later block at the highest pitch that product allows (16, or the
    // product over the smallest stretch), its hops giving the least output, as after a change
    // when the resampler may run up to 1.8 times slower for a while; the first block at the
    // pitch where that least output per hop begins, with its start-up, which spans more hops as
    // the minimum factor falls (mode 0 at 44.1 kHz, blocks of 1024: 175,104 frames at minimum
    // 0.1). Modes 3 and 4 follow the stretch alone: below minStretchFactor, which no setter goes
    // under, their minimum counts as that.
    virtual int MaxInputFramesPerBlock() = 0;
    // The factor setters may be called at any time between blocks (also between
    // InputFramesForNextBlock and ProcessBlock). Every mode gives 5000003 for a factor that is
    // not finite or not above 0, and refuses factors outside factorsInRange: mode 0 with 2, the
    // other modes with 5000003 (modes 0 to 2 take a factor the setter quantises a little below
    // its low end, and refuse with that code a pair whose factor the grid's point at the
    // minimum factor would carry past a high end: see below). Within the range each mode
    // refuses as follows (nothing changes after any refusal):
    // - Modes 0 to 2: 2 for stretch x pitch below the minimum factor. One hop's output must fit
    //   the buffers made at creation, so a long stretch with a deep pitch drop may be refused,
    //   at any product: the stretch written back, over the stage count of stretch x pitch, may
    //   be at most 16 + 112 / FFT size in mode 0 (16.027 at 44.1 kHz; refused with 2), and in
    //   modes 1 and 2 (refused with 5000003) the analysis frame over the hop: 8 while stretch x
    //   pitch is up to 2.2 (mode 2: 4 up to 1.5), 16 up to 3.2, 32 up to 5.2, 64 up to 6 and 32
    //   above 6. Stretch x pitch up to 6 takes one stage; above 6 the smallest count n from 2 up
    //   for which stretch x pitch over n is at most 4 and not a whole number (8 takes three
    //   stages, 12 five). So mode 0 takes every stretch up to 16 at every pitch (stretch x pitch
    //   at least the minimum factor) except where the grid's point at the minimum (see below)
    //   raises a quantised stretch past that bound (44.1 kHz, minimum 1.0001: 16 x 0.062506251,
    //   the stretch quantised, would run at 16.03), and at 44.1 kHz refuses 16.5 x 0.25 (16.03
    //   x 0.25 with the pitch quantised), 32.55 x 0.1968 and 37.5 x 0.213 (two stages) and
    //   58.23 x 0.1977 (three).
    // - Modes 3 and 4: no refusal within the range; nothing is quantised and the minimum factor
    //   is not checked (a stretch below it needs more input per block than a block may bring,
    //   so the output runs short).
    //
    // What a setter writes back is the factor in force (within a few ulps where it was moved up
    // at a minimum on the grid: see below).
    // - Modes 0 to 2 quantise stretch x pitch to the hop grid, rounding down (a product within
    //   about a millionth of itself below a point counts as that point: mode 1 at 192 kHz takes
    //   9.45702171 as 9.45703125): its points lie stages / analysis hop apart (1/512 at 44.1 kHz
    //   up to 2.2; see above for the hops). The factor written back is the quantised product
    //   over the factor kept (an ulp up where float rounding would put its product with the
    //   factor kept below the minimum factor; the core keeps the factor before that move: a
    //   pitch written back as 1.50442946 runs as 1.50442934), so it can lie below the low end of its range:
    //   0.7 x 0.0625 at 44.1 kHz writes back the pitch 22 / 512 / 0.7 = 0.0614. Below its low
    //   end the setters take the factor they quantise where the grid gives its product at
    //   least the point it gives the end's: 0.7 x 0.0615 is taken and writes back 0.0614;
    //   0.7 x 0.060 (21 / 512) is refused. With the factor kept the product in force is at
    //   least the minimum factor: where the grid would round it below, the grid's next point up
    //   from the minimum is taken, and a pair that this point would carry past a high end is
    //   refused (mode 1, minimum 1.0001: 0.0625063 x 16, which would run at a pitch above 16).
    //   Sent again a written-back factor is taken and comes back the same (a written-back
    //   stretch within float rounding: it is worked out anew), except at the edges of the stage
    //   count (stretch x pitch just above 6, and each multiple of 4 from 8 up) and, in modes 1
    //   and 2, of the hop classes (2.2, 3.2 and 5.2; 1.5 in mode 2):
    //   * At a stage-count edge the product sent again may split into other stages and come
    //     back lower, by less than one step of the grid of the stages it then takes (16 gives
    //     15.977, then 15.969; 8 gives 7.992, then 7.984; 12 gives 11.953 at 22.05 kHz, five
    //     stages of 64-frame hops: less than 5 / 64, though a whole step of the three-stage grid
    //     it lies on), and from there it stays, or is refused as the next point says. A product
    //     written back as such an edge may move twice: one a float rounding below a multiple of
    //     4 is written back as that multiple (19.9999981 -> 20 -> 19.969 -> 19.961 at 44.1 kHz;
    //     8 x (16 - 1 ulp), the pitch quantised: 128 -> 127.875 -> 127.75), and from 32 kHz up
    //     to 256 kHz one asked a little above 12 (by less than 4 / analysis hop: up to 12.031 at
    //     44.1 kHz) is written back as 12, which sent again gives 11.992 and then 11.977 at
    //     44.1 kHz (or, sent the third time, is refused: mode 0, 48.5563278 x 0.247692093, the
    //     stretch quantised, gives 12, then 11.992, then 2).
    //   * Where the product asked lies at or above an edge and the product written back below
    //     it, fewer stages or longer hops take the stretch, and the hop-fit rule above may
    //     refuse the pair sent again: mode 0 at 44.1 kHz, minimum 0.1, takes 37.5951576 x
    //     0.212875366 (8.003, three stages), with the stretch quantised writes back 37.5439758
    //     (7.992, two stages of 18.8), and refuses that with 2; so it does, through either
    //     setter, with 40 x 0.2, 42.53 x 0.1883 and 21.5564251 x 0.278537601 (6.0003, two
    //     stages; 6.0, one), and mode 2, with 5000003, with 5 x 0.30002 (1.5001; 1.5 takes hops
    //     twice as long).
    // - Modes 3 and 4 quantise nothing: the factors written back are those asked, inside
    //   factorsInRange, and sent again they come back unchanged. The minimum factor is not
    //   checked there, so their product may lie below it.
    //
    // Sets both factors; the stretch is quantised to what the hop grid allows and written back.
    virtual int SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth) = 0;
    // Sets both factors; stretch x pitch is quantised to what the hop grid allows, the stretch
    // stays exact and the pitch is written back as the quantised product over the stretch.
    virtual int SetStretchPitchQFactor(float stretch, float& pitch, bool smooth) = 0;
    // Spectral-envelope (formant) shift, mode 0 only; the other modes return 0 and ignore it.
    // Mode 0 takes a factor above 0 and at most 256 (1 is no shift); anything else gives
    // 5000003 and nothing changes.
    virtual int SetEnvelopeShiftFactor(float factor) = 0;
    // Envelope order, mode 0 only (others return 0 and ignore it): any value is taken, raised
    // to 16, scaled by sample rate / 44100 and capped at a quarter of the band split's frame
    // (an FFT size / 16: 256 at 44100 Hz). Returns 0.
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
    // Turns the two-channel coupling of the core off (true) or on (false); modes 3 and 4 ignore it.
    virtual int SetIndependentChannels(bool independent) = 0;
    // Input position (frames) that corresponds to the next output frame.
    virtual int64_t CurrentInputPosition() = 0;
    // Core mode flags of the vocoder modes (modes 3 and 4 ignore them): the first switches the
    // vocoder to two-stage processing (5000003, both flags cleared, when the factors already
    // need more than one stage); the second, with the first, runs the partial stage on input too.
    // Both change how much input the stream takes:
    // - (true, false): after one more analysed hop the vocoder only resynthesises what it last
    //   analysed. The stream takes no more input: InputFramesForNextBlock asks for one more
    //   block's worth at most (kept queued, unread) and then gives 0, the same input position is
    //   resynthesised for ever and CurrentInputPosition stays put, until the first flag is
    //   cleared. Every block is still filled; a drain ends after a few hops.
    // - (true, true): every hop takes one analysis hop of input, the resynthesising ones too.
    //   Where the factors fit one stage the stream takes what they say; where they need stages
    //   (stretch x pitch above 6) it takes that many times as much, each stage's stretch alone
    //   applying (2 x 3.2, two stages: twice; 16 x 16, 65 stages: 65 times).
    // Clients that want the stretch the factors give leave both flags off (the default).
    virtual int SetCoreModeFlags(bool first, bool second) = 0;
};
