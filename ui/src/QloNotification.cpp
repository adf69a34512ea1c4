/*
 * Draws one notification banner: an icon, a message and up to two buttons. The constructor decides
 * from the record which buttons show. The action button opens the record's URL through the
 * platform. Dismissing, by the button or by a click on a banner without a dismiss button, only
 * calls the supplied function, which handles the banner's removal.
 */
#include "QloNotification.h"

#include "HttpUrl.h"
#include "QloEmbeddedResources.h"
#include "QloSettings.h"
#include "QloUiHelpers.h"
#include "QloUiHost.h"

NotificationButton::NotificationButton(QloColourScheme& p, const juce::String& text, bool isAction)
    : juce::Button(text + " btn"), palette(&p), action(isAction ? 1 : 0), label(text)
{
}

int NotificationButton::getIdealWidth() const
{
    // Ideal width is the label's width in the 14-point bold font plus 10 pixels.
    return juce::roundToInt(qlo::font(14.0f, true).getStringWidthFloat(label)) + 10;
}

void NotificationButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    auto fill =
        (*palette)[action == 1 ? QloColour::notificationActionFill : QloColour::notificationDismissFill];
    // Hovering raises the fill alpha by 20%, capped at 255: alpha 200 becomes 240, and alpha 230
    // becomes 255.
    if (highlighted)
        fill = fill.withAlpha(
            static_cast<juce::uint8>(juce::jmin(255, juce::roundToInt(fill.getAlpha() * 1.2f))));
    g.setColour(fill);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
    g.setColour((*palette)[QloColour::notificationText]);
    g.setFont(qlo::font(16.0f, false));
    g.drawFittedText(label, getLocalBounds(), juce::Justification::centred, 1);
}

QloNotification::QloNotification(QloSettings& s, QloPlatform& plat, QloColourScheme& p,
                                 const QloNotificationData& record, std::function<void()> dismissFunction)
    : settings(&s), platform(&plat), palette(&p), icon(p, qlo::getSvgText(qlo::EmbeddedImage::notification)),
      data(record), dismiss(std::move(dismissFunction)),
      actionButton(p, record.buttonText.toUpperCase(), true), dismissButton(p, "DISMISS", false)
{
    setName("Qlo Notification Header");
    addChildComponent(actionButton);
    addChildComponent(dismissButton);
    // Any button text shows both buttons. Kind 0, which paints a red disc, always shows Dismiss
    // even without an action, so a click on the banner body does not close it.
    if (data.buttonText.isNotEmpty())
    {
        actionButton.setVisible(true);
        dismissButton.setVisible(true);
    }
    if (data.kind == 0)
        dismissButton.setVisible(true);
    // hasButtonFlag is fixed here for the banner's lifetime and chooses the layout in resized.
    hasButtonFlag = actionButton.isVisible() || dismissButton.isVisible();
    actionButton.onClick = [this] { openActionUrl(); };
    dismissButton.onClick = [this]
    {
        if (dismiss)
            dismiss();
    };
}

juce::String QloNotification::resolveActionUrl(const juce::String& actionUrl, const QloSettings& s)
{
    // Absolute http or https addresses, matched case-insensitively, pass through unchanged.
    // Anything else, such as "register", goes to the settings to build a web address.
    const auto lower = actionUrl.toLowerCase();
    if (lower.startsWith("http://") || lower.startsWith("https://"))
        return actionUrl;
    return s.getWebUrl(actionUrl);
}

void QloNotification::openActionUrl()
{
    const auto address = resolveActionUrl(data.actionUrl, *settings);
    // A failed open is only logged, and the address is passed through addressForLog first.
    if (!platform->openUrl(juce::URL(address)))
        juce::Logger::writeToLog("Could not open Notification actionUrl: " + addressForLog(address));
}

void QloNotification::mouseDown(const juce::MouseEvent&)
{
    // Without a visible dismiss button, a click anywhere on the banner dismisses it.
    if (!dismissButton.isVisible() && dismiss)
        dismiss();
}

void QloNotification::resized()
{
    icon.colourSchemeChanged();
    const int w = getWidth(), h = getHeight();
    const int s = juce::jmin(w, 70);
    // The icon sits in a 70-pixel column inset 25 pixels: a 70 by 70 banner gives a 20 by 20 icon
    // at (25, 25), with text starting at x 75.
    iconArea = juce::Rectangle<float>(25.0f, 25.0f, static_cast<float>(juce::jmax(s - 50, 0)),
                                      static_cast<float>(juce::jmax(h - 50, 0)));
    const int textX = s + 5;
    const int textW = juce::jmax(w - s - 10, 0);
    if (!hasButtonFlag)
    {
        textArea = {textX, 5, textW, juce::jmax(h - 10, 0)};
        return;
    }
    auto inner = juce::Rectangle<int>(textX, 5, textW, juce::jmax(h - 10, 0));
    inner.removeFromTop(juce::jmin(7, inner.getHeight()));
    textArea = inner.removeFromTop(juce::jmin(15, inner.getHeight()));
    inner.removeFromTop(juce::jmin(15, inner.getHeight()));
    auto buttons = inner;
    if (actionButton.isVisible())
    {
        actionButton.setBounds(
            buttons.removeFromLeft(juce::jmin(actionButton.getIdealWidth(), buttons.getWidth())));
        buttons.removeFromLeft(juce::jmin(10, buttons.getWidth()));
    }
    if (dismissButton.isVisible())
        dismissButton.setBounds(
            buttons.removeFromLeft(juce::jmin(dismissButton.getIdealWidth(), buttons.getWidth())));
}

void QloNotification::paint(juce::Graphics& g)
{
    g.fillAll((*palette)[QloColour::notificationBackground]);
    // Kind 0 draws a red disc behind the icon.
    if (data.kind == 0)
    {
        g.setColour((*palette)[QloColour::errorRed]);
        g.fillEllipse(iconArea);
    }
    if (auto* drawable = icon.getTintedDrawable())
        drawable->drawWithin(g, iconArea, juce::RectanglePlacement::centred, 1.0f);
    g.setColour((*palette)[QloColour::notificationText]);
    g.setFont(qlo::font(16.0f, true));
    // The message fits one line when buttons share the space, and up to three lines otherwise.
    g.drawFittedText(data.message, textArea, juce::Justification::centredLeft, hasButtonFlag ? 1 : 3, 1.0f);
}
