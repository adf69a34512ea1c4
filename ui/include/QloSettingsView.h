#pragma once
// View 7: the title "Settings", a scrolling column of six setting rows that write their keys
// straight into the settings file, a "Show Log Folder..." link and the version text. A double
// click on the title with shift, ctrl or alt held opens the colour-scheme picker (view 8); while
// an upgrade is marked, the highlighted version area opens the upgrade page. Message thread only.
#include "QloSettingWidgets.h"
#include "QloTextWidgets.h"
#include "QloUiHost.h"
#include "QloView.h"

#include <memory>
#include <vector>

struct QloViewContext;

class SettingsViewContent : public juce::Component
{
public:
    static constexpr int rowHeight = 116;

    SettingsViewContent(QloViewContext& context, QloColourScheme& palette);
    int getNumRows() const { return static_cast<int>(rows.size()); }
    QloPropertySettingBase& getRow(int index) { return *rows[static_cast<size_t>(index)]; }
    void resized() override;

private:
    std::vector<std::unique_ptr<QloPropertySettingBase>> rows;
    QloViewContext* context;
    QloColourScheme* palette;
};

class SettingsView : public qlo::View
{
public:
    SettingsView(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~SettingsView() override;

    int getTopBandHeight() const override { return 0; }
    int getHeaderMode() const override { return 0; }
    bool showsMenuBar() const override;
    bool showsUserButton() const override { return true; }

    SettingsViewContent& getContent() noexcept { return content; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    QloTextButton& getLogFolderLink() noexcept { return logFolderLink; }
    juce::Rectangle<float> getTitleRect() const noexcept { return titleRect; }
    juce::Rectangle<float> getBottomBar() const noexcept { return bottomBar; }
    juce::Rectangle<float> getTopDivider() const noexcept { return topDivider; }
    juce::Rectangle<float> getBottomDivider() const noexcept { return bottomDivider; }
    juce::Rectangle<int> getVersionTextRect() const noexcept { return versionTextRect; }

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    /** A mouse-down on the version area opens the upgrade page while an upgrade is marked. */
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

    /** Marks an available upgrade: the version area is then highlighted and opens the upgrade
        page when clicked. Nothing marks one yet. */
    void setUpgradeMarked(bool marked);
    bool isUpgradeMarked() const noexcept { return upgradeMarked; }
    juce::Rectangle<float> getVersionHighlightRect() const noexcept { return versionHighlightRect; }

private:
    juce::Rectangle<float> titleRect;
    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost* host;
    juce::Rectangle<float> bottomFadeRect, topFadeRect;
    juce::Rectangle<float> topDivider, bottomDivider;
    juce::ColourGradient bottomFade, topFade;
    juce::Rectangle<float> bottomBar;
    SettingsViewContent content;
    juce::Viewport viewport;
    QloTextButton logFolderLink;
    juce::Rectangle<float> versionHighlightRect;
    juce::Rectangle<int> versionTextRect;
    bool upgradeMarked = false;
};
