#pragma once
// The host play-head fields the audio path uses, as last reported (a field the host leaves out
// keeps its previous value).

struct QloHostPosition
{
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    double ppq = 0.0;
    bool isPlaying = false;

    /** Quarter notes per bar of the current metre. */
    double barBeats() const noexcept { return static_cast<double>(numerator) / denominator * 4.0; }
};
