/*
 * Builds one row of a results list and the small buttons inside it. ResultRowComponent draws a
 * match's title, tempo, key, transposition and waveform, and routes play, buy, favourite,
 * transpose and drag-out clicks to its actions object and to the ResultsLBM list model that
 * created it. The model recycles rows through setMatch, so every per-match state is rebuilt there
 * from the match pointer. Callbacks that may arrive after recycling or destruction check a
 * SafePointer and, for drags, the row index. A timer polls the match until its graph state reads
 * 2, then takes its waveform image.
 */
#include "ResultRowComponent.h"

#include "QloColourScheme.h"
#include "QloEmbeddedResources.h"
#include "QloMatchData.h"
#include "QloMusicalKey.h"
#include "QloNotificationData.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"
#include "ResultsViews.h"
#include "TransposePopupMenu.h"

#include <sstream>

namespace qlo::rowlabels
{
// Formats the tempo with a default ostringstream, which gives up to six significant digits and no
// trailing zeros: 120.0 gives "120 bpm", and 98.5 with key text "Am" gives "98.5 bpm - Am".
juce::String tempoAndKey(double bpm, const juce::String& keyText)
{
    std::ostringstream out;
    out << bpm;
    juce::String text = juce::String(out.str()) + " bpm";
    if (keyText.isNotEmpty())
        text << " - " << keyText;
    return text;
}

// Builds a "major / minor" name pair for a key moved by n semitones, or an empty string when the
// key's pitch class is 0 or n is below -12. Classes stay in 1..12; a minor key adds 3 before the
// shift, and the minor name is taken 9 classes above the major one. Example: pitch class 10,
// major, n = 3 gives m = 13, major class 1 and minor class (13 + 9) % 12 = 10.
juce::String keyPair(const juce::String& keyText, int n)
{
    const auto key = QloMusicalKey::fromText(keyText);
    // For n from -12 to -1 this wraps into 0..11; below -12 the result stays negative and the pair
    // is left empty.
    const int shifted = (n + 12) % 12; // the sign of the dividend, as C++ does
    if (key.pitchClass == 0 || shifted < 0)
        return {};
    const int m = key.pitchClass + (key.minor ? 3 : 0) + shifted;
    // A remainder of 0 maps to 12, so class 0 is never passed to pitchClassName.
    const int majorClass = m % 12 == 0 ? 12 : m % 12;
    const int minorClass = (m + 9) % 12 == 0 ? 12 : (m + 9) % 12;
    return pitchClassName(majorClass) + " / " + pitchClassName(minorClass) + "m";
}

// Text for the transposition label: "off" for 0, "+n: pair" going up and "n : pair" going down,
// wrapped in "auto (...)" when the semitones equal the match's shift and the match is marked
// transposed. Example: semitones 2, shift 2, transposed gives "auto (+2: ...)"; semitones -1,
// shift 0 gives "-1 : ...".
juce::String transposition(const QloMatch& match)
{
    // Both values are truncated to int, so a fractional semitone value is shown and compared as
    // its whole part.
    const int n = static_cast<int>(match.semitones);
    const int s = static_cast<int>(match.shift);
    const bool automatic = n == s && match.transposed;
    juce::String text = automatic ? "auto (" : "";
    if (n == 0)
        text << "off";
    else if (n > 0)
        text << "+" << n << ": " << keyPair(match.key, n);
    else
        text << n << " : " << keyPair(match.key, n);
    if (automatic)
        text << ")";
    return text;
}
} // namespace qlo::rowlabels

namespace
{
// Loads an embedded SVG and swaps its pure black and pure white for the given colours; a failed
// parse yields null, which the callers skip when drawing.
std::unique_ptr<juce::Drawable> recoloured(qlo::EmbeddedImage image, juce::Colour black, juce::Colour white)
{
    auto drawable = qlo::parseSvg(qlo::getSvgText(image));
    if (drawable != nullptr)
    {
        drawable->replaceColour(juce::Colours::black, black);
        drawable->replaceColour(juce::Colours::white, white);
    }
    return drawable;
}
} // namespace

//==============================================================================
QloPlayButton::QloPlayButton(QloColourScheme& schemePalette)
    : juce::Button("Play button"), palette(&schemePalette)
{
}

// The loading state animates the spinner from a 41 ms timer whose callback repaints; the other
// states stop the timer and repaint once.
void QloPlayButton::setPlayState(qlo::UiPlayState newState)
{
    state = newState;
    if (state == qlo::UiPlayState::loading)
        startTimer(41);
    else
    {
        stopTimer();
        repaint();
    }
}

// A pie segment spanning 1.5 pi radians from the current angle, with a hole of 0.7 of its radius,
// inside the inner square.
void QloPlayButton::rebuildArc()
{
    spinnerArc.clear();
    spinnerArc.addPieSegment(inner, angle, angle + juce::MathConstants<float>::pi * 1.5f, 0.7f);
}

// Every shape is recomputed here from the size, and each width and height is clamped at zero, so a
// button smaller than the insets gets empty shapes instead of negative ones.
void QloPlayButton::resized()
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    circle = {0.0f, 0.0f, w, h};
    outline = {0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f)};
    // The icons sit 14 px in from every edge: a 51 px button gets a 23 px icon square.
    inner = {14.0f, 14.0f, std::max(w - 28.0f, 0.0f), std::max(h - 28.0f, 0.0f)};
    playIcon.clear();
    // A right-pointing triangle at a fixed size, rounded, then scaled to fit the inner square.
    playIcon.startNewSubPath(0.0f, 0.0f);
    playIcon.lineTo(15.6f, 9.6f);
    playIcon.lineTo(0.0f, 19.2f);
    playIcon.closeSubPath();
    playIcon = playIcon.createPathWithRoundedCorners(2.0f);
    // Scaling into an empty rectangle is skipped and the icon keeps its unscaled size; otherwise
    // it is fitted 2 px right of centre.
    if (!inner.isEmpty())
        playIcon.applyTransform(playIcon.getTransformToScaleToFit(inner.translated(2.0f, 0.0f), true));
    rebuildArc();
    // The stop square sits a further 3 px inside the icon square, with 2 px rounded corners.
    stopSquare.clear();
    stopSquare.addRoundedRectangle(inner.getX() + 3.0f, inner.getY() + 3.0f,
                                   std::max(inner.getWidth() - 6.0f, 0.0f),
                                   std::max(inner.getHeight() - 6.0f, 0.0f), 2.0f);
}

// The base circle and outline are drawn for every state; playing paints the circle again in its
// own fill colour before the stop square.
void QloPlayButton::paintButton(juce::Graphics& g, bool, bool)
{
    g.setColour((*palette)[QloColour::playButtonFill]);
    g.fillEllipse(circle);
    g.setColour((*palette)[QloColour::playButtonOutline]);
    g.drawEllipse(outline, 1.0f);
    g.setColour((*palette)[QloColour::playButtonIcon]);
    switch (state)
    {
        case qlo::UiPlayState::stopped:
            g.fillPath(playIcon);
            break;
        case qlo::UiPlayState::loading:
            g.fillPath(spinnerArc);
            break;
        case qlo::UiPlayState::playing:
            g.setColour((*palette)[QloColour::playButtonFillPlaying]);
            g.fillEllipse(circle);
            g.setColour((*palette)[QloColour::playButtonIcon]);
            g.fillPath(stopSquare);
            break;
    }
}

// Advances the spinner by 0.18 radians per tick, a full turn in about 35 ticks; the angle is
// wrapped after the arc is built, which draws the same because a full turn changes nothing.
void QloPlayButton::timerCallback()
{
    angle += 0.18f;
    rebuildArc();
    if (angle > juce::MathConstants<float>::twoPi)
        angle -= juce::MathConstants<float>::twoPi;
    repaint();
}

//==============================================================================
DragButton::DragButton(ResultRowComponent& owner)
    : juce::Button("drag-out"), row(&owner),
      grip(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::dragHandle)))
{
}

// Starts a drag-out on the owning row only once per press; later drag events are ignored until
// mouseUp clears the flag.
void DragButton::mouseDrag(const juce::MouseEvent&)
{
    if (dragStarted)
        return;
    dragStarted = true;
    row->beginDragOut();
}

// Releasing after a drag asks the row to cancel; if the files were already handed over, the row
// has no task left and only writes a log line.
void DragButton::mouseUp(const juce::MouseEvent&)
{
    if (dragStarted)
        row->cancelDragOut();
    dragStarted = false;
}

// Draws the grip icon centred in the button, or nothing if its SVG failed to parse.
void DragButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (grip != nullptr)
        grip->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
BuyButton::BuyButton(QloColourScheme& schemePalette) : juce::Button("buy"), palette(&schemePalette) {}

// The label is drawn 2 px inside each edge.
void BuyButton::resized()
{
    textArea = {2.0f, 2.0f, std::max(getWidth() - 4.0f, 0.0f), std::max(getHeight() - 4.0f, 0.0f)};
}

// Only an enabled button gets the filled pill; a disabled one shows just its label, in the
// rowActionMarkOn colour.
void BuyButton::paintButton(juce::Graphics& g, bool, bool)
{
    // Enabled here means neither this button nor its direct parent is disabled.
    const bool enabled = !qlo::isDisabledHere(*this);
    if (enabled)
    {
        g.setColour((*palette)[QloColour::rowActionFill]);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 12.0f);
    }
    g.setColour((*palette)[enabled ? QloColour::rowActionMark : QloColour::rowActionMarkOn]);
    g.setFont(qlo::font(16.0f, true));
    g.drawText(label, textArea, juce::Justification::centred, false);
}

//==============================================================================
FavoriteButton::FavoriteButton(QloColourScheme& schemePalette)
    : juce::Button("Favourite-btn"),
      offIcon(recoloured(qlo::EmbeddedImage::favouriteOff, schemePalette[QloColour::rowActionFill],
                         schemePalette[QloColour::rowActionMark])),
      onIcon(recoloured(qlo::EmbeddedImage::favouriteOn, schemePalette[QloColour::rowActionFillOn],
                        schemePalette[QloColour::rowActionMarkOn])),
      palette(&schemePalette)
{
}

// The circle is the largest square that fits, centred, and the icon takes 60 % of its side.
// Example: 29 x 23 gives a 23 px circle and a 13.8 px icon.
void FavoriteButton::resized()
{
    const float c = static_cast<float>(std::min(getWidth(), getHeight()));
    const auto centre = getLocalBounds().toFloat().getCentre();
    circleArea = juce::Rectangle<float>(c, c).withCentre(centre);
    iconArea = juce::Rectangle<float>(0.6f * c, 0.6f * c).withCentre(centre);
}

// The toggle state picks both fill and icon. The icons were recoloured once at construction, so
// they keep the palette colours of that moment.
void FavoriteButton::paintButton(juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    g.setColour((*palette)[on ? QloColour::rowActionFillOn : QloColour::rowActionFill]);
    g.fillEllipse(circleArea);
    if (auto* icon = (on ? onIcon : offIcon).get())
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
MatchRowPitchMenu::MatchRowPitchMenu(QloColourScheme& schemePalette)
    : juce::Button("pitchMenu"), palette(&schemePalette)
{
}

// A downward triangle 10 wide and 8.66 high is fitted into (0, 0, w - 2, h - 2) and into (1, 1, w
// - 4, h - 4). Both share a centre, so the hovered shape is 1 px larger each way. A side of 2 px
// or less, or 4 px for the small one, leaves that shape at its unscaled size.
void MatchRowPitchMenu::resized()
{
    juce::Path triangle;
    triangle.addTriangle(0.0f, 0.0f, 10.0f, 0.0f, 5.0f, 8.66f);
    large = triangle;
    small = triangle;
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    if (w > 2.0f && h > 2.0f)
        large.applyTransform(large.getTransformToScaleToFit(0.0f, 0.0f, w - 2.0f, h - 2.0f, true));
    if (w > 4.0f && h > 4.0f)
        small.applyTransform(small.getTransformToScaleToFit(1.0f, 1.0f, w - 4.0f, h - 4.0f, true));
}

// Hovering shows the larger triangle.
void MatchRowPitchMenu::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    g.setColour((*palette)[QloColour::text]);
    g.fillPath(highlighted ? large : small);
}

//==============================================================================
ResultRowComponent::ResultRowComponent(QloViewContext& ctx, QloUiHost uiHost, ResultsLBM& listModel,
                                       QloColourScheme& schemePalette, QloMatch* shown, int row,
                                       qlo::UiPlayState state)
    : context(&ctx), host(uiHost), model(&listModel), palette(&schemePalette), match(shown),
      actions(ctx.userData, ctx.api, ctx.async, ctx.uiAccess, ctx.favourites, uiHost.core,
              [&userControl = ctx.userControl] { userControl.refreshUserDataAsync(); }),
      playButton(schemePalette), dragButton(*this), buyButton(schemePalette), favouriteButton(schemePalette),
      pitchMenuButton(schemePalette), repaintLimiter([this] { repaint(); }, 20),
      titleFont(qlo::font(16.0f, true)), labelFont(qlo::font(16.0f, false)), rowIndex(row)
{
    // All five buttons become children. The drag button gets no listener here because it calls
    // beginDragOut and cancelDragOut on the row itself.
    juce::Component* children[] = {&playButton, &dragButton, &buyButton, &favouriteButton, &pitchMenuButton};
    for (auto* child : children)
        addAndMakeVisible(child);
    playButton.addListener(this);
    buyButton.addListener(this);
    favouriteButton.addListener(this);
    pitchMenuButton.addListener(this);
    pitchMenuButton.setTooltip("Transpose this match");
    // Default external drag: hands the one prepared file to the platform drag-and-drop without
    // letting the target move it. It is kept in a member, and dragFilesReady calls whatever
    // function is stored there.
    externalDrag = [](const juce::String& path)
    {
        juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false, nullptr,
                                                                   nullptr);
    };
    // Sets buttons, labels and the waveform poll from the initial match and play state.
    updateFromMatch(state);
}

// A pending drag job is cancelled first; the check avoids the log line cancelDragOut writes when
// no job is pending.
ResultRowComponent::~ResultRowComponent()
{
    if (!dragTask.isEmpty())
        cancelDragOut();
    playButton.removeListener(this);
    buyButton.removeListener(this);
    favouriteButton.removeListener(this);
    pitchMenuButton.removeListener(this);
    // The menu was created with this row and its match, so it is destroyed here, before the row's
    // members go.
    transposeMenu.reset();
    stopTimer();
}

// Called by the list model when it recycles this component for another row. Any drag on the old
// match is cancelled, then buttons, waveform, labels and layout are rebuilt for the new one;
// resized also recomputes the label texts.
void ResultRowComponent::setMatch(QloMatch* shown, int row, qlo::UiPlayState state)
{
    match = shown;
    rowIndex = row;
    cancelDragOut();
    updateFromMatch(state);
    resized();
    repaint();
}

// Sets the play button, then derives every per-match control state from the match.
void ResultRowComponent::updateFromMatch(qlo::UiPlayState state)
{
    playButton.setPlayState(state);
    if (match == nullptr)
    {
        // Nothing to show: no actions either.
        buyButton.setEnabled(false);
        waveform = {};
        stopTimer();
        return;
    }
    // The buy label follows the match flags in order: a pending purchase wins, then owned == 0
    // means buyable, and any other owned value shows OWNED.
    if (match->buyPending)
    {
        buyButton.setLabel("BUYING");
        buyButton.setEnabled(false);
    }
    else if (match->owned == 0)
    {
        buyButton.setLabel("BUY");
        buyButton.setEnabled(true);
    }
    else
    {
        buyButton.setLabel("OWNED");
        buyButton.setEnabled(false);
    }
    favouriteButton.setToggleState(match->favourite, juce::dontSendNotification);
    // Until the match's graph state reads 2, the waveform stays empty and the timer polls every
    // 500 ms.
    if (match->graphState.load() != 2)
    {
        waveform = {};
        startTimer(500);
    }
    else
    {
        takeWaveform();
    }
}

// Copies the match's image, or takes an invalid image when there is no match; paint skips invalid
// images.
void ResultRowComponent::takeWaveform()
{
    waveform = match != nullptr ? match->waveformImage : juce::Image();
}

// Polls for the waveform: once the graph state is 2 the image is taken and painted and the timer
// stops. A row with no match stops polling.
void ResultRowComponent::timerCallback()
{
    if (match == nullptr)
    {
        stopTimer();
        return;
    }
    if (match->graphState.load() == 2)
    {
        takeWaveform();
        repaint();
        stopTimer();
    }
}

// Either resets the match to its shift through actions.resetTransposition or transposes it by the
// given semitones. A playing row then asks the model to play it again. The relayout recomputes the
// transposition label.
void ResultRowComponent::setTransposeSemitones(double semitones, bool resetToShift)
{
    if (match == nullptr)
        return;
    if (resetToShift)
        actions.resetTransposition(*match);
    else
        actions.transpose(*match, semitones);
    if (playButton.getPlayState() == qlo::UiPlayState::playing)
        model->requestPlayback(rowIndex, {});
    resized();
    repaint();
}

// Stores the played fraction of the waveform; the repaint goes through repaintLimiter instead of
// happening directly.
void ResultRowComponent::setPlaybackProgress(float progress)
{
    playbackProgress = progress;
    repaintLimiter.triggerAsyncUpdate();
}

// Repaints both the button and the row, because the row's box colour and outline depend on the
// state.
void ResultRowComponent::setPlayState(qlo::UiPlayState state)
{
    playButton.setPlayState(state);
    playButton.repaint();
    repaint();
}

// Destroying the menu is how it is closed.
void ResultRowComponent::closeTransposeMenu()
{
    transposeMenu.reset();
}

//==============================================================================
void ResultRowComponent::resized()
{
    // A zero-width row is skipped; everything below is recomputed on the next call with a real
    // size.
    if (getWidth() == 0)
        return;
    const int W = getWidth();
    const int H = getHeight();
    // Buttons and text areas use fixed pixel positions that do not follow the width; only the box
    // and the drag overlay lines follow the actual size.
    playButton.setBounds(16, 20, 51, 51);
    dragButton.setBounds(11, 90, 19, 32);
    buyButton.setBounds(305, 94, 60, 23);
    favouriteButton.setBounds(263, 94, 29, 23);
    separator = {16.0f, 81.0f, 352.0f, 1.0f};
    titleArea = {34.0f, 91.0f, 160.0f, 12.0f};
    waveformArea = {86.0f, 20.0f, 278.0f, 50.0f};
    const int T = std::min(H, 10);
    const int B = H - T - std::min(H - T, 2);
    rowBox = juce::Rectangle<int>(0, T, W, B).toFloat();
    // Height left for the overlay text after 66 px, split into a first line of up to 30 px, a gap
    // of up to 8 px and the rest; each part stays non-negative when B is small.
    const int R = std::max(B - 66, 0);
    const int A = std::min(R, 30);
    const int G = std::min(R - A, 8);
    overlayLine1 = {20, T + 33, std::max(W - 40, 0), A};
    overlayLine2 = {20, T + 33 + A + G, std::max(W - 40, 0), R - A - G};

    // The labels are built here, so anything that changes bpm, key or transposition must be
    // followed by resized, as setMatch and setTransposeSemitones do.
    if (match != nullptr)
    {
        tempoKeyLabel = qlo::rowlabels::tempoAndKey(match->bpm, match->key);
        transpositionLabel = qlo::rowlabels::transposition(*match);
    }
    else
    {
        tempoKeyLabel = {};
        transpositionLabel = {};
    }
    // The tempo label gets its text width plus 10 px, the pitch arrow up to 15 px after it, and
    // the transposition label the rest of a 220 px band that starts at x 33. Example: text 90.3 px
    // wide gives L = 101, P = 15 and a 104 px transposition area at x 149.
    const int L =
        std::min(220, static_cast<int>(std::ceil(labelFont.getStringWidthFloat(tempoKeyLabel))) + 10);
    const int P = std::min(220 - L, 15);
    tempoKeyArea = juce::Rectangle<int>(33, 108, L, 12).toFloat();
    pitchMenuButton.setBounds(33 + L, 109, P, 12);
    transpositionArea = juce::Rectangle<int>(33 + L + P, 108, 220 - L - P, 12).toFloat();
}

// Draws the box, separator, title, labels and waveform. The buttons are children, and the drag
// overlay and hover line come afterwards in paintOverChildren.
void ResultRowComponent::paint(juce::Graphics& g)
{
    // Without a match, only a placeholder text is drawn in the title area.
    if (match == nullptr)
    {
        g.setColour((*palette)[QloColour::text]);
        g.setFont(qlo::font(28.0f, false));
        g.drawText("missing Match", titleArea, juce::Justification::centred, true);
        return;
    }
    // Loading and playing both count as active for the box colour and its outline.
    const bool active = playButton.getPlayState() != qlo::UiPlayState::stopped;
    g.setColour((*palette)[active ? QloColour::rowBoxActive : QloColour::rowBox]);
    g.fillRoundedRectangle(rowBox, 10.0f);
    if (active)
    {
        g.setColour((*palette)[QloColour::rowOutline]);
        g.drawRoundedRectangle(rowBox, 10.0f, 1.2f);
    }
    g.setColour((*palette)[QloColour::text].withAlpha(0.1f));
    g.fillRect(separator);
    g.setColour((*palette)[QloColour::text]);
    g.setFont(titleFont);
    g.drawText(match->trackTitle, titleArea, juce::Justification::centredLeft, true);
    g.setColour((*palette)[QloColour::rowLabel]);
    g.setFont(labelFont);
    g.drawText(tempoKeyLabel, tempoKeyArea, juce::Justification::centredLeft, true);
    g.drawText(transpositionLabel, transpositionArea, juce::Justification::centredLeft, true);

    // The waveform image is used as a mask filled with the current colour and stretched over the
    // area.
    if (waveform.isValid())
    {
        g.setColour((*palette)[QloColour::waveform]);
        g.drawImage(waveform, waveformArea, juce::RectanglePlacement::stretchToFit, true);
        // While playing, the same image is drawn again in the played colour, clipped to the left
        // part of the area set by playbackProgress. Example: progress 0.25 over 278 px clips at x
        // 86 + 69.5, rounded to whole pixels.
        if (playButton.getPlayState() == qlo::UiPlayState::playing)
        {
            const auto played =
                juce::Rectangle<float>::leftTopRightBottom(
                    waveformArea.getX(), waveformArea.getY(),
                    waveformArea.getX() + std::max(waveformArea.getWidth() * playbackProgress, 0.0f),
                    waveformArea.getBottom())
                    .toNearestIntEdges();
            // The saved state restores the clip at the end of this block.
            juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(played);
            g.setColour((*palette)[QloColour::waveformPlayed]);
            g.drawImage(waveform, waveformArea, juce::RectanglePlacement::stretchToFit, true);
        }
    }
}

// While a drag job is pending, a translucent overlay with two lines of text covers the box and
// hides the hover line; otherwise the hover line is drawn when one is set.
void ResultRowComponent::paintOverChildren(juce::Graphics& g)
{
    if (!dragTask.isEmpty())
    {
        g.setColour((*palette)[QloColour::dragOverlay]);
        g.fillRoundedRectangle(rowBox, 10.0f);
        g.setColour((*palette)[QloColour::dragOverlayText]);
        g.setFont(qlo::font(36.0f, true));
        g.drawFittedText("PREPARING FILES", overlayLine1, juce::Justification::centred, 1);
        g.setFont(qlo::font(24.0f, false));
        g.drawFittedText("Do not release mouse button", overlayLine2, juce::Justification::centred, 1);
        return;
    }
    // A cleared hover line has height 0, and a set one is as tall as the waveform area.
    if (hoverLine.getHeight() > 2.0f)
    {
        g.setColour((*palette)[QloColour::text].withAlpha(0.5f));
        g.fillRect(hoverLine);
    }
}

//==============================================================================
void ResultRowComponent::mouseMove(const juce::MouseEvent& event)
{
    // Tracks a 1 px line centred on the pointer while it is over the waveform and clears it
    // elsewhere; the repaint goes through the limiter.
    const auto p = event.getPosition();
    if (waveformArea.contains(p.toFloat()))
        hoverLine = {p.x - 0.5f, waveformArea.getY(), 1.0f, waveformArea.getHeight()};
    else
        hoverLine = {};
    repaintLimiter.triggerAsyncUpdate();
}

// Leaving the row clears the hover line.
void ResultRowComponent::mouseExit(const juce::MouseEvent&)
{
    hoverLine = {};
    repaintLimiter.triggerAsyncUpdate();
}

// A click on the waveform starts playback if the row is stopped, then seeks to the clicked
// fraction.
void ResultRowComponent::mouseDown(const juce::MouseEvent& event)
{
    const auto p = event.getPosition();
    // The width check guards the division below.
    if (!waveformArea.contains(p.toFloat()) || waveformArea.getWidth() <= 0.0f)
        return;
    if (playButton.getPlayState() == qlo::UiPlayState::stopped)
        playButton.triggerClick();
    // Fraction of the width left of the click, capped at 1 here and floored at 0 in the callback.
    // Example: x 225 over an area at x 86 that is 278 wide gives 0.5.
    const float f = std::min((static_cast<float>(p.x) - waveformArea.getX()) / waveformArea.getWidth(), 1.0f);
    // Seeks once the click has been handled, if the row still exists then: the core belongs to
    // the editor, which may have closed meanwhile.
    juce::Component::SafePointer<ResultRowComponent> self(this);
    juce::MessageManager::callAsync(
        [self, f]
        {
            if (self != nullptr)
                self->host.core.setResumeFraction(std::max(f, 0.0f));
        });
}

//==============================================================================
void ResultRowComponent::buttonClicked(juce::Button* button)
{
    // Clicks on a row without a match do nothing, so the handlers below may dereference match.
    if (match == nullptr)
        return;
    if (button == &playButton)
        playClicked();
    else if (button == &buyButton)
        buyClicked();
    else if (button == &favouriteButton)
        favouriteClicked();
    else if (button == &pitchMenuButton)
    {
        // Each click makes a new menu; assigning it destroys any previous one.
        transposeMenu = std::make_unique<TransposePopupMenu>(*palette, *this, *context, *match);
        transposeMenu->show(pitchMenuButton);
    }
}

// While a purchase is pending, play only stops the core's playback. Otherwise a stopped row shows
// loading and asks the model to play it, with a progress callback that ignores a destroyed row;
// any other state stops playback and clears the model's playing row.
void ResultRowComponent::playClicked()
{
    if (match->buyPending)
    {
        host.core.stopPlayback();
        return;
    }
    if (playButton.getPlayState() == qlo::UiPlayState::stopped)
    {
        playButton.setPlayState(qlo::UiPlayState::loading);
        juce::Component::SafePointer<ResultRowComponent> self(this);
        model->requestPlayback(rowIndex,
                               [self](float progress)
                               {
                                   if (self != nullptr)
                                       self->setPlaybackProgress(progress);
                               });
    }
    else
    {
        playButton.setPlayState(qlo::UiPlayState::stopped);
        playButton.repaint();
        host.core.stopPlayback();
        // Cleared at once instead of waiting for a stopped report through onPlayStateChanged.
        model->playingRow = -1;
    }
    repaint();
}

// Nothing happens unless actions.mayBuy allows it. The label turns to BUYING before the request,
// and the second buy argument tells whether this row is loading or playing.
void ResultRowComponent::buyClicked()
{
    if (!actions.mayBuy())
        return;

    // The completion may come after the row is recycled or destroyed. A live row checks the loop
    // id in purchaseFinished; if the row is gone, the list view, when still alive and a
    // ResultsView, re-reads its rows.
    juce::Component::SafePointer<ResultRowComponent> self(this);
    juce::Component::SafePointer<juce::Component> view(&model->getOwner());
    buyButton.setLabel("BUYING");
    buyButton.setEnabled(false);
    actions.buy(*match, playButton.getPlayState() != qlo::UiPlayState::stopped,
                [self, view](const juce::String& loopId, bool ok)
                {
                    if (self != nullptr)
                        self->purchaseFinished(loopId, ok);
                    else if (auto* list = dynamic_cast<ResultsView*>(view.getComponent()))
                        list->getListBox().updateContent();
                });
}

// If the row still shows the bought loop, success shows OWNED disabled and failure restores BUY
// enabled.
void ResultRowComponent::purchaseFinished(const juce::String& loopId, bool ok)
{
    if (match != nullptr && match->loopId == loopId)
    {
        buyButton.setLabel(ok ? "OWNED" : "BUY");
        buyButton.setEnabled(!ok);
        repaint();
        return;
    }
    // The row shows another loop now: recycled rows re-read the flags.
    model->getOwner().getListBox().updateContent();
}

// toggleFavourite gets the current toggle state and returns a result that is tested and
// dereferenced; the button is set only when that result holds a value, so an empty result leaves
// it as it was.
void ResultRowComponent::favouriteClicked()
{
    if (const auto on = actions.toggleFavourite(*match, favouriteButton.getToggleState()))
        favouriteButton.setToggleState(*on, juce::dontSendNotification);
}

//==============================================================================
void ResultRowComponent::beginDragOut()
{
    // Prepares files for the match the model holds at this row index. Nothing happens when there
    // is no match there or when startDrag returns false.
    auto* current = model->getMatch(rowIndex);
    if (current == nullptr)
        return;
    // The completion is dropped if the row was destroyed or now shows another index, as a recycled
    // row would.
    juce::Component::SafePointer<ResultRowComponent> self(this);
    const int index = rowIndex;
    QloAsyncTaskHandle handle;
    if (!actions.startDrag(
            *current,
            [self, index](juce::String path, bool ok)
            {
                if (self != nullptr && self->rowIndex == index)
                    self->dragFilesReady(path, ok);
            },
            handle))
        return;
    // A file made before was handed over inside the call; only a queued job shows the overlay.
    if (self != nullptr && !handle.isEmpty())
        dragTask = handle;
    repaint();
}

// Completion of a drag job. Both outcomes clear the overlay and report to actions; only success
// starts the platform drag with the prepared path and records the drag-out for the shown match.
void ResultRowComponent::dragFilesReady(const juce::String& path, bool ok)
{
    if (!ok)
    {
        // No file will come: drop the overlay and say so rather than waiting for the release.
        if (!dragTask.isEmpty())
        {
            dragTask = {};
            repaint();
        }
        actions.dragFileReady(false);
        return;
    }
    dragTask = {};
    actions.dragFileReady(true);
    repaint();
    if (externalDrag)
        externalDrag(path);
    actions.recordDragOut(match);
}

// Cancels the pending job through actions and clears the overlay. With no job pending it only
// writes a log line, which also happens on each setMatch and on each release after a finished
// drag.
void ResultRowComponent::cancelDragOut()
{
    if (dragTask.isEmpty())
    {
        juce::Logger::writeToLog("cancel Drag attempted, but no current dragjob");
        return;
    }
    actions.cancelDrag(dragTask);
    dragTask = {};
    repaint();
}
