#pragma once
// What the plug-in's models need of the main window. The main window (QloMainUI) implements it
// and attaches itself to QloUiAccess while it exists; the models never see the window's type.
// Every operation runs on the message thread.
#include "QloNotificationData.h"

struct QloSchemeColours;

class QloMainUIInterface
{
public:
    /** The main window's views (the numbers are the ones the logs show). */
    enum class ViewId : int
    {
        noView = 0,
        RecordingView = 1,
        MatchIssueView = 2,
        MatchesResultsView = 3,
        FilterView = 4,
        FavouritesResultsView = 5,
        DragOutResultsView = 6,
        SettingsView = 7,
        ColourSchemePicker = 8,
        QloLoginView = 9
    };
    using enum ViewId;

    virtual ~QloMainUIInterface() = default;

    /** Shows the banner now, or queues it behind the one on screen; a notification equal to
        the one shown or to one already waiting is dropped. Must not wait for other threads. */
    virtual void showNotification(QloNotificationData notification) = 0;

    /** Switches to another view (0 shows none); the same identifier changes nothing. */
    virtual void setView(ViewId viewId) = 0;

    /** The view that was current before the last change made by setView. */
    virtual ViewId getPreviousViewId() const = 0;

    /** Starts the colour-scheme transition to the colours stored in the settings. */
    virtual void transitionToSettingsColours() = 0;

    /** Starts the colour-scheme transition to the given colours. */
    virtual void transitionToColours(const QloSchemeColours& colours) = 0;
};
