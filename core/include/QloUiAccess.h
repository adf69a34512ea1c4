#pragma once
// The bridge between the plug-in's models, which live as long as the plug-in instance, and the
// main window, which comes and goes with the editor.
//
// Thread-safety: postNotification, showView(…, true), userLoggedOut and getMainUI may be called
// from any thread. setMainUI, showView(…, false), getPreviousViewId and the colour transitions
// belong to the message thread. Nothing posted to the message thread runs after this object
// is destroyed.
#include "QloMainUIInterface.h"
#include "QloNotificationData.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

class QloUiAccess : private juce::AsyncUpdater
{
public:
    QloUiAccess();
    ~QloUiAccess() override;

    /** Queues a message for the user. Messages reach the main window in posting order; while no
        main window is attached they wait (without limit) for the next one. */
    void postNotification(QloNotificationData notification);

    /** A closing main window hands back the messages it had received but not yet shown; they go
        ahead of anything posted since, so the next main window shows them first. */
    void returnUnshown(std::vector<QloNotificationData> notifications);

    /** Attaches the main window (or detaches it with null) and delivers what is waiting. */
    void setMainUI(QloMainUIInterface* mainWindow);
    QloMainUIInterface* getMainUI() const { return mainUI.load(); }

    /** The attached main window's previous view, noView when none is attached. */
    QloMainUIInterface::ViewId getPreviousViewId() const;

    /** async false: switches the attached main window now (message thread, window attached).
        async true: switches on the message thread if a main window is attached by then;
        dropped otherwise. */
    void showView(QloMainUIInterface::ViewId viewId, bool async);

    /** The stored credentials vanished: shows the login view if a main window is attached. */
    void userLoggedOut();
    void firstLoginCompleted() {}

    void transitionToSettingsColours();
    void transitionToColours(const QloSchemeColours& colours);

private:
    void handleAsyncUpdate() override;
    void postViewSwitch(QloMainUIInterface::ViewId viewId);

    std::atomic<QloMainUIInterface*> mainUI{nullptr};
    std::vector<QloNotificationData> queue;
    juce::CriticalSection queueLock;

    // Calls posted to the message thread hold a weak reference to this and run only while it
    // lives (both the calls and the destructor run on the message thread).
    std::shared_ptr<QloUiAccess*> self;

    JUCE_DECLARE_NON_COPYABLE(QloUiAccess)
};
