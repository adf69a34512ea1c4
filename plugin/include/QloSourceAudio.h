#pragma once
// The local cache of loop audio fetched from the service: save folder / "cache" / "sourceAudio" /
// "preview" (<digest>/<loopId>.ogg) and "hq" (<digest>/<loopId>.wav, bought loops), where
// <digest> is makeLoopFolderName of the id.
//
// Contract:
// - Blocks for a download: worker threads only, never the message or audio thread.
// - A file in the cache is always complete and readable: downloads land under a temporary name
//   and are renamed when complete; a cached file that no format can read is deleted and fetched
//   again. One file is fetched by one worker at a time; others wait for it.
// - Loop identifiers become file names only when they match [A-Za-z0-9_-]{1,128} and are not
//   a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, any case); anything else is
//   refused with a log line.
#include <juce_core/juce_core.h>

#include <functional>

/** Fetches an address into a file (TovralinApi::downloadFile in the plug-in); true when the
    file is complete. */
using QloDownloader = std::function<bool(const juce::String& address, const juce::File& target)>;

/** Whether a loop identifier may name a cache file. */
bool isValidLoopId(const juce::String& loopId);

/** The cache file a loop would have, without touching the disk; empty for an invalid identifier. */
juce::File getSourceAudioCacheFile(const juce::String& loopId, juce::int32 highQuality);

/** The local audio of a loop: the cached file, or a download; an empty juce::File (already
    logged) on failure. highQuality non-zero takes the "hq" WAV. */
juce::File getSourceAudioFile(const juce::String& loopId, juce::int32 highQuality,
                              const juce::String& audioUrl, const QloDownloader& download);
