/*
 * Builds a popup that lets a result row pick a transposition from -5 to +6 semitones. It has a
 * header with a title and an on/off switch, and below it a two-column grid of options; each option
 * shows its signed step and the key pair it gives. show() attaches the popup to the main window
 * beside an anchor and makes it modal. Picking an option, switching transposition off or clicking
 * outside calls close(), which detaches the popup and ends the modal state; the modal callback
 * then asks the owning row to close the menu. Every change goes to the row through
 * setTransposeSemitones; the popup itself keeps only the on/off flag and the selection it was
 * built with.
 */
#include "TransposePopupMenu.h"

#include "QloColourScheme.h"
#include "QloMatch.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"
#include "ResultRowComponent.h"

namespace
{
// Yields null when the main UI object is not a juce::Component; show() then does nothing and
// close() skips detaching.
juce::Component* mainWindowOf(QloViewContext& context)
{
    return dynamic_cast<juce::Component*>(context.uiAccess.getMainUI());
}
} // namespace

// Only a pointer to the scheme is stored, so the scheme must outlive the option.
TransposeOption::TransposeOption(QloColourScheme& schemePalette, const juce::String& optionLabel,
                                 const juce::String& pair, int steps, bool isSelected)
    : juce::Button(optionLabel), palette(&schemePalette), label(optionLabel), keyPair(pair), semitones(steps),
      selected(isSelected)
{
}

// Splits the button, inset 2 px on each side, into a label band above a key band; the label band
// gets the floor of half the inner height. Height 32 gives inner 28, label 14, key 14; height 33
// gives inner 29, label 14, key 15. The clamps keep sizes at zero for tiny buttons.
void TransposeOption::resized()
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    whole = {0.0f, 0.0f, w, h};
    const float a = std::max(h - 4.0f, 0.0f);
    const float b = std::min(std::floor(a / 2.0f), a);
    labelArea = {2.0f, 2.0f, std::max(w - 4.0f, 0.0f), b};
    keyArea = {2.0f, 2.0f + b, std::max(w - 4.0f, 0.0f), a - b};
}

// The hover and down flags are ignored. Only the selected option gets a filled background, and
// both lines use the selected or the normal text colour.
void TransposeOption::paintButton(juce::Graphics& g, bool, bool)
{
    if (selected)
    {
        g.setColour((*palette)[QloColour::transposeOptionFillSelected]);
        g.fillRoundedRectangle(whole, 4.0f);
    }
    g.setColour(
        (*palette)[selected ? QloColour::transposeOptionTextSelected : QloColour::transposeOptionText]);
    g.setFont(18.0f);
    g.drawText(label, labelArea, juce::Justification::centred, false);
    g.drawText(keyPair, keyArea, juce::Justification::centred, false);
}

TransposeOnOffButton::TransposeOnOffButton(QloColourScheme& schemePalette)
    : juce::Button("TransposeOnOffButton"), palette(&schemePalette)
{
}

// The knob is a box up to 12 px wide, pinned to the left inset when off and to the right inset
// when on. For width 32 and height 16 the inner area is 28 by 12 and the on knob sits at x 18.
void TransposeOnOffButton::resized()
{
    const float a = std::max(getHeight() - 4.0f, 0.0f);
    const float b = std::max(getWidth() - 4.0f, 0.0f);
    const float c = std::min(b, 12.0f);
    knobOn = {b + 2.0f - c, 2.0f, c, a};
    textArea = {5.0f, 2.0f, std::max(b - 3.0f, 0.0f), a};
    knobOff = {2.0f, 2.0f, c, a};
}

// "ON" is drawn in the knob colour, because the colour is not changed after the knob is filled;
// the off state draws no text.
void TransposeOnOffButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setFont(qlo::font(9.0f, false));
    if (!getToggleState())
    {
        g.setColour((*palette)[QloColour::transposeSwitchOff]);
        g.fillRoundedRectangle(bounds, bounds.getHeight() / 2.0f);
        g.setColour((*palette)[QloColour::transposeKnobOff]);
        g.fillEllipse(knobOff);
        return;
    }
    g.setColour((*palette)[QloColour::transposeSwitchOn]);
    g.fillRoundedRectangle(bounds, bounds.getHeight() / 2.0f);
    g.setColour((*palette)[QloColour::transposeKnobOn]);
    g.fillEllipse(knobOn);
    g.drawText("ON", textArea, juce::Justification::centredLeft, false);
}

//==============================================================================
TransposePopupMenu::TransposePopupMenu(QloColourScheme& schemePalette, ResultRowComponent& owner,
                                       QloViewContext& ctx, const QloMatch& match)
    : context(&ctx), palette(&schemePalette), row(&owner),
      currentTransposition(static_cast<int>(match.semitones)), transpositionOn(match.semitones != 0.0),
      onOff(schemePalette)
{
    // Only when the match is flagged as transposed does the option equal to the server shift get
    // the reason appended.
    const int serverShift = static_cast<int>(match.shift);
    // Eleven steps, six up and five down, with no zero; a zero transposition means the switch is
    // off.
    for (int j : {6, 5, 4, 3, 2, 1, -1, -2, -3, -4, -5})
    {
        juce::String label = j > 0 ? "+" + juce::String(j) : "-" + juce::String(-j);
        if (serverShift == j && match.transposed)
            label << " (" << match.transposeReason << ")";
        // The owned array keeps the options; the one whose step equals the current transposition
        // starts selected, so with 0 semitones none is.
        auto* option = options.add(new TransposeOption(*palette, label, qlo::rowlabels::keyPair(match.key, j),
                                                       j, j == currentTransposition));
        option->onClick = [this, j] { optionClicked(j); };
        addChildComponent(option);
        // While transposition is off the options stay hidden and only the header is shown.
        option->setVisible(transpositionOn);
    }
    addAndMakeVisible(onOff);
    onOff.setToggleState(transpositionOn, juce::dontSendNotification);
    onOff.onClick = [this] { switchClicked(); };
}

// Detaches from any parent so that parent does not keep a pointer to a destroyed child.
TransposePopupMenu::~TransposePopupMenu()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent(this);
}

// Linear search by step; returns null for a step no option has, such as 0.
TransposeOption* TransposePopupMenu::findOption(int semitones) const
{
    for (auto* option : options)
        if (option->getSemitones() == semitones)
            return option;
    return nullptr;
}

// The option's selected flag is not updated, because the popup closes straight away.
void TransposePopupMenu::optionClicked(int semitones)
{
    row->setTransposeSemitones(semitones, false);
    close();
}

// Turning off resets the row to 0 and closes the popup. Turning on also resets the row to 0, but
// the popup stays open: the options are revealed, and repaint() draws the full background and
// separator. Both branches set the toggle state explicitly.
void TransposePopupMenu::switchClicked()
{
    if (onOff.getToggleState())
    {
        row->setTransposeSemitones(0.0, false);
        transpositionOn = false;
        close();
        onOff.setToggleState(false, juce::dontSendNotification);
        return;
    }
    row->setTransposeSemitones(0.0, false);
    transpositionOn = true;
    repaint();
    for (auto* option : options)
        option->setVisible(true);
    onOff.setToggleState(true, juce::dontSendNotification);
}

void TransposePopupMenu::show(juce::Component& anchor)
{
    auto* window = mainWindowOf(*context);
    if (window == nullptr)
        return;
    setVisible(true);
    window->addChildComponent(this);

    auto* anchorParent = anchor.getParentComponent();
    // The anchor centre is taken in its parent's coordinates, adjusted for any transform, then
    // converted into window coordinates.
    auto centre = anchor.getBounds().getCentre();
    if (anchor.isTransformed())
        centre = centre.transformedBy(anchor.getTransform());
    if (anchorParent != nullptr)
        centre = window->getLocalPoint(anchorParent, centre);
    // By default the popup opens 6 px right of the centre with its top 25 px above it, so its 304
    // px height ends at centre + 279. If that bottom or x falls outside the window, it flips
    // upward with its top 279 px above the centre.
    const int x = centre.x + 6;
    int y = centre.y - 25;
    upward = false;
    const int bottom = centre.y + 279;
    if (x < 0 || x >= window->getWidth() || bottom < 0 || bottom >= window->getHeight())
    {
        y = centre.y - 279;
        upward = true;
    }
    // The bounds are set after upward is chosen, so the resized() they trigger lays out for that
    // direction.
    setBounds(x, y, 176, 304);

    // The raw pointer makes the call, and the SafePointer tells whether the popup still exists
    // when the modal state ends. The modal manager takes ownership of the callback.
    struct CB : juce::ModalComponentManager::Callback
    {
        CB(TransposePopupMenu* m) : menu(m), safe(m) {}
        void modalStateFinished(int) override
        {
            if (safe != nullptr)
                menu->row->closeTransposeMenu();
        }
        TransposePopupMenu* menu;
        juce::Component::SafePointer<TransposePopupMenu> safe;
    };
    // deleteWhenDismissed is false, so the modal manager never deletes the popup.
    enterModalState(true, new CB(this), false);
    toFront(false);
}

void TransposePopupMenu::close()
{
    if (auto* window = mainWindowOf(*context))
        window->removeChildComponent(this);
    // Leaving the parent ends the modal state only once the manager notices; end it now.
    if (isCurrentlyModal(false))
        exitModalState(0);
}

// Any input outside the modal popup closes it.
void TransposePopupMenu::inputAttemptWhenModal()
{
    close();
}

// While off, only the header box is visible, so a click elsewhere in the bounds counts as outside.
// While on, clicks inside never close the popup here.
void TransposePopupMenu::mouseDown(const juce::MouseEvent& event)
{
    if (transpositionOn)
        return;
    if (!closedBox.contains(event.position))
        close();
}

void TransposePopupMenu::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int I = std::max(W - 32, 0);
    const int h = I / 2;
    const int s = std::min(I - h, 32);
    fullArea = getLocalBounds().toFloat();
    // The header box is at most 48 px tall and sits at the top when opening down, at the bottom
    // when opening up.
    const int box = std::min(H, 48);
    int optionsTop;
    if (!upward)
    {
        closedBox = juce::Rectangle<int>(0, 0, W, box).toFloat();
        titleArea = juce::Rectangle<int>(16, 16, h, 16).toFloat();
        onOff.setBounds(16 + I - s, 16, s, 16);
        separator = juce::Rectangle<int>(16, 44, I, 1).toFloat();
        optionsTop = 49;
    }
    else
    {
        closedBox = juce::Rectangle<int>(0, H - box, W, box).toFloat();
        titleArea = juce::Rectangle<int>(16, H - 32, h, 16).toFloat();
        onOff.setBounds(16 + I - s, H - 32, s, 16);
        separator = juce::Rectangle<int>(16, H - 45, I, 1).toFloat();
        // When upward, the six 40 px rows end just above the bottom separator; a height of 304
        // gives 7, with rows at y 15 to 215.
        optionsTop = H - 297;
    }
    // Positive steps fill the left column from +1 to +6 top to bottom and negative steps the right
    // column from -1 to -5, each up to 64 px wide, with the right column flush right.
    const int leftWidth = std::min(I, 64);
    const int rightWidth = std::min(I - leftWidth, 64);
    for (int r = 0; r < 6; ++r)
    {
        const int y = optionsTop + r * 40 + 8;
        if (auto* left = findOption(r + 1))
            left->setBounds(16, y, leftWidth, 32);
        if (r < 5)
            if (auto* right = findOption(-(r + 1)))
                right->setBounds(16 + I - rightWidth, y, rightWidth, 32);
    }
}

// Off fills only the header box; on fills the whole popup and draws the separator. The title is
// drawn in both states.
void TransposePopupMenu::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::transposeBackground]);
    if (transpositionOn)
    {
        g.fillRoundedRectangle(fullArea, 8.0f);
        g.setColour((*palette)[QloColour::transposeSeparator]);
        g.fillRect(separator);
    }
    else
    {
        g.fillRoundedRectangle(closedBox, 8.0f);
    }
    g.setColour((*palette)[QloColour::transposeText]);
    g.setFont(qlo::font(15.0f, true));
    g.drawText("TRANSPOSE", titleArea, juce::Justification::centredLeft, false);
}
