/*
 * Builds the settings screen. SettingsViewContent creates six setting rows over the shared
 * settings properties and stacks them at rowHeight each, and SettingsView shows that content in a
 * vertically scrolling viewport between a title and a bottom bar. resized computes every rectangle
 * and the two edge fades, paint draws the fixed parts, and paintOverChildren lays the fades over
 * the scrolled rows. setUpgradeMarked turns the version text into a highlighted link that opens
 * the upgrade URL, and a double-click on the title with shift, ctrl or alt held opens the colour
 * scheme picker.
 */
#include "QloSettingsView.h"

#include "QloConstants.h"
#include "QloFiles.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"

SettingsViewContent::SettingsViewContent(QloViewContext& ctx, QloColourScheme& p) : context(&ctx), palette(&p)
{
    auto& props = context->settings.properties;
    using Keys = QloSettings::Keys;
    // Stores "4" or "8", and starts on 4 bars when nothing is stored.
    rows.push_back(std::make_unique<QloTwoWaySetting>(
        p, props, Keys::barsToMatch, juce::StringArray{"4 Bars", "8 Bars"}, juce::StringArray{"4", "8"},
        "Matching Duration", "Determine how long the plugin should listen to your audio when matching",
        true));
    rows.push_back(std::make_unique<QloNumericSliderSetting>(
        p, props, Keys::playVolume, "Playback Volume",
        "Set the volume for playback of potential matches in dBFS", -32.0, 0.0, 1.0, -6.0));
    // defaultFirst is false, so an empty store selects "Rec point"; nothing is stored until the
    // user clicks.
    rows.push_back(std::make_unique<QloTwoWaySetting>(
        p, props, Keys::syncToMatchPoint, juce::StringArray{"00:00:00", "Rec point"},
        juce::StringArray{"0", "1"}, "Snap Playback to:",
        "Sync match playback to 00:00:00 or record point when DAW transport running", false));
    // Playback reads a missing "normaliseMatches" as on; the switch shows the same.
    rows.push_back(std::make_unique<QloToggleSetting>(
        p, props, Keys::normaliseMatches, "Normalise Match playback:",
        "Quiet matches will be boosted to the same volume before playback.", true));
    // Both pitch limits default to their widest setting: -5 down and +6 up.
    rows.push_back(std::make_unique<QloNumericSliderSetting>(p, props, Keys::shiftDown, "Max Shift Down",
                                                             "Set the maximum pitch down for matches", -5.0,
                                                             0.0, 1.0, -5.0));
    rows.push_back(std::make_unique<QloNumericSliderSetting>(
        p, props, Keys::shiftUp, "Max Shift Up", "Set the maximum pitch up for matches", 0.0, 6.0, 1.0, 6.0));
    for (auto& row : rows)
        addAndMakeVisible(*row);
}

void SettingsViewContent::resized()
{
    // Rows are 30 px narrower than the content, or zero wide if the content is under 30 px.
    const int w = getWidth() - juce::jmin(getWidth(), 30);
    int y = 0;
    for (auto& row : rows)
    {
        // Each row gets rowHeight, cut short to what is left, so any row past the bottom gets zero
        // height.
        const int rowH = juce::jmin(juce::jmax(0, getHeight() - y), rowHeight);
        row->setBounds(0, y, w, rowH);
        y += rowH;
    }
}

SettingsView::SettingsView(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : context(&ctx), palette(&p), host(&h), content(ctx, p),
      logFolderLink("showLogFolder", p, "Show Log Folder...", 15.0f, juce::Justification::centredLeft)
{
    viewport.setScrollBarsShown(true, false);
    // false means the viewport does not delete content, which is a member of this view.
    viewport.setViewedComponent(&content, false);
    addAndMakeVisible(logFolderLink);
    addAndMakeVisible(viewport);
    logFolderLink.onClick = [this]
    { host->platform.revealFile(getAppDataFolder().getChildFile(QloConstants::logFileName)); };
}

SettingsView::~SettingsView()
{
    // Detaches content first, so the viewport keeps no pointer to it while members are destroyed.
    viewport.setViewedComponent(nullptr, false);
}

bool SettingsView::showsMenuBar() const
{
    // The menu bar shows only for a logged-in user.
    return context->userControl.isLoggedIn();
}

void SettingsView::resized()
{
    const int w = getWidth();
    auto area = getLocalBounds();
    // From the top: a 27 px gap, the 18 px title, then a 32 px gap. The bottom 26 px is the bar,
    // and each cut is clipped to what is left.
    area.removeFromTop(juce::jmin(27, area.getHeight()));
    titleRect = area.removeFromTop(juce::jmin(18, area.getHeight())).toFloat();
    area.removeFromTop(juce::jmin(32, area.getHeight()));
    const auto bar = area.removeFromBottom(juce::jmin(26, area.getHeight()));
    bottomBar = bar.toFloat();

    auto middle = area;
    // One-pixel dividers sit at both ends of the middle area, and the viewport fills what lies
    // between them.
    topDivider = middle.removeFromTop(juce::jmin(1, middle.getHeight())).toFloat();
    bottomDivider = middle.removeFromBottom(juce::jmin(1, middle.getHeight())).toFloat();
    const auto inner = middle;

    auto fadeArea = inner;
    topFadeRect = fadeArea.removeFromTop(juce::jmin(25, fadeArea.getHeight())).toFloat();
    fadeArea = inner;
    bottomFadeRect = fadeArea.removeFromBottom(juce::jmin(25, fadeArea.getHeight())).toFloat();
    // Each fade runs from translucent black at the viewport's edge to clear 25 px inward;
    // paintOverChildren draws them over the scrolled rows.
    topFade = juce::ColourGradient(juce::Colour(0x33000000), 0.0f, static_cast<float>(inner.getY()),
                                   juce::Colour(0x00000000), 0.0f, topFadeRect.getBottom(), false);
    bottomFade = juce::ColourGradient(juce::Colour(0x33000000), 0.0f, static_cast<float>(inner.getBottom()),
                                      juce::Colour(0x00000000), 0.0f, bottomFadeRect.getY(), false);

    const int margin = juce::jmin(w, 30);
    viewport.setBounds(margin, inner.getY(), w - margin, inner.getHeight());
    // The content is as tall as all its rows together, so the viewport can scroll through them.
    content.setBounds(0, 0, w - margin, content.getNumRows() * SettingsViewContent::rowHeight);

    auto barArea = bar;
    barArea.removeFromTop(juce::jmin(6, barArea.getHeight()));
    // The bar's content strip is 14 px high and starts 6 px below the bar's top. The next steps
    // trim 40 px from its right and 30 px from its left.
    barArea = barArea.removeFromTop(juce::jmax(0, 26 - 12));
    barArea.removeFromRight(juce::jmin(40, barArea.getWidth()));
    barArea.removeFromLeft(juce::jmin(30, barArea.getWidth()));
    logFolderLink.setBounds(barArea.removeFromLeft(juce::jmin(120, barArea.getWidth())));
    const auto version = barArea.removeFromRight(juce::jmin(180, barArea.getWidth()));
    versionHighlightRect = version.toFloat();
    // Same left edge but 10 px narrower, so the right-justified version text sits 10 px inside the
    // highlight.
    versionTextRect = version.withWidth(juce::jmax(0, version.getWidth() - 10));
}

void SettingsView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::text]);
    g.setFont(qlo::font(27.0f, true));
    g.drawText("Settings", titleRect, juce::Justification::centred, true);
    g.setColour((*palette)[QloColour::barSeparator]);
    g.fillRect(topDivider);
    g.fillRect(bottomDivider);
    g.setColour((*palette)[QloColour::bottomBar]);
    g.fillRect(bottomBar);
    // When an upgrade is marked, the version is drawn in bold on the notification pill.
    if (upgradeMarked)
    {
        g.setColour((*palette)[QloColour::notificationBackground]);
        g.fillRoundedRectangle(versionHighlightRect, 3.0f);
        g.setColour((*palette)[QloColour::notificationText]);
        g.setFont(qlo::font(14.0f, true));
    }
    else
    {
        g.setColour((*palette)[QloColour::descriptionText]);
        g.setFont(qlo::font(14.0f, false));
    }
    g.drawFittedText(QloConstants::pluginVersionText, versionTextRect, juce::Justification::centredRight, 1);
}

void SettingsView::setUpgradeMarked(bool marked)
{
    upgradeMarked = marked;
    repaint();
}

void SettingsView::mouseDown(const juce::MouseEvent& event)
{
    // Only a click inside the highlighted version opens the upgrade link, and it opens through the
    // host platform.
    if (upgradeMarked && versionHighlightRect.contains(event.position))
        openUpgradeUrl([this](const juce::URL& url) { return host->platform.openUrl(url); });
}

void SettingsView::paintOverChildren(juce::Graphics& g)
{
    g.setGradientFill(topFade);
    g.fillRect(topFadeRect);
    g.setGradientFill(bottomFade);
    g.fillRect(bottomFadeRect);
}

void SettingsView::mouseDoubleClick(const juce::MouseEvent& event)
{
    const auto mods = juce::ModifierKeys::currentModifiers;
    // Modifiers are read from both the live key state and the event, so either one counts.
    const bool modified = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() ||
                          event.mods.isShiftDown() || event.mods.isCtrlDown() || event.mods.isAltDown();
    if (modified && titleRect.contains(event.position))
        context->uiAccess.showView(QloMainUIInterface::ColourSchemePicker, true);
}
