#pragma once
// Where the plug-in keeps its files. Application data (settings, log, credential cache) lives in
// the per-user application-data folder; audio lives in the "Tovralin" save folder in the user's
// documents. All functions are stateless and thread-safe; folders are made on first use.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

/** The per-user application-data folder of the product, created when missing (owner-only where
    the system has file modes). Falls back to the all-users folder when the per-user one cannot
    be created. */
juce::File getAppDataFolder();

/** A child of getAppDataFolder(). */
juce::File getAppDataFile(const juce::String& name);

/** The save folder, or a relative subfolder of it ("/" or "\\" separate levels); every level
    touched is made sure of with ensureSaveDirectory. Never fails towards the caller. */
juce::File getSaveFolder(const juce::String& subfolder = {});

/** Makes sure a folder stands at `folder`: a plain file in the way is moved to a free numbered
    name beside it. Failures are logged, never thrown or returned. */
void ensureSaveDirectory(juce::File folder);

/** The prefix of the partial file a drag-out is written to beside its target. */
inline constexpr char dragPartialPrefix[] = ".part.";

/** The most UTF-8 bytes a drag-out file name takes: its partial file (dragPartialPrefix + name)
    must fit the 255-byte name limit of common file systems too. */
inline constexpr int maxDragTargetNameBytes = 255 - static_cast<int>(sizeof(dragPartialPrefix) - 1);

/** The drag-out file for a loop: <title up to its last '.'>_<tempo>_<cents>.wav in a folder
    of its own loop inside "draggedFiles" (highQuality != 0) or "draggedPreviews" (made on use),
    so two loops with the same title, tempo and shift never share a file. Characters a file
    system forbids, and path separators, are replaced so the file always stays inside its
    folder. On Windows the name is shortened further (fitDragTargetFileName) where the path of
    the file or of its partial file would pass MAX_PATH. */
juce::File getDragTargetFile(const juce::String& sourceName, double bpm, juce::int32 highQuality,
                             double semitones, const juce::String& loopId);

/** The same for a file name made by makeDragTargetFileName (or the render plan). */
juce::File getDragTargetFileNamed(const juce::String& fileName, juce::int32 highQuality,
                                  const juce::String& loopId);

/** The folder name of a loop id: the SHA-256 digest of its UTF-8 bytes in lower-case hex
    (64 characters), the same on every system. */
juce::String makeLoopFolderName(const juce::String& loopId);

/** True when Windows would open a device for this file name: its part before the first '.',
    with trailing blanks dropped, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 or LPT0-9 (or
    COM/LPT with a superscript 1, 2 or 3), in any case. The one test for every name the plug-in
    makes. */
bool isWindowsDeviceName(const juce::String& fileName);

/** The file-name part of getDragTargetFile (no folder is touched). A title whose stem is a
    device name (isWindowsDeviceName) gets a leading '_'. A name that would take more than
    maxDragTargetNameBytes is shortened by fitDragTargetFileName; every other name is the
    title part, tempo, shift and extension as they are. */
juce::String makeDragTargetFileName(const juce::String& sourceName, double bpm, double semitones);

/** A name of makeDragTargetFileName's form within `maxBytes` bytes of UTF-8 and `maxUtf16Units`
    UTF-16 code units. A name that fits is returned as it is. Otherwise the title part keeps as
    many whole characters as fit and is followed by '~' and the first 8 hex digits of the
    SHA-256 digest of the whole title part, so titles that differ only past the cut keep apart;
    the tempo, shift and extension stay whole. When even those do not fit, the title part is
    left out and the name stays too long. */
juce::String fitDragTargetFileName(const juce::String& fileName, int maxBytes, int maxUtf16Units);

/** Deletes the files in "matchStretch" not accessed for more than three days, once, one second
    after construction, on a low-priority thread. */
class CleanupThread : public juce::Thread, private juce::Timer
{
public:
    static constexpr int startDelayMs = 1000;
    static constexpr juce::int64 ageLimitMs = 259200000;

    CleanupThread();
    ~CleanupThread() override;

    void run() override;

    /** One cleanup pass over `folder` at time `nowMs` (the thread's work, callable from tests). */
    static void cleanFolder(const juce::File& folder, juce::int64 nowMs);

private:
    void timerCallback() override;
};
