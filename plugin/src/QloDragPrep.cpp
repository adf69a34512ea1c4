/*
 * Prepares an audio file to drag out of the plugin. startAsyncStretch works out the render plan
 * and target path, reports an existing non-empty file at once, and otherwise queues a
 * StretchPoolJob on the shared pool. The job takes a per-path lock, then fetches, decodes and
 * stretches the source to the target tempo and pitch. It writes a 16-bit WAV with an acid tempo
 * chunk, checking shouldExit between stages. Results reach the caller on the message thread
 * through notifyFinished, and only while the owning QloDragPrep's alive flag still exists. The WAV
 * bytes are built in memory, patched, written to a prefixed sibling file and then renamed into
 * place.
 */
#include "QloDragPrep.h"

#include "QloAudioDecode.h"
#include "QloFileLocks.h"
#include "QloFiles.h"
#include "QloMatch.h"
#include "QloRenderPlan.h"
#include "QloSettings.h"
#include "QloStretchDriver.h"
#include "TovralinApi.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>

QloDragPrep::QloDragPrep(const QloSettings& settingsToUse, QloAsync& pool, QloDownloader fetch)
    : downloader(std::move(fetch)), settings(settingsToUse), async(pool), alive(std::make_shared<bool>(true))
{
    // The default warning posts to the message thread, so a pool job can call it from its own
    // thread.
    showWarningBox = [](const juce::String& title, const juce::String& message)
    {
        juce::MessageManager::callAsync(
            [title, message] {
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
            });
    };
}

// Destroying the object releases alive. Callbacks already posted by jobs then find their owner
// gone and are skipped.
QloDragPrep::~QloDragPrep() = default;

QloAsyncTaskHandle QloDragPrep::startAsyncStretch(const QloMatch& match, double hostBpm,
                                                  QloDragFinished onFinished)
{
    juce::Logger::writeToLog("QloDragPrep::startAsyncStretch " + match.loopId);

    // The plan supplies the file name, target tempo and semitone shift used below.
    const auto plan = qlo::renderPlan(match, hostBpm, settings);

    // One folder per loop: another loop's file of the same name never answers for this one.
    const auto target = getDragTargetFileNamed(plan.fileName, match.owned, match.loopId);

    // The title and id come from the service: the file must stay inside its drag folder.
    const auto folder = getSaveFolder(match.owned != 0 ? "draggedFiles" : "draggedPreviews");
    if (target.getParentDirectory().getParentDirectory() != folder)
    {
        juce::Logger::writeToLog("Refused drag target outside its folder: " + target.getFullPathName());
        onFinished(target.getFullPathName(), false);
        return {};
    }

    // Here the callback runs at once on the calling thread, before a handle is returned. Job
    // results arrive later on the message thread.
    if (target.existsAsFile() && target.getSize() > 0)
    {
        onFinished(target.getFullPathName(), true);
        return {};
    }
    if (target.existsAsFile())
    {
        juce::Logger::writeToLog(
            "QloDragPrep::startAsyncStretch - target file exists but it's empty, redoing stretch...");
        // An empty file is removed so the job does not treat it as done.
        target.deleteFile();
    }

    juce::Logger::writeToLog("QloDragPrep::startAsyncStretch queueing new job for: " + match.loopId);

    auto job =
        std::make_unique<StretchPoolJob>(match.loopId, match.audioUrl, match.bpm, target.getFullPathName(),
                                         match.owned, plan.tempo, plan.semitones, std::move(onFinished));
    job->downloader = downloader;
    job->showWarningBox = showWarningBox;
    job->ownerAlive = alive;
    // The returned handle is what cancelAsyncStretch takes.
    return async.addPoolJob(std::move(job), "Stretch " + match.loopId, true);
}

void QloDragPrep::cancelAsyncStretch(const QloAsyncTaskHandle& handle)
{
    async.cancelTask(handle);
}

//==============================================================================
StretchPoolJob::StretchPoolJob(const juce::String& loop, const juce::String& address, double loopBpm,
                               const juce::String& target, juce::int32 hq, double tempo, double shift,
                               QloDragFinished finished)
    : juce::ThreadPoolJob(loop + "fetchAndStretch"), loopId(loop), audioUrl(address), targetFile(target),
      sourceBpm(loopBpm), highQuality(hq), semitones(shift), targetBpm(tempo), onFinished(std::move(finished))
{
}

// Runs the stages in order: lock, recheck the target, fetch the source, decode, stretch, write.
// Failures call notifyFinished(false). Exits because shouldExit() is true call nothing, so a
// cancelled job never reports back. Every path returns jobHasFinished.
juce::ThreadPoolJob::JobStatus StretchPoolJob::runJob()
{
    juce::Logger::writeToLog("StretchPoolJob::runJob() " + loopId);
    const juce::File target(targetFile);
    // Handed to the lock, the decoder and the stretcher so that each can stop waiting or working
    // when the pool asks the job to exit.
    const std::function<bool()> askedToStop = [this] { return shouldExit(); };

    // One job per target: a second one waits here and then reports the first one's file.
    const QloScopedFileLock targetLock(target, askedToStop);
    // The lock is missed only when the job was asked to stop while waiting.
    if (!targetLock.isLocked())
        return jobHasFinished;
    // Checked again under the lock because a job that held it first may have written this file.
    if (target.existsAsFile() && target.getSize() > 0)
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() target existed");
        notifyFinished(true);
        return jobHasFinished;
    }

    const auto source = getSourceAudioFile(loopId, highQuality, audioUrl, downloader);
    if (shouldExit())
        return jobHasFinished;
    if (source.getFullPathName().isEmpty() || !source.exists())
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort 1");
        if (showWarningBox)
            showWarningBox(QloDragPrep::fileMissingTitle, QloDragPrep::fileMissingMessage);
        // The row must not wait for ever: a missing source is a failure too.
        notifyFinished(false);
        return jobHasFinished;
    }
    if (shouldExit())
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort 2");
        return jobHasFinished;
    }

    // Filled in by decodeAudioFile with the source's rate and reused for the stretch and the
    // written file.
    double sampleRate = 0.0;
    const auto decoded = decodeAudioFile(source, sampleRate, askedToStop);
    if (shouldExit())
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort 4");
        return jobHasFinished;
    }
    // An empty decode counts as a failure, like a missing buffer.
    if (decoded == nullptr || decoded->getNumSamples() == 0)
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort nullbuf");
        notifyFinished(false);
        return jobHasFinished;
    }

    const auto stretched = stretchBuffer(*decoded, sampleRate, sourceBpm, targetBpm, semitones, askedToStop);
    if (shouldExit())
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort 6");
        return jobHasFinished;
    }
    if (stretched == nullptr)
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort null stretch");
        notifyFinished(false);
        return jobHasFinished;
    }

    // writeTempoWavFile logs its own failure, so only the callback is needed here.
    if (!writeTempoWavFile(*stretched, sampleRate, targetBpm, target))
    {
        notifyFinished(false);
        return jobHasFinished;
    }
    // A stop arriving after the write leaves a complete file in place but sends no callback.
    if (shouldExit())
    {
        juce::Logger::writeToLog("StretchPoolJob::runJob() abort 8");
        return jobHasFinished;
    }

    juce::Logger::writeToLog("StretchPoolJob::runJob() complete");
    notifyFinished(true);
    return jobHasFinished;
}

void StretchPoolJob::notifyFinished(bool ok)
{
    if (!onFinished)
        return;
    // The callback, path and owner are captured by value, so the posted call does not touch the
    // job, which may already be deleted. It only calls through while the owner can still be
    // locked.
    juce::MessageManager::callAsync(
        [call = onFinished, path = targetFile, ok, owner = ownerAlive]
        {
            if (owner.lock() != nullptr)
                call(path, ok);
        });
}

//==============================================================================
namespace
{
// RIFF stores sizes little-endian whatever the host byte order; these helpers read and write in
// that order.
juce::uint32 readLE32(const juce::uint8* p)
{
    return static_cast<juce::uint32>(p[0]) | (static_cast<juce::uint32>(p[1]) << 8) |
           (static_cast<juce::uint32>(p[2]) << 16) | (static_cast<juce::uint32>(p[3]) << 24);
}

void writeLE32(juce::uint8* p, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<juce::uint8>(v >> (8 * i));
}
} // namespace

// Needs a RIFF/WAVE image, otherwise it returns false. It walks the chunks: an acid chunk of at
// least 24 bytes gets its tempo field, at data offset 20, overwritten. Without one, a 24-byte acid
// chunk with only the tempo set is appended and the RIFF size is updated.
bool addAcidTempoChunk(juce::MemoryBlock& wav, float bpm)
{
    // JUCE's WAV writer leaves out an "acid" chunk that carries only a tempo, so it is added here.
    auto size = wav.getSize();
    auto* bytes = static_cast<juce::uint8*>(wav.getData());
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;

    juce::uint32 tempoBits = 0;
    static_assert(sizeof(tempoBits) == sizeof(bpm));
    // The float's bit pattern is stored as a little-endian 32-bit value.
    std::memcpy(&tempoBits, &bpm, sizeof(bpm));

    for (size_t offset = 12; offset + 8 <= size;)
    {
        const auto chunkSize = readLE32(bytes + offset + 4);
        if (std::memcmp(bytes + offset, "acid", 4) == 0 && chunkSize >= 24 && offset + 8 + 24 <= size)
        {
            writeLE32(bytes + offset + 8 + 20, tempoBits);
            return true;
        }
        // Chunks are padded to an even length, so a 13-byte chunk takes 8 + 13 + 1 = 22 bytes. A
        // size field pointing past the end ends the loop.
        offset += 8 + static_cast<size_t>(chunkSize) + (chunkSize & 1u);
    }

    // Zero-filled, so every other acid field stays 0.
    juce::uint8 chunk[8 + 24]{};
    std::memcpy(chunk, "acid", 4);
    writeLE32(chunk + 4, 24);
    writeLE32(chunk + 8 + 20, tempoBits);
    wav.append(chunk, sizeof(chunk));

    // The pointer is fetched again because append may move the data. The RIFF size counts
    // everything after the "RIFF" tag and the size field itself.
    size = wav.getSize();
    bytes = static_cast<juce::uint8*>(wav.getData());
    writeLE32(bytes + 4, static_cast<juce::uint32>(size - 8));
    return true;
}

bool writeTempoWavFile(const juce::AudioBuffer<float>& audio, double sampleRate, double bpm,
                       const juce::File& target)
{
    // Logs the target path and returns false, so every failure below looks the same to the caller.
    const auto fail = [&target]
    {
        juce::Logger::writeToLog("Could not write uncompressed wav file: " + target.getFullPathName());
        return false;
    };

    const int channels = audio.getNumChannels();
    if (channels < 1)
        return fail();

    juce::MemoryBlock image;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream>(image, false);
        // Up to 8 channels get JUCE's standard layout for that count; more are written as discrete
        // channels.
        const auto layout = channels <= 8 ? juce::AudioChannelSet::canonicalChannelSet(channels)
                                          : juce::AudioChannelSet::discreteChannels(channels);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, layout, 16, {}, 0));
        if (writer == nullptr)
            return fail();
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) || !writer->flush())
            return fail();
    } // closing the writer completes the header

    // The chunk is patched only after the writer has closed, because closing is when the header
    // sizes are final.
    if (!addAcidTempoChunk(image, static_cast<float>(bpm)))
        return fail();

    // Written beside the target and renamed when complete: an existing target is always whole.
    const auto partial = target.getSiblingFile(dragPartialPrefix + target.getFileName());
    partial.deleteFile();
    {
        juce::FileOutputStream out(partial);
        if (!out.openedOk() || !out.write(image.getData(), image.getSize()))
        {
            partial.deleteFile();
            return fail();
        }
        out.flush();
        if (out.getStatus().failed())
        {
            partial.deleteFile();
            return fail();
        }
    }
    // The size is compared with the image before the rename, so a short write never becomes the
    // target.
    if (partial.getSize() != static_cast<juce::int64>(image.getSize()) || !partial.moveFileTo(target))
    {
        partial.deleteFile();
        return fail();
    }
    return true;
}
