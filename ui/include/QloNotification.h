#pragma once
// The banner across the top of the main window: an icon, the message and up to two buttons (an
// action that opens a web page, and "DISMISS"). The main window shows one at a time and owns
// the queue and the countdown. Message thread only.
#include "QloImageComponentBase.h"
#include "QloNotificationData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class QloSettings;
class QloPlatform;

class NotificationButton : public juce::Button
{
public:
    NotificationButton(QloColourScheme& palette, const juce::String& label, bool isAction);
    /** The label's width in the bold plug-in font of height 14, rounded, plus 10. */
    int getIdealWidth() const;
    const juce::String& getLabel() const noexcept { return label; }
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    QloColourScheme* palette;
    int action;
    juce::String label;
};

class QloNotification : public juce::Component
{
public:
    QloNotification(QloSettings& settings, QloPlatform& platform, QloColourScheme& palette,
                    const QloNotificationData& data, std::function<void()> dismiss);

    const QloNotificationData& getData() const noexcept { return data; }
    bool hasButton() const noexcept { return hasButtonFlag; }
    NotificationButton& getActionButton() noexcept { return actionButton; }
    NotificationButton& getDismissButton() noexcept { return dismissButton; }
    juce::Rectangle<int> getTextArea() const noexcept { return textArea; }
    juce::Rectangle<float> getIconArea() const noexcept { return iconArea; }

    /** Only http(s) addresses open as given (any case of the scheme); anything else is a path
        under the web base. */
    static juce::String resolveActionUrl(const juce::String& actionUrl, const QloSettings& settings);
    /** Opens the action address; a failure is logged and the banner stays. */
    void openActionUrl();

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    QloSettings* settings;
    QloPlatform* platform;
    QloColourScheme* palette;
    QloImageComponentBase icon;
    QloNotificationData data;
    std::function<void()> dismiss;
    bool hasButtonFlag = false;
    juce::Rectangle<int> textArea;
    juce::Rectangle<float> iconArea;
    NotificationButton actionButton;
    NotificationButton dismissButton;
};
