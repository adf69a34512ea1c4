/*
 * A minimal main UI that registers itself with the context and as a settings listener. It shows
 * one notification banner at a time, queues others in arrival order and skips any equal to the
 * shown or a queued one. Non-error banners without a button start the countdown timer; the others
 * stay until dismissBanner, which presents the next queued one. It also tracks the current and
 * previous view ids and paints the scheme background with the banner text.
 */
#include "QloMainUIStandIn.h"

#include "QloPluginContext.h"

#include <algorithm>

QloMainUIStandIn::QloMainUIStandIn(QloPluginContext& ctx) : context(ctx)
{
    context.settings.addListener(this);
    context.setMainUI(this);
}

QloMainUIStandIn::~QloMainUIStandIn()
{
    stopTimer();
    context.settings.removeListener(this);
    // Unregisters so the context no longer points at this object once it is gone.
    context.setMainUI(nullptr);
}

void QloMainUIStandIn::showNotification(QloNotificationData notification)
{
    if (!showingBanner)
    {
        present(std::move(notification));
        return;
    }

    // Duplicates are found with operator==.
    if (notification == shown || std::find(waiting.begin(), waiting.end(), notification) != waiting.end())
        return;
    waiting.push_back(std::move(notification));
}

void QloMainUIStandIn::present(QloNotificationData notification)
{
    shown = std::move(notification);
    showingBanner = true;
    // history records every presentation, so a message shown again after dismissal appears twice.
    history.push_back(shown);

    // A banner with no button at all hides itself; any other waits to be dismissed.
    if (shown.kind != QloNotificationData::kindError && shown.buttonText.isEmpty())
        startTimer(bannerCountdownMs);
    else
        stopTimer();
    repaint();
}

void QloMainUIStandIn::dismissBanner()
{
    stopTimer();
    showingBanner = false;
    shown = {};
    if (!waiting.empty())
    {
        // The first in is the first out.
        auto next = std::move(waiting.front());
        waiting.erase(waiting.begin());
        present(std::move(next));
    }
    repaint();
}

void QloMainUIStandIn::setView(int viewId)
{
    if (viewId == currentViewId)
        return;
    previousViewId = currentViewId;
    currentViewId = viewId;
    // Logs the change and relayouts only on a real change of view.
    juce::Logger::writeToLog("UI Panel change - old:" + juce::String(previousViewId) +
                             " new:" + juce::String(viewId));
    resized();
    repaint();
}

void QloMainUIStandIn::paint(juce::Graphics& g)
{
    g.fillAll(context.settings.getSchemeColours().bg1);
    if (showingBanner)
    {
        g.setColour(juce::Colours::white);
        // The banner text uses the top 70 pixels, inset 8, over up to 3 lines.
        g.drawFittedText(shown.message, getLocalBounds().removeFromTop(70).reduced(8),
                         juce::Justification::centred, 3);
    }
}
