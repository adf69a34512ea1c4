#pragma once
// One message for the user, shown by the main window as a banner.
#include <juce_core/juce_core.h>

struct QloNotificationData
{
    /** 0: an error, shown with the error icon and a "DISMISS" button. */
    static constexpr juce::int32 kindError = 0;
    /** 1: information, no icon. */
    static constexpr juce::int32 kindInfo = 1;

    QloNotificationData() = default;
    QloNotificationData(juce::String messageText, juce::int32 notificationKind, juce::String actionButtonText,
                        juce::String actionAddress)
        : message(std::move(messageText)), kind(notificationKind), buttonText(std::move(actionButtonText)),
          actionUrl(std::move(actionAddress))
    {
    }

    juce::String message;
    juce::int32 kind = kindInfo;
    /** Label of the action button (shown upper-cased); empty for none. */
    juce::String buttonText;
    /** What the action button opens: a full address or a path on the web site; empty for none. */
    juce::String actionUrl;

    /** All four fields equal, texts compared exactly (case matters). */
    bool operator==(const QloNotificationData& other) const
    {
        return kind == other.kind && message == other.message && buttonText == other.buttonText &&
               actionUrl == other.actionUrl;
    }
    bool operator!=(const QloNotificationData& other) const { return !(*this == other); }
};
