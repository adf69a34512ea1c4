/*
 * Lets the user type hex colours for the two backgrounds and the accent, preview them, then store
 * them, and also switch the server environment. The Apply button has two states: state 0 previews
 * the typed colours on the main window, state 1 saves the text to the settings and leaves, and any
 * edit returns it to 0. Back restores the stored scheme. Each server button selects environment
 * index + 1 and is disabled for the environment in use; switching logs out, resets the matcher and
 * filters, and shows login.
 */
#include "QloColourSchemePicker.h"

#include "QloEmbeddedResources.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"

namespace
{
// Indexed like editors and labelAreas: 0 and 1 are the backgrounds and 2 is the accent.
const char* const labels[] = {"Background Colour 1", "Background Colour 2", "Accent Colour:"};
// Button i selects environment i + 1.
const char* const serverLabels[] = {"Switch to Development server", "Switch to Staging server",
                                    "Switch to Beta on Prod server", "Switch to Production server"};
} // namespace

SchemeApplyButton::SchemeApplyButton(QloColourScheme& p) : juce::Button("btn-filter-apply"), palette(&p)
{
    outline.setUsingNonZeroWinding(true);
}

void SchemeApplyButton::resized()
{
    const float w = static_cast<float>(getWidth()) + 1.0f, h = static_cast<float>(getHeight()) + 1.0f;
    outline.clear();
    // The outline grows half a pixel on every side and is rounded by half the shorter side, giving
    // a full pill shape.
    outline.addRoundedRectangle(-0.5f, -0.5f, w, h, juce::jmin(w, h) * 0.5f);
}

void SchemeApplyButton::paintButton(juce::Graphics& g, bool, bool)
{
    g.setColour((*palette)[QloColour::bubbleFill]);
    g.fillPath(outline);
    g.setColour((*palette)[QloColour::bubbleText]);
    g.setFont(qlo::font(20.0f, true));
    // The label follows the two-step state: Preview first, then Apply Colours after a preview.
    g.drawText(state == 0 ? "Preview" : "Apply Colours", getLocalBounds(), juce::Justification::centred,
               false);
}

SchemeBackButton::SchemeBackButton(QloColourScheme& p)
    : juce::Button("btn-filter-back"), palette(&p),
      master(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::backArrow)))
{
    // Tints once before registering, so the arrow is ready for the first paint.
    colourSchemeChanged();
    palette->addListener(this);
}

SchemeBackButton::~SchemeBackButton()
{
    palette->removeListener(this);
}

void SchemeBackButton::colourSchemeChanged()
{
    if (master == nullptr)
        return;
    // Works on a fresh copy of the untinted master each time, so repeated scheme changes never
    // compound. Replacing contrast first and white second turns both black and white parts into
    // the text colour: on a light scheme white becomes black in the first step, and on a dark
    // scheme black becomes white.
    tinted = master->createCopy();
    tinted->replaceColour((*palette)[QloColour::contrast], (*palette)[QloColour::text]);
    tinted->replaceColour(juce::Colours::white, (*palette)[QloColour::text]);
    repaint();
}

void SchemeBackButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (tinted != nullptr)
        tinted->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

ColourSchemePicker::ColourSchemePicker(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : context(&ctx), palette(&p), host(&h), applyButton(p), backButton(p)
{
    setName("ColourSchemePicker");
    for (size_t i = 0; i < serverButtons.size(); ++i)
        serverButtons[i] = std::make_unique<QloTextBubbleButton>(serverLabels[i], p);

    auto& props = context->settings.properties;
    // Stored values are read with fallbacks for unset keys, and each is shown as upper-case hex
    // including alpha.
    accent = QloSettings::parseColour(props.getValue(QloSettings::Keys::colourAccent, "FF00C2A2"));
    background1 = QloSettings::parseColour(props.getValue(QloSettings::Keys::colourBg1, "FF361F44"));
    background2 = QloSettings::parseColour(props.getValue(QloSettings::Keys::colourBg2, "FF102832"));

    const juce::Colour colours[] = {background1, background2, accent};
    for (size_t i = 0; i < editors.size(); ++i)
    {
        addAndMakeVisible(editors[i]);
        // Accepts up to 8 hex digits, alpha included.
        editors[i].setInputRestrictions(8, "0123456789aAbBcCdDeEfF");
        editors[i].setText(colours[i].toDisplayString(true).toUpperCase(), juce::dontSendNotification);
        editors[i].addListener(this);
    }
    addAndMakeVisible(backButton);
    addAndMakeVisible(applyButton);
    applyButton.addListener(this);
    backButton.addListener(this);
    for (auto& button : serverButtons)
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    enableServerButtons(context->settings.getEnvironment());
}

ColourSchemePicker::~ColourSchemePicker()
{
    applyButton.removeListener(this);
    backButton.removeListener(this);
    for (auto& editor : editors)
        editor.removeListener(this);
    for (auto& button : serverButtons)
        button->removeListener(this);
}

void ColourSchemePicker::enableServerButtons(int environment)
{
    // Disables only the button for the environment already in use.
    for (size_t i = 0; i < serverButtons.size(); ++i)
        serverButtons[i]->setEnabled(static_cast<int>(i) + 1 != environment);
}

QloMainUIInterface::ViewId ColourSchemePicker::loggedInTargetView() const
{
    // Leaving this view goes to recording when the user is logged in, otherwise to login.
    return context->userControl.isLoggedIn() ? QloMainUIInterface::RecordingView
                                             : QloMainUIInterface::QloLoginView;
}

void ColourSchemePicker::textEditorTextChanged(juce::TextEditor&)
{
    // Any edit drops the button back to Preview, so changed text must be previewed again before it
    // can be saved.
    applyButton.setState(0);
    repaint();
}

void ColourSchemePicker::buttonClicked(juce::Button* button)
{
    auto* window = context->uiAccess.getMainUI();
    if (button == &applyButton)
    {
        if (applyButton.getState() == 0)
        {
            // Previews by animating the main window toward the parsed editor colours, in editor
            // order; nothing is stored. State 1 is set even when there is no main window.
            if (window != nullptr)
                window->transitionToColours({QloSettings::parseColour(editors[0].getText()),
                                             QloSettings::parseColour(editors[1].getText()),
                                             QloSettings::parseColour(editors[2].getText())});
            applyButton.setState(1);
            return;
        }
        // The second click saves the editor text exactly as typed and leaves without another
        // transition, because the preview already shows these colours.
        auto& props = context->settings.properties;
        props.setValue(QloSettings::Keys::colourBg1, editors[0].getText());
        props.setValue(QloSettings::Keys::colourBg2, editors[1].getText());
        props.setValue(QloSettings::Keys::colourAccent, editors[2].getText());
        context->uiAccess.showView(loggedInTargetView(), true);
        return;
    }
    if (button == &backButton)
    {
        // Back animates to the stored colours, discarding any preview.
        if (window != nullptr)
            window->transitionToSettingsColours();
        context->uiAccess.showView(loggedInTargetView(), true);
        return;
    }
    for (size_t i = 0; i < serverButtons.size(); ++i)
        if (button == serverButtons[i].get())
            switchEnvironment(static_cast<int>(i) + 1);
}

void ColourSchemePicker::switchEnvironment(int environment)
{
    // Log out (tokens and the credential cache cleared) before the addresses change, so that no
    // refresh token of one environment is ever sent to another environment's host.
    context->userControl.logoutUser();
    host->core.resetMatcher();
    context->filterState.setSelection(context->filterState.makeDefaultSelection());
    // The new environment is stored after the shared state is cleared, and the buttons are
    // refreshed so only the new environment's button is disabled.
    context->settings.setEnvironment(environment);
    enableServerButtons(environment);
    context->uiAccess.showView(QloMainUIInterface::QloLoginView, true);
}

void ColourSchemePicker::resized()
{
    const int w = getWidth();
    auto area = getLocalBounds();
    // Laid out from the edges inward: a 77-pixel header, an 80-pixel footer, then colour rows and
    // server buttons taken from the bottom of what remains.
    auto header = area.removeFromTop(juce::jmin(77, area.getHeight()));
    header.removeFromTop(juce::jmin(27, header.getHeight()));
    header.removeFromLeft(juce::jmin(28, header.getWidth()));
    backButton.setBounds(header.getX(), header.getY(), 29, 28);

    const auto footer = area.removeFromBottom(juce::jmin(80, area.getHeight()));
    applyButton.setBounds((w - 197) / 2, footer.getY() + (footer.getHeight() - 42) / 2, 197, 42);

    // Rows are taken from the bottom up, so the accent row is lowest and Background Colour 1
    // highest, each 80 tall with 20 pixels between them.
    const size_t order[] = {2, 1, 0};
    for (size_t n = 0; n < 3; ++n)
    {
        if (n > 0)
            area.removeFromBottom(juce::jmin(20, area.getHeight()));
        const auto row = area.removeFromBottom(juce::jmin(80, area.getHeight()));
        const size_t i = order[n];
        labelAreas[i] = juce::Rectangle<int>(0, row.getY(), 200, 80).toFloat();
        // At widths of 210 or more the editors start at x 220, leaving 10 pixels after the
        // 200-wide label column.
        const int editorX = 200 + juce::jmin(w - 200, 10) + 10;
        editors[i].setBounds(editorX, row.getY() + 10, juce::jmax(0, w - 230), 60);
    }
    area.removeFromBottom(juce::jmin(30, area.getHeight()));
    // Server buttons also stack upward in 50-pixel slots, so Development is lowest and Production
    // highest.
    for (size_t i = 0; i < serverButtons.size(); ++i)
    {
        const auto slot = area.removeFromBottom(juce::jmin(50, area.getHeight()));
        serverButtons[i]->setBounds((w - 197) / 2, slot.getY() + (slot.getHeight() - 30) / 2, 197, 30);
    }
}

void ColourSchemePicker::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::text]);
    g.setFont(g.getCurrentFont().withHeight(18.0f));
    for (size_t i = 0; i < labelAreas.size(); ++i)
        g.drawText(labels[i], labelAreas[i], juce::Justification::centredRight, true);
}
