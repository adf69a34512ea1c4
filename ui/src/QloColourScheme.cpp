/*
 * Keeps a table of colours indexed by QloColour, all derived from three base colours, and animates
 * changes between schemes. setColours blends the from and to bases by t, works out whether the
 * blend is dark, fills the table and then tells the listeners. QloColourSchemeManager drives this
 * with a timer: each tick moves progress toward 1, calls setColours between the current and target
 * bases, and repaints its owner. A target requested during a transition is held as pending,
 * replacing any earlier pending one, and starts when the running transition ends.
 */
#include "QloColourScheme.h"

namespace
{
const juce::Colour unsetColour{0xff7fff00};
const juce::Colour errorRed{0xfff84948};

juce::Colour mix(juce::Colour x, juce::Colour y, float p)
{
    return x.interpolatedWith(y, p);
}

juce::Colour lighter(juce::Colour x, float d)
{
    return x.withLightness(x.getLightness() + d);
}
} // namespace

QloColourScheme::QloColourScheme()
{
    // Slots that derivePalette never assigns keep this fill; the error red slot is set once here
    // and derivePalette leaves it alone.
    palette.fill(unsetColour);
    palette[static_cast<size_t>(QloColour::errorRed)] = errorRed;
}

void QloColourScheme::setColours(const QloSchemeColours& from, const QloSchemeColours& to, float t)
{
    accent = from.accent.interpolatedWith(to.accent, t);
    bg1 = from.bg1.interpolatedWith(to.bg1, t);
    bg2 = from.bg2.interpolatedWith(to.bg2, t);
    // mid, the halfway point between the two backgrounds, decides darkness and feeds several
    // derived slots.
    mid = bg1.interpolatedWith(bg2, 0.5f);

    // Exactly 0.5 counts as dark.
    dark = !(mid.getPerceivedBrightness() > 0.5f);
    // Text is white on dark schemes and black on light ones; contrast is always the other of the
    // two.
    text = dark ? juce::Colour(0xffffffff) : juce::Colour(0xff000000);
    contrast = dark ? juce::Colour(0xff000000) : juce::Colour(0xffffffff);

    derivePalette();
    notifyListeners();
}

void QloColourScheme::derivePalette()
{
    const auto T = text, C = contrast, A = accent, M = mid, B1 = bg1, B2 = bg2;
    // By number, in table order: each index is the value of its QloColour.
    auto& p = palette;

    p[1] = M;
    p[2] = T;
    p[3] = T.withAlpha(0.5f);
    p[4] = T.withAlpha(0.2f);
    p[5] = T.withAlpha(0.6f);
    p[6] = T.withAlpha(0.1f);
    p[7] = T.withAlpha(0.1f);
    p[8] = T.withAlpha(0.3f);
    p[9] = T;
    p[10] = T.withAlpha(0.2f);
    p[11] = T.withAlpha(0.4f);
    p[12] = T;
    p[13] = T.withAlpha(0.15f);
    p[14] = A;
    p[15] = A.withAlpha(0.1f);
    p[16] = A.withAlpha(0.2f);
    p[17] = A.withAlpha(0.25f);
    p[18] = mix(A, C, 0.4f).withAlpha(0.2f);
    p[19] = mix(A, T, 0.3f);
    p[20] = T;
    p[21] = T;
    p[22] = T.withAlpha(0.5f);
    p[23] = T.withAlpha(0.7f);
    p[24] = A;
    p[25] = A.withAlpha(0.15f);
    p[26] = A;
    p[27] = A.withAlpha(0.25f);
    p[28] = T.withAlpha(0.6f);
    p[29] = T.withAlpha(0.8f);
    p[30] = T.withAlpha(0.15f);
    p[31] = T.withAlpha(0.35f);
    p[32] = T;
    p[33] = C;
    p[34] = T;
    p[35] = T.withAlpha(0.5f);
    p[36] = T.withAlpha(0.1f);
    p[37] = T;
    p[38] = T.withAlpha(0.5f);
    p[39] = T.withAlpha(0.25f);
    p[40] = B1;
    p[41] = B2;
    p[42] = C;
    p[43] = T.withAlpha(0.05f);
    p[44] = C.withAlpha(0.1f);
    p[45] = T.withAlpha(0.1f);
    p[46] = T;
    p[47] = A;
    p[48] = T.withAlpha(0.35f);
    p[49] = T.withAlpha(0.25f);
    p[50] = mix(C, T, 0.1f).withAlpha(0.6f);
    p[51] = mix(T, C, 0.1f);
    p[52] = mix(M, C, 0.25f);
    p[53] = A;
    p[54] = mix(B1, T, 0.5f).withAlpha(0.05f);
    p[55] = T;
    p[56] = M;
    p[57] = T.withAlpha(0.05f);
    p[58] = T;
    p[59] = T;

    // Slots 60 and 61 swap between a lightened mid and a darkened mid, so the lighter tint goes to
    // 60 on dark schemes and to 61 on light ones.
    const auto lighterMid = lighter(M, 0.2f).withAlpha(0.2f);
    const auto darkerMid = mix(lighter(M, -0.2f), A, 0.1f).withAlpha(0.2f);
    p[60] = dark ? lighterMid : darkerMid;
    p[61] = dark ? darkerMid : lighterMid;

    p[62] = A;
    p[63] = T.withAlpha(0.65f);
    p[64] = C.withAlpha(0.7f);
    p[65] = T.withAlpha(0.9f);
    p[66] = A.withAlpha(0.5f);
    p[67] = A;
    p[68] = T.withAlpha(0.45f);
    p[69] = C.withAlpha(0.3f);
    p[70] = C.withAlpha(0.15f);
    p[71] = mix(C, M, 0.1f);
    p[72] = T.withAlpha(0.9f);
    p[73] = T;
    p[74] = T;
    p[75] = T.withAlpha(0.1f);
    p[76] = T.withAlpha(0.2f);
    p[77] = T.withAlpha(0.1f);
    // 78 stays the fixed error red.
    p[79] = mix(M, C, 0.1f);
    p[80] = T.withAlpha(0.4f);
    p[81] = T;
    p[82] = mix(juce::Colour(0xffff0000), T, 0.5f);
    p[83] = C;
    p[84] = T;
    p[85] = T.withAlpha(0.1f);
    p[86] = A;
    p[87] = T;
    p[88] = T.withAlpha(0.1f);
    p[89] = T.withAlpha(0.5f);
    p[90] = T.withAlpha(0.05f);
    p[91] = A;
    p[92] = juce::Colour(0x00000000);
    p[93] = T.withAlpha(0.5f);
}

void QloColourScheme::addListener(Listener* listener)
{
    // Null and already registered listeners are ignored, so each listener is called at most once
    // per notification.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void QloColourScheme::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void QloColourScheme::notifyListeners()
{
    // Last registered first. Iterating a snapshot and skipping entries that were removed meanwhile
    // calls every remaining listener exactly once, whatever a callback removes.
    const auto snapshot = listeners;
    for (int i = snapshot.size(); --i >= 0;)
    {
        auto* listener = snapshot.getUnchecked(i);
        if (listeners.contains(listener))
            listener->colourSchemeChanged();
    }
}

//==============================================================================
QloColourSchemeManager::QloColourSchemeManager(juce::Component& ownerToRepaint,
                                               QloColourScheme& paletteToDrive, const QloSettings& settings)
    : palette(paletteToDrive), owner(ownerToRepaint)
{
    // Current and target are both set to the stored scheme, and the table is filled at t 1.
    current = target = settings.getSchemeColours();
    palette.setColours(current, target, 1.0f);
}

QloColourSchemeManager::~QloColourSchemeManager()
{
    stopTimer();
}

void QloColourSchemeManager::transitionTo(const QloSchemeColours& colours)
{
    // While a transition runs, the request only becomes the pending target; a later request made
    // before the transition ends replaces it.
    if (progress < 1.0f)
    {
        pending = colours;
        hasPending = true;
        return;
    }
    target = colours;
    startTransition();
}

void QloColourSchemeManager::transitionToSettings(const QloSettings& settings)
{
    transitionTo(settings.getSchemeColours());
}

void QloColourSchemeManager::startTransition()
{
    progress = 0.0f;
    // The tick interval is 1000 / framesPerSecond milliseconds, using integer division; a rate of
    // 0 stops the timer instead of dividing by zero.
    if (framesPerSecond > 0)
        startTimer(1000 / framesPerSecond);
    else
        stopTimer();
}

void QloColourSchemeManager::timerCallback()
{
    // Progress rises by a fixed step, so a transition takes about framesPerSecond *
    // durationSeconds ticks: at 30 fps and 0.5 s, each tick adds 1/15.
    progress += 1.0f / ((float)framesPerSecond * durationSeconds);

    if (progress >= 1.0f)
    {
        // The final tick applies the target at exactly t 1, so float steps cannot leave a partial
        // blend. A pending target then runs from this new current on the following ticks, without
        // restarting the timer.
        palette.setColours(current, target, 1.0f);
        current = target;
        if (hasPending)
        {
            target = pending;
            progress = 0.0f;
            hasPending = false;
        }
        else
        {
            progress = 1.0f;
            stopTimer();
        }
    }
    else
    {
        palette.setColours(current, target, progress);
    }

    // Repaints the owner on every tick, including the last.
    owner.repaint();
}
