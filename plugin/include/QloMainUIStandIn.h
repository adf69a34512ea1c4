#pragma once
// Stand-in for the main window until the real one (QloMainUI) lands; that change deletes this
// file. It keeps the behaviour the models rely on: it attaches itself to the UI bridge while it
// lives, shows one notification at a time (dropping exact duplicates), and switches view
// identifiers with the log line. Message thread only.
#include "QloMainUIInterface.h"
#include "QloSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class QloPluginContext;

class QloMainUIStandIn : public juce::Component,
                         public QloMainUIInterface,
                         private QloSettings::Listener,
                         private juce::Timer
{
public:
    static constexpr int bannerCountdownMs = 4000;

    explicit QloMainUIStandIn(QloPluginContext& context);
    ~QloMainUIStandIn() override;

    void showNotification(QloNotificationData notification) override;
    void setView(int viewId) override;
    int getPreviousViewId() const override { return previousViewId; }
    int getCurrentViewId() const { return currentViewId; }
    void transitionToSettingsColours() override { ++colourTransitions; }
    void transitionToColours(const QloSchemeColours&) override { ++colourTransitions; }

    /** The banner on screen, if any, and the ones waiting behind it. */
    bool isShowingBanner() const { return showingBanner; }
    const QloNotificationData& getShownBanner() const { return shown; }
    const std::vector<QloNotificationData>& getWaitingBanners() const { return waiting; }
    /** Every banner shown so far, in order. */
    const std::vector<QloNotificationData>& getShownHistory() const { return history; }
    /** Closes the banner on screen (its "DISMISS" button) and shows the next one. */
    void dismissBanner();

    int colourTransitions = 0;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override { dismissBanner(); }
    void colourSettingsChanged(QloSettings&) override { transitionToSettingsColours(); }
    void present(QloNotificationData notification);

    QloPluginContext& context;
    int currentViewId = 0;
    int previousViewId = 0;
    bool showingBanner = false;
    QloNotificationData shown;
    std::vector<QloNotificationData> waiting;
    std::vector<QloNotificationData> history;
};
