#include "QloSourceAudio.h"

#include "QloAudioDecode.h"
#include "QloFileLocks.h"
#include "QloFiles.h"

bool isValidLoopId(const juce::String& loopId)
{
    // A device name would open the device instead of the cached file on Windows.
    if (loopId.isEmpty() || loopId.length() > 128 || isWindowsDeviceName(loopId))
        return false;
    for (auto c : loopId)
        if (!(juce::CharacterFunctions::isLetterOrDigit(c) && c < 128) && c != '-' && c != '_')
            return false;
    return true;
}

namespace
{
// <quality>/<digest of the id>/<id>.<ext>: ids that differ only in case keep apart on file
// systems that ignore case.
juce::File cacheFileIn(const juce::File& root, const juce::String& loopId, juce::int32 highQuality)
{
    const auto quality = root.getChildFile(highQuality != 0 ? "hq" : "preview");
    ensureSaveDirectory(quality);
    const auto folder = quality.getChildFile(makeLoopFolderName(loopId));
    ensureSaveDirectory(folder);
    return folder.getChildFile(loopId).withFileExtension(highQuality != 0 ? "wav" : "ogg");
}
} // namespace

juce::File getSourceAudioCacheFile(const juce::String& loopId, juce::int32 highQuality)
{
    if (!isValidLoopId(loopId))
        return {};
    const auto root = getSaveFolder("cache/sourceAudio");
    return cacheFileIn(root, loopId, highQuality);
}

juce::File getSourceAudioFile(const juce::String& loopId, juce::int32 highQuality,
                              const juce::String& audioUrl, const QloDownloader& download)
{
    if (!isValidLoopId(loopId))
    {
        juce::Logger::writeToLog(
            "Refused loop identifier as a cache file name: \"" +
            loopId.substring(0, 64).retainCharacters(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./\\ ") +
            "\"");
        return {};
    }

    const auto root = getSaveFolder("cache/sourceAudio");
    const auto file = cacheFileIn(root, loopId, highQuality);

    // One worker per file: a second one waits, then finds the first one's file.
    const QloScopedFileLock lock(file, [] { return juce::Thread::currentThreadShouldExit(); });
    if (!lock.isLocked())
        return {};

    if (file.exists())
    {
        if (isReadableAudioFile(file))
        {
            juce::Logger::writeToLog("Getting file from cache " + loopId);
            return file;
        }
        juce::Logger::writeToLog("Cached file is unreadable, fetching it again: " + loopId);
        file.deleteRecursively();
    }

    // The download lands beside the cache file and takes its name only when complete and
    // readable, so an interrupted fetch never looks cached.
    const auto partial = file.getSiblingFile(".part." + file.getFileName());
    partial.deleteRecursively();
    juce::Logger::writeToLog("Loading file from API " + loopId);
    if (!download || !download(audioUrl, partial))
    {
        partial.deleteFile();
        juce::Logger::writeToLog("File load failed for " + loopId);
        return {};
    }
    if (!partial.existsAsFile())
    {
        juce::Logger::writeToLog("Unexpected Issue getting Audio file (file missing) for " + loopId);
        return {};
    }
    if (!isReadableAudioFile(partial))
    {
        juce::Logger::writeToLog("Downloaded file is not readable audio, not cached: " + loopId);
        partial.deleteFile();
        return {};
    }
    if (!partial.moveFileTo(file))
    {
        partial.deleteFile();
        juce::Logger::writeToLog("Could not move the download into the cache: " + file.getFullPathName());
        return {};
    }
    return file;
}
