/*
 * Hands notifications and view changes to a main window that may be attached or detached at any
 * time. Notifications wait in a locked queue and are delivered through the async update, only
 * while a window is set. setMainUI triggers a delivery, so queued items reach a newly attached
 * window. Deferred view switches hold a weak reference to `self`, which the destructor resets so
 * that they do nothing afterwards.
 */
#include "QloUiAccess.h"

QloUiAccess::QloUiAccess() : self(std::make_shared<QloUiAccess*>(this)) {}

QloUiAccess::~QloUiAccess()
{
    // Cancels delivery first, then resets `self` so that any pending callAsync lambda finds
    // nothing to act on.
    cancelPendingUpdate();
    self.reset();
}

void QloUiAccess::postNotification(QloNotificationData notification)
{
    {
        const juce::ScopedLock lock(queueLock);
        queue.push_back(std::move(notification));
    }

    // Without a window the item simply waits; setMainUI will trigger its delivery.
    if (mainUI.load() != nullptr)
        triggerAsyncUpdate();
}

// Puts the items back at the front, so they are shown before anything posted since.
void QloUiAccess::returnUnshown(std::vector<QloNotificationData> notifications)
{
    if (notifications.empty())
        return;
    {
        const juce::ScopedLock lock(queueLock);
        queue.insert(queue.begin(), std::make_move_iterator(notifications.begin()),
                     std::make_move_iterator(notifications.end()));
    }

    if (mainUI.load() != nullptr)
        triggerAsyncUpdate();
}

void QloUiAccess::handleAsyncUpdate()
{
    // Without a window the queue stays untouched until the next setMainUI.
    if (mainUI.load() == nullptr)
        return;

    // Delivered from a private list, so a window that posts while it shows a banner neither
    // invalidates the iteration nor reorders anything: later posts trigger another update.
    std::vector<QloNotificationData> delivering;
    {
        const juce::ScopedLock lock(queueLock);
        delivering.swap(queue);
    }

    for (size_t i = 0; i < delivering.size(); ++i)
    {
        auto* window = mainUI.load();
        if (window == nullptr)
        {
            // The window went away while delivering: keep the rest, oldest first.
            const juce::ScopedLock lock(queueLock);
            queue.insert(queue.begin(),
                         std::make_move_iterator(delivering.begin() + static_cast<std::ptrdiff_t>(i)),
                         std::make_move_iterator(delivering.end()));
            return;
        }
        window->showNotification(delivering[i]);
    }
}

void QloUiAccess::setMainUI(QloMainUIInterface* mainWindow)
{
    mainUI.store(mainWindow);
    triggerAsyncUpdate();
}

QloMainUIInterface::ViewId QloUiAccess::getPreviousViewId() const
{
    if (auto* window = mainUI.load())
        return window->getPreviousViewId();
    return QloMainUIInterface::noView;
}

void QloUiAccess::showView(QloMainUIInterface::ViewId viewId, bool async)
{
    if (async)
    {
        postViewSwitch(viewId);
        return;
    }

    if (auto* window = mainUI.load())
        window->setView(viewId);
}

// Always deferred. The weak pointer turns the call into a no-op if this object is gone, and the
// window is looked up only when the lambda runs.
void QloUiAccess::postViewSwitch(QloMainUIInterface::ViewId viewId)
{
    std::weak_ptr<QloUiAccess*> alive = self;
    juce::MessageManager::callAsync(
        [alive, viewId]
        {
            if (auto owner = alive.lock())
                if (auto* window = (*owner)->mainUI.load())
                    window->setView(viewId);
        });
}

void QloUiAccess::userLoggedOut()
{
    // No view switch is queued when no window is set.
    if (mainUI.load() != nullptr)
        postViewSwitch(QloMainUIInterface::QloLoginView);
}

void QloUiAccess::transitionToSettingsColours()
{
    // Immediate, and ignored when no window is set.
    if (auto* window = mainUI.load())
        window->transitionToSettingsColours();
}

void QloUiAccess::transitionToColours(const QloSchemeColours& colours)
{
    if (auto* window = mainUI.load())
        window->transitionToColours(colours);
}
