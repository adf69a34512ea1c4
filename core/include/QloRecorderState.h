#pragma once
// The recorder's states by name (QloRecorder::State): a header of its own so that the views,
// which sit below the recorder, can name them. The values are the numbers the logs show.

enum class QloRecorderState : int
{
    needsBuffer = 0,
    ready = 1,
    armed = 2,
    recording = 3,
    stopRequested = 4,
    finished = 5
};
