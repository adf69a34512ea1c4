#pragma once
// The one content component of the editor, laid out at 414 x 736: background, logo header,
// user button, one full-panel view at a time, the bottom menu and the notification banner. It
// owns the palette, the animated scheme manager and the binding to the shared look-and-feel,
// and attaches itself to QloUiAccess while it lives. Message thread only.
#include "QloColourScheme.h"
#include "QloLookAndFeel.h"
#include "QloMainUIInterface.h"
#include "QloMenu.h"
#include "QloNotification.h"
#include "QloSettings.h"
#include "QloUiHost.h"
#include "QloView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <memory>
#include <vector>

struct QloViewContext;

class QloMainUI : public juce::Component,
                  public QloMainUIInterface,
                  public juce::Button::Listener,
                  public QloSettings::Listener,
                  public QloColourScheme::Listener,
                  public juce::Timer
{
public:
    using ViewId = QloMainUIInterface::ViewId;

    static constexpr int width = 414;
    static constexpr int height = 736;

    QloMainUI(QloViewContext& context, QloUiHost host);
    ~QloMainUI() override;

    // QloMainUIInterface
    void showNotification(QloNotificationData notification) override;
    void setView(ViewId viewId) override;
    ViewId getPreviousViewId() const override { return previousViewId; }
    void transitionToSettingsColours() override;
    void transitionToColours(const QloSchemeColours& colours) override;

    /** The first view for the present account, recorder and matcher states. */
    ViewId chooseFirstView() const;

    ViewId getCurrentViewId() const noexcept { return currentViewId; }
    qlo::View* getView() const noexcept { return view.get(); }
    QloColourScheme& getPalette() noexcept { return palette; }
    QloColourSchemeManager& getSchemeManager() noexcept { return schemeManager; }
    QloMenu& getMenu() noexcept { return menu; }
    QloUserMenuButton& getUserButton() noexcept { return userButton; }
    QloNotification* getBanner() const noexcept { return banner.get(); }
    const std::deque<QloNotificationData>& getNotificationQueue() const noexcept { return notificationQueue; }
    float getBannerCountdown() const noexcept { return bannerCountdown; }
    /** Fades the banner out now (what its "DISMISS" button and a click on it do). */
    void dismissBanner();
    juce::Rectangle<float> getEnvironmentTextArea() const noexcept { return environmentTextArea; }
    juce::Drawable* getLogo() const noexcept { return logo.get(); }

    void buttonClicked(juce::Button*) override;
    void colourSettingsChanged(QloSettings&) override;
    void colourSchemeChanged() override;
    void timerCallback() override;

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}

private:
    std::unique_ptr<qlo::View> createView(ViewId viewId);
    void recolourLogo();
    void rebuildGradient();

    QloViewContext* context;
    QloUiHost host;
    QloColourScheme palette;
    juce::SharedResourcePointer<QloLookAndFeel> lookAndFeel;
    QloColourSchemeManager schemeManager;
    std::deque<QloNotificationData> notificationQueue;
    std::unique_ptr<QloNotification> banner;
    float bannerCountdown = 1.0f;
    ViewId currentViewId = noView;
    ViewId previousViewId = noView;
    std::unique_ptr<qlo::View> view;
    juce::ColourGradient background;
    juce::Rectangle<float> disc;
    juce::Rectangle<float> environmentTextArea;
    std::vector<juce::Rectangle<float>> rings;
    juce::Rectangle<int> headerArea;
    std::unique_ptr<juce::Drawable> logo;
    QloUserMenuButton userButton;
    QloMenu menu;
    juce::TooltipWindow tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloMainUI)
};
