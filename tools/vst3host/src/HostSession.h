#pragma once
// A playing session, as a user has it in a host: the plug-in's editor in a desktop window, an
// audio thread that runs in real time with a playing transport, music as input, and the output
// kept for a WAV file. Used to play the user's part through the real editor (input events from
// outside the process).
#include "HostSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tlshost
{

struct SessionOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tempo = 124.0;
    double maxSeconds = 120.0; ///< deadline: the session fails when still held then
    juce::File inputWav;       ///< looped as the input; generated music when empty
    juce::File outputWav;      ///< the output (input plus what the plug-in mixed in)
    juce::File holdUntilFile;  ///< runs until this file exists; empty: runs `maxSeconds`
    bool editorWindow = false; ///< opens the editor in a desktop window at the screen's corner
};

/** Fills the buffer with a generated piece in A minor (kick, snare, hats, bass, chords; one
    chord per bar: Am, F, C, G) at `bpm`, from absolute sample `startSample`. Deterministic per
    position, |x| < 1. Writes every channel the same way except a small stereo spread. */
void fillGeneratedMusic(juce::AudioBuffer<float>& buffer, int64_t startSample, double sampleRate, double bpm);

/** Writes `seconds` of the generated piece as a 24-bit stereo WAV; prints what it wrote. */
bool writeGeneratedMusic(const juce::File& file, double sampleRate, double bpm, double seconds);

/** Runs the session on the message thread; prints "session: ..." lines. Returns an error text,
    or empty on success. */
juce::String runSession(juce::AudioPluginInstance& plugin, const SessionOptions& options);

} // namespace tlshost
