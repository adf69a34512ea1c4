#include "QloFiles.h"
#include "QloConstants.h"

#include <juce_cryptography/juce_cryptography.h>

#include <charconv>
#include <cmath>
#include <limits>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
// The folder of the log, the settings and the credential cache: made readable by its owner
// only, so no file in it is ever open to others, not even while it is being replaced.
bool createPrivateFolder(const juce::File& folder)
{
#if JUCE_WINDOWS
    return folder.createDirectory().wasOk();
#else
    if (folder.getFullPathName().isEmpty() || !folder.getParentDirectory().createDirectory().wasOk())
        return false;
    ::mkdir(folder.getFullPathName().toRawUTF8(), S_IRWXU);
    return folder.isDirectory();
#endif
}
} // namespace

juce::File getAppDataFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                      .getChildFile(QloConstants::productName);
    if (folder.getFullPathName().isNotEmpty() && folder.exists())
        return folder;
    if (createPrivateFolder(folder))
        return folder;

    folder = juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory)
                 .getChildFile(QloConstants::productName);
    createPrivateFolder(folder);
    return folder;
}

juce::File getAppDataFile(const juce::String& name)
{
    return getAppDataFolder().getChildFile(name);
}

void ensureSaveDirectory(juce::File folder)
{
    const auto path = folder.getFullPathName();
    if (path.isNotEmpty() && folder.exists() && !folder.isDirectory())
    {
        juce::Logger::writeToLog("File in the way of the save directory at " + path);
        if (!folder.moveFileTo(folder.getNonexistentSibling()))
            juce::Logger::writeToLog("Could not move unexpected file at: " + path);
    }
    if (path.isEmpty() || !folder.exists())
    {
        // Another thread may make the same folder at the same moment: only a folder that is
        // still missing afterwards is a failure.
        if (path.isEmpty() || (folder.createDirectory().failed() && !folder.isDirectory()))
            juce::Logger::writeToLog("Could not create missing document save directory at " + path);
    }
}

juce::File getSaveFolder(const juce::String& subfolder)
{
    const auto base = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                          .getChildFile(QloConstants::saveFolderName);
    ensureSaveDirectory(base);
    if (subfolder.isEmpty())
        return base;

    // Make sure of every level, so a missing "cache" is made before "cache/sourceAudio".
    auto child = base;
    for (const auto& level : juce::StringArray::fromTokens(subfolder.replaceCharacter('\\', '/'), "/", {}))
    {
        if (level.isEmpty())
            continue;
        child = child.getChildFile(level);
        ensureSaveDirectory(child);
    }
    return child;
}

namespace
{
// Six significant digits, '.' whatever the locale, no trailing zeros or point.
juce::String formatTempo(double bpm)
{
    char text[64]{};
    const auto result = std::to_chars(text, text + sizeof(text) - 1, bpm, std::chars_format::general, 6);
    return juce::String(text, static_cast<size_t>(result.ptr - text));
}

// Titles come from the service: nothing in them may leave the drag folder, break the name or
// name a device ("Aux.Pad" would be written to the AUX device on Windows).
juce::String makeLegalBaseName(const juce::String& name)
{
    juce::String legal;
    for (auto c : name)
    {
        const bool forbidden = c < 32 || juce::String("<>:\"/\\|?*").containsChar(c);
        legal += forbidden ? juce::juce_wchar('_') : c;
    }
    return isWindowsDeviceName(legal) ? "_" + legal : legal;
}

int utf16Units(const juce::String& text)
{
    return static_cast<int>(juce::CharPointer_UTF16::getBytesRequiredFor(text.getCharPointer()) / 2);
}
} // namespace

bool isWindowsDeviceName(const juce::String& fileName)
{
    const auto stem =
        fileName.upToFirstOccurrenceOf(".", false, false).trimCharactersAtEnd(" ").toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    if (stem.length() != 4 || !(stem.startsWith("COM") || stem.startsWith("LPT")))
        return false;
    const auto digit = stem[3];
    return (digit >= '0' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

juce::String makeDragTargetFileName(const juce::String& sourceName, double bpm, double semitones)
{
    const auto lastDot = sourceName.lastIndexOfChar('.');
    const auto base = lastDot >= 0 ? sourceName.substring(0, lastDot) : sourceName;
    const auto cents = static_cast<juce::int64>(std::llround(semitones * 100.0));
    const auto name = makeLegalBaseName(base) + "_" + formatTempo(bpm) + "_" + juce::String(cents) + ".wav";
    return fitDragTargetFileName(name, maxDragTargetNameBytes, std::numeric_limits<int>::max());
}

juce::String fitDragTargetFileName(const juce::String& fileName, int maxBytes, int maxUtf16Units)
{
    if (static_cast<int>(fileName.getNumBytesAsUTF8()) <= maxBytes && utf16Units(fileName) <= maxUtf16Units)
        return fileName;

    // The title part ends at the '_' before the tempo: the tempo, shift and extension hold none.
    const auto tempoStart = fileName.upToLastOccurrenceOf("_", false, false).lastIndexOfChar('_');
    if (tempoStart < 0)
        return fileName;
    const auto title = fileName.substring(0, tempoStart);
    const auto digest =
        juce::SHA256(title.toRawUTF8(), title.getNumBytesAsUTF8()).toHexString().substring(0, 8);
    const auto tail = "~" + digest + fileName.substring(tempoStart);

    // Whole code points only: a cut never splits a character's bytes or a surrogate pair.
    auto bytes = static_cast<int>(tail.getNumBytesAsUTF8());
    auto units = utf16Units(tail);
    int kept = 0;
    for (const auto c : title)
    {
        bytes += static_cast<int>(juce::CharPointer_UTF8::getBytesRequiredFor(c));
        units += static_cast<int>(juce::CharPointer_UTF16::getBytesRequiredFor(c) / 2);
        if (bytes > maxBytes || units > maxUtf16Units)
            break;
        ++kept;
    }
    return title.substring(0, kept) + tail;
}

juce::String makeLoopFolderName(const juce::String& loopId)
{
    // The digest of the id's bytes: two ids never share a folder, not even ids that differ only
    // in case on a file system that ignores it, and no id becomes a path or a device name.
    return juce::SHA256(loopId.toRawUTF8(), loopId.getNumBytesAsUTF8()).toHexString();
}

juce::File getDragTargetFile(const juce::String& sourceName, double bpm, juce::int32 highQuality,
                             double semitones, const juce::String& loopId)
{
    return getDragTargetFileNamed(makeDragTargetFileName(sourceName, bpm, semitones), highQuality, loopId);
}

juce::File getDragTargetFileNamed(const juce::String& fileName, juce::int32 highQuality,
                                  const juce::String& loopId)
{
    const auto folder = getSaveFolder(highQuality != 0 ? "draggedFiles" : "draggedPreviews")
                            .getChildFile(makeLoopFolderName(loopId));
    folder.createDirectory();
#if JUCE_WINDOWS
    // Files are opened by plain paths here and in the host: MAX_PATH (260 with the final NUL)
    // holds for the target and for the partial file written beside it.
    const auto prefixUnits = utf16Units(folder.getFullPathName() + "\\" + dragPartialPrefix);
    return folder.getChildFile(fitDragTargetFileName(fileName, maxDragTargetNameBytes, 259 - prefixUnits));
#else
    return folder.getChildFile(fileName);
#endif
}

CleanupThread::CleanupThread() : juce::Thread("cleanup thread")
{
    startTimer(startDelayMs);
}

CleanupThread::~CleanupThread()
{
    stopTimer();
    stopThread(-1);
}

void CleanupThread::timerCallback()
{
    stopTimer();
    if (!isThreadRunning())
        startThread(juce::Thread::Priority::low);
}

void CleanupThread::run()
{
    cleanFolder(getSaveFolder("matchStretch"), juce::Time::currentTimeMillis());
}

void CleanupThread::cleanFolder(const juce::File& folder, juce::int64 nowMs)
{
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
    {
        const auto age = nowMs - file.getLastAccessTime().toMilliseconds();
        if (age > ageLimitMs && !file.deleteFile())
            juce::Logger::writeToLog("startup cleanup failed to delete: " + file.getFullPathName());
    }
}
