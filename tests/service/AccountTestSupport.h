#pragma once
// One plug-in instance's account objects pointed at the stand-in: the UI bridge with a recording
// main window, the task pool, the user record, a credential cache on a given file, a client and
// the user control. Two of them on one cache file act as two plug-in instances.
#include "QloAsync.h"
#include "QloCredentialCache.h"
#include "QloSettings.h"
#include "QloUiAccess.h"
#include "QloUserControl.h"
#include "ServiceTestSupport.h"

#include <atomic>
#include <mutex>

/** Runs the message loop until `condition` holds or `timeoutMs` passes; returns the condition. */
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
/** Runs the message loop for `ms`. */
void pumpFor(int ms);

/** Records what the models send to the main window. */
class RecordingMainUI : public QloMainUIInterface
{
public:
    void showNotification(QloNotificationData n) override { notifications.push_back(n); }
    void setView(ViewId viewId) override { views.push_back(viewId); }
    ViewId getPreviousViewId() const override { return noView; }
    void transitionToSettingsColours() override {}
    void transitionToColours(const QloSchemeColours&) override {}

    juce::StringArray messages() const
    {
        juce::StringArray texts;
        for (const auto& n : notifications)
            texts.add(n.message);
        return texts;
    }

    std::vector<QloNotificationData> notifications;
    std::vector<ViewId> views;
};

/** Counts the user control's listener calls. */
struct CountingLoginListener : QloUserControl::Listener
{
    void userLoggedOut() override { ++loggedOut; }
    void firstLoginCompleted() override { ++firstLogins; }
    int loggedOut = 0;
    int firstLogins = 0;
};

class AccountInstance
{
public:
    AccountInstance(ServiceStandIn& standIn, QloServiceConfig& config, QloSettings& settings,
                    const juce::File& cacheFile, int pollMs = 600000);
    ~AccountInstance();

    /** Browser seam: completes the pairing at the stand-in as `email` (empty: leaves it pending). */
    void completeSocialLoginAs(const juce::String& email);
    juce::StringArray apiNotices();

    ServiceStandIn& standIn;
    QloUiAccess uiAccess;
    RecordingMainUI mainUI;
    QloAsync async;
    UserDataHolder userData;
    QloCredentialCache cache;
    std::mutex noticeLock;
    std::vector<QloNotificationData> notices; // the client's own notices (version check)
    // What the login jobs' threads touch is declared before the user control, so it outlives the
    // job the user control stops when it goes.
    CountingLoginListener listener;
    juce::String lastBrowserAddress;
    std::atomic<bool> browserAccepts{true};
    TovralinApi api;
    juce::StringPairArray analytics{true};
    QloUserControl userControl;
};

/** A stand-in, its settings and a temporary folder for cache files. */
class AccountFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File cacheFile(const juce::String& name = "tovralin.usr") const
    {
        return folder.getChildFile(name);
    }
    /** Paths of the requests since the last clear, without the API prefix. */
    juce::StringArray requestPaths() const;

    CapturingLogger log;
    ServiceStandIn standIn;
    StandInConfig config{standIn};
    QloSettings settings;
    juce::File folder;
};
