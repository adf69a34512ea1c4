#pragma once
// The user interface's one palette and its animated transitions. Message thread only.
#include "QloSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** A table of 94 ARGB colours derived from the user's two background colours and the accent.

    Every colour the interface paints is an entry of this table, read by index (entry 32 is the
    text colour, 12 the icon tint, 78 the fixed error red). Whether the text is black or white
    follows the brightness of the mixed backgrounds. Listeners are told after every change. */
class QloColourScheme
{
public:
    static constexpr int numEntries = 94;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after every palette change; implementations only re-tint or repaint. */
        virtual void colourSchemeChanged() = 0;
    };

    /** Every entry starts as the "unset" colour 0xff7fff00, except the error red (entry 78). */
    QloColourScheme();

    /** Sets the base colours to `from` interpolated towards `to` by `t` (1 gives `to` exactly),
        derives all entries and then calls every listener once, the last registered first. */
    void setColours(const QloSchemeColours& from, const QloSchemeColours& to, float t);

    /** Registers a listener once; a second registration of the same pointer is ignored. */
    void addListener(Listener* listener);
    /** Removes a listener; safe from inside a callback and for unknown pointers. */
    void removeListener(Listener* listener);
    int getNumListeners() const { return listeners.size(); }

    /** Entry `index` (0 to 93). An index outside the table gives entry 0. */
    juce::Colour operator[](int index) const noexcept
    {
        jassert(index >= 0 && index < numEntries);
        return (index >= 0 && index < numEntries) ? palette[(size_t)index] : palette[0];
    }

    juce::Colour getBg1() const noexcept { return bg1; }
    juce::Colour getBg2() const noexcept { return bg2; }
    juce::Colour getMid() const noexcept { return mid; }
    juce::Colour getAccent() const noexcept { return accent; }
    juce::Colour getText() const noexcept { return text; }
    juce::Colour getContrast() const noexcept { return contrast; }
    /** True when the text is white. */
    bool isDark() const noexcept { return dark; }

private:
    void derivePalette();
    void notifyListeners();

    std::array<juce::Colour, numEntries> palette;
    juce::Array<Listener*> listeners;
    juce::Colour bg1, bg2, mid, accent, text, contrast;
    bool dark = false;

    JUCE_DECLARE_NON_COPYABLE(QloColourScheme)
};

/** Animates a change of the three scheme colours: 24 frames a second over two seconds, each frame
    re-deriving the palette and repainting the owner. A request made while a transition runs is
    queued (one slot; a later request replaces it) and starts from where the running one ends. */
class QloColourSchemeManager : public juce::Timer
{
public:
    /** Applies the stored colours at once; the timer is not started. */
    QloColourSchemeManager(juce::Component& owner, QloColourScheme& palette, const QloSettings& settings);
    ~QloColourSchemeManager() override;

    void transitionTo(const QloSchemeColours& colours);
    void transitionToSettings(const QloSettings& settings);

    /** One animation frame. */
    void timerCallback() override;

    /** 1 when idle. */
    float getProgress() const noexcept { return progress; }
    bool hasPendingTarget() const noexcept { return hasPending; }
    QloSchemeColours getCurrentColours() const noexcept { return current; }
    QloSchemeColours getTargetColours() const noexcept { return target; }

private:
    void startTransition();

    QloColourScheme& palette;
    juce::Component& owner;
    QloSchemeColours current, target;
    float progress = 1.0f;
    bool hasPending = false;
    QloSchemeColours pending;
    int framesPerSecond = 24;
    float durationSeconds = 2.0f;

    JUCE_DECLARE_NON_COPYABLE(QloColourSchemeManager)
};
