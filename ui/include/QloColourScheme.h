#pragma once
// The user interface's one palette and its animated transitions. Message thread only.
#include "QloSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The palette's entries by role; each value is the entry's number in the table. Several entries
    hold the same colour but are kept apart because the interface reads them for different things.
    Entries named `entryNN` are derived but read nowhere. */
enum class QloColour : int
{
    unset = 0,    // never derived: the "unset" colour
    pillText = 1, // text on a filled pill: chosen choice, toggle "on", login, retry, filter tag
    pillFill = 2,
    pillTextDisabled = 3,
    pillFillDisabled = 4,
    pillTextOff = 5,
    pillFillOff = 6, // an unchosen pill; also the toggle and slider track
    pillOutlineOff = 7,
    bubbleFill = 8, // bubble buttons: apply scheme, reset filters
    bubbleText = 9,
    entry10 = 10,
    entry11 = 11,
    iconTint = 12,       // replaces white in every icon
    iconButtonFill = 13, // the pill behind image buttons, the box of a toggle-and-text button
    playButtonIcon = 14,
    playButtonFill = 15,
    playButtonFillPlaying = 16,
    playButtonOutline = 17,
    entry18 = 18,
    entry19 = 19,
    matchModeUnderline = 20,
    matchModeTextOn = 21,
    matchModeText = 22,
    matchModeTextHighlighted = 23,
    rowActionMark = 24,   // buy text; white of the favourite-off heart
    rowActionFill = 25,   // buy background; favourite-off circle and the black of its heart
    rowActionMarkOn = 26, // disabled buy text; white of the favourite-on heart
    rowActionFillOn = 27, // favourite-on circle and the black of its heart
    textButtonTextHighlighted = 28,
    textButtonText = 29,
    scrollThumb = 30,
    scrollThumbHighlighted = 31,
    text = 32,
    contrast = 33, // the colour the text is not; icons drawn in it are re-tinted
    heading = 34,  // view and section titles, setting labels
    secondaryText = 35,
    fieldBackground = 36, // text editors, the guest tip bubble
    entry37 = 37,
    placeholderText = 38,
    divider = 39,           // between items inside a view
    windowBackground1 = 40, // the window gradient's two stops
    windowBackground2 = 41,
    backdropRings = 42,
    topBand = 43,
    menuBackground = 44,
    barSeparator = 45, // lines along the header and the bottom bars
    menuSelected = 46,
    menuFilterDot = 47,
    menuUnselected = 48, // its alpha is also the unselected icons' opacity
    entry49 = 49,
    tooltipBackground = 50,
    tooltipText = 51,
    progressRing = 52,
    progressArc = 53,
    levelCircles = 54,
    recordButtonFill = 55,
    recordButtonText = 56,
    recordButtonBusyFill = 57,
    recordButtonBusyText = 58,
    issueText = 59,
    rowBox = 60,       // a stopped result row
    rowBoxActive = 61, // a loading or playing result row
    rowOutline = 62,
    rowLabel = 63,
    dragOverlay = 64,
    dragOverlayText = 65,
    waveform = 66,
    waveformPlayed = 67,
    descriptionText = 68, // setting descriptions, the version text
    toggleKnobOff = 69,
    bottomBar = 70,
    popupMenuBackground = 71,
    popupMenuText = 72,
    entry73 = 73,
    userIcon = 74,
    userButtonFill = 75,
    notificationActionFill = 76,
    notificationDismissFill = 77,
    errorRed = 78, // fixed, never derived
    notificationBackground = 79,
    entry80 = 80,
    notificationText = 81,
    missingInputTint = 82,
    transposeBackground = 83,
    transposeText = 84,
    transposeSeparator = 85,
    transposeSwitchOn = 86,
    transposeKnobOn = 87, // also the switch's "ON"
    transposeSwitchOff = 88,
    transposeKnobOff = 89,
    transposeOptionFillSelected = 90,
    transposeOptionTextSelected = 91,
    transparent = 92,
    transposeOptionText = 93
};

/** A table of 94 ARGB colours derived from the user's two background colours and the accent.

    Every colour the interface paints is an entry of this table, read by its role (`QloColour`).
    Whether the text is black or white follows the brightness of the mixed backgrounds. Listeners
    are told after every change. */
class QloColourScheme
{
public:
    static constexpr int numEntries = 94;
    static_assert(static_cast<int>(QloColour::transposeOptionText) == numEntries - 1);

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after every palette change; implementations only re-tint or repaint. */
        virtual void colourSchemeChanged() = 0;
    };

    /** Every entry starts as the "unset" colour 0xff7fff00, except `QloColour::errorRed`. */
    QloColourScheme();

    /** Sets the base colours to `from` interpolated towards `to` by `t` (1 gives `to` exactly),
        derives all entries and then calls every listener once, the last registered first. */
    void setColours(const QloSchemeColours& from, const QloSchemeColours& to, float t);

    /** Registers a listener once; a second registration of the same pointer is ignored. */
    void addListener(Listener* listener);
    /** Removes a listener; safe from inside a callback and for unknown pointers. */
    void removeListener(Listener* listener);
    int getNumListeners() const { return listeners.size(); }

    /** The entry's current colour. */
    juce::Colour operator[](QloColour entry) const noexcept { return getEntry(static_cast<int>(entry)); }

    /** Entry `index` (0 to 93), for walking the whole table. An index outside it gives entry 0. */
    juce::Colour getEntry(int index) const noexcept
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
