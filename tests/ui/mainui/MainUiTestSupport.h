#pragma once
// The main window's tests: the layers below the views (no processor), a core whose recorder and
// matcher states the test sets, a platform that records what it was asked to open, and helpers
// to log an account in without the network.
#include "AccountTestSupport.h"
#include "QloMainUI.h"
#include "QloUiHost.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"
#include "QloViewLayers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tls::mainuitest
{
using tls::test::CapturingLogger;
using tls::test::pumpUntil;

/** Recorder, matcher and meters as plain values; counts the calls views make. */
struct FakeCore : QloCoreAccess
{
    // The states as numbers, so that tables of cases read as the logs do.
    QloMatcherState getMatcherState() const override { return static_cast<QloMatcherState>(matcherState); }
    void resetMatcher() override
    {
        ++resets;
        matcherState = 0;
    }
    void retryMatch() override
    {
        ++retries;
        matcherState = 1;
    }
    juce::String getIssueMessage() const override { return issueMessage; }
    bool isIssueRetryable() const override { return retryable; }
    bool isIssueRateLimited() const override { return rateLimited; }
    QloRecorderState getRecorderState() const override
    {
        return static_cast<QloRecorderState>(recorderState);
    }
    void armRecording() override
    {
        ++arms;
        if (matcherState == 1)
            return;
        matcherState = 0;
        if (recorderState == 1)
            recorderState = 2;
    }
    void cancelRecording() override
    {
        ++cancels;
        if (recorderState == 2 || recorderState == 3)
            recorderState = 4;
    }
    QloMeterReading readMeters() override
    {
        ++meterReads;
        auto values = meters;
        meters.low = meters.mid = meters.high = 0.0f;
        return values;
    }
    void stopPlayback() override { ++stops; }
    std::shared_ptr<QloMatchData> getMatcherPage() const override { return page; }
    double getHostTempo() const override { return hostTempo; }

    int matcherState = 0;
    std::shared_ptr<QloMatchData> page;
    double hostTempo = 124.0;
    int recorderState = 1;
    juce::String issueMessage{"The service did not answer."};
    bool retryable = true;
    bool rateLimited = false;
    QloMeterReading meters;
    int resets = 0, retries = 0, arms = 0, cancels = 0, meterReads = 0, stops = 0;
};

struct FakePlatform : QloPlatform
{
    bool openUrl(const juce::URL& url) override
    {
        opened.add(url.toString(true));
        return browserAccepts;
    }
    void revealFile(const juce::File& file) override { revealed.add(file.getFullPathName()); }
    void showMessageBox(const juce::String& title, const juce::String&) override { boxes.add(title); }

    juce::StringArray opened, revealed, boxes;
    bool browserAccepts = true;
};

/** One plug-in instance's models and a main window over them. */
class MainUiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tls::test::clearUserFolders();
        context = std::make_unique<QloViewLayers>();
        context->api.setBrowserLauncher(
            [this](const juce::URL& url)
            {
                recordApiPage(url);
                return true;
            });
    }

    void TearDown() override
    {
        window.reset();
        context.reset();
    }

    QloUiHost host() { return {core, platform, resultViews}; }

    QloMainUI& openWindow()
    {
        window = std::make_unique<QloMainUI>(context->viewContext, host());
        return *window;
    }

    /** The account as the login jobs leave it after a successful login (no network). */
    void logIn(bool guest)
    {
        TovralinUserData user;
        user.isGuest = guest;
        user.email = guest ? "" : "someone@example.com";
        tls::uitest::logInWithoutNetwork(context->userControl, user);
        ASSERT_TRUE(context->userControl.isLoggedIn());
    }

    /** Runs the message loop until the window shows `viewId`. */
    bool waitForView(QloMainUIInterface::ViewId viewId, int timeoutMs = 3000)
    {
        return pumpUntil([&] { return window->getCurrentViewId() == viewId; }, timeoutMs);
    }

    /** Pages the api opened in the browser (the social login opens its page from its own thread). */
    void recordApiPage(const juce::URL& url)
    {
        const juce::ScopedLock guard(apiPagesLock);
        apiPages.add(url.toString(true));
    }
    juce::StringArray openedApiPages() const
    {
        const juce::ScopedLock guard(apiPagesLock);
        return apiPages;
    }

    CapturingLogger log;
    FakeCore core;
    FakePlatform platform;

private:
    juce::CriticalSection apiPagesLock;
    juce::StringArray apiPages;

public:
    QloResultViewFactory* resultViews = nullptr; // none: placeholders for views 3 to 6
    std::unique_ptr<QloViewLayers> context;
    std::unique_ptr<QloMainUI> window;
};
} // namespace tls::mainuitest

namespace tls::mainuitest
{
/** A mouse event on `target` at `position` with `mods`. */
inline juce::MouseEvent mouseEventOn(juce::Component& target, juce::Point<float> position,
                                     juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::invalidPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                            now, position, now, clicks, false);
}
} // namespace tls::mainuitest
