#pragma once
// What the main window and its views need beyond the plug-in context, behind two small
// interfaces: the plug-in core's recorder, matcher, meters and preview (which live in the
// plug-in library, above this one), and the platform (browser, file browser, message boxes),
// so that tests drive every flow without a host, a browser or a blocking box.
// Every operation runs on the message thread.
#include "QloAsync.h"
#include "QloMainUIInterface.h"
#include "QloMatchActions.h"
#include "QloMatcherState.h"
#include "QloRecorderState.h"
#include "TovralinApi.h"
#include "QloUiPlayState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

struct QloMatch;
struct QloMatchData;
struct QloViewContext;
class QloColourScheme;
namespace qlo
{
class View;
}

/** The recording meter of the processor, read about every 41 ms while a take is captured. */
struct QloMeterReading
{
    float progress = 0.0f;                     // recorded part of the take, 0 to 1
    float peak = 0.0f;                         // highest absolute input since the take started
    float low = 0.0f, mid = 0.0f, high = 0.0f; // band levels 0 to 1, highest since the last read
};

/** The plug-in core as the views use it (the result rows' part is QloMatchCore). */
class QloCoreAccess : public QloMatchCore
{
public:
    virtual ~QloCoreAccess() = default;

    virtual QloMatcherState getMatcherState() const = 0;
    /** Drops the matcher's worker and returns it to idle. */
    virtual void resetMatcher() = 0;
    /** Runs the failed request again (state 3 with a worker), else only logs. */
    virtual void retryMatch() = 0;
    virtual juce::String getIssueMessage() const = 0;
    virtual bool isIssueRetryable() const = 0;
    virtual bool isIssueRateLimited() const = 0;

    virtual QloRecorderState getRecorderState() const = 0;
    /** Arms a take from the ready state (refused, with a log line, while a match runs). */
    virtual void armRecording() = 0;
    /** Marks an armed or running take unusable and asks the audio thread to end it. */
    virtual void cancelRecording() = 0;
    /** The meter values; the band levels are reset by the read. */
    virtual QloMeterReading readMeters() = 0;

    // What the result lists use; the defaults do nothing, so stand-ins need not implement them.

    /** Sends the stored recording again with the applied filters (nothing without a page). */
    virtual void resendWithCurrentFilters() {}
    /** True when the current page names an existing recording file. */
    virtual bool hasRecordingFile() const { return false; }
    /** Starts a preview of the match as qlo::renderPlan renders it at the host tempo; the
        replaced play-state callback hears 0 before this returns. */
    virtual void requestPlayback(const QloMatch& /*match*/,
                                 std::function<void(qlo::UiPlayState)> /*playState*/,
                                 std::function<void(float)> /*progress*/)
    {
    }
    /** Where (0 to 1) the preview starts or continues. */
    virtual void setResumeFraction(float /*fraction*/) {}
};

/** The operating system's side of the user interface. */
class QloPlatform
{
public:
    virtual ~QloPlatform() = default;
    /** Opens the address in the default browser; false when it could not be started. */
    virtual bool openUrl(const juce::URL& url) = 0;
    /** Shows the file in the system's file browser. */
    virtual void revealFile(const juce::File& file) = 0;
    /** A warning box that does not block the caller. */
    virtual void showMessageBox(const juce::String& title, const juce::String& message) = 0;
};

/** The real platform. */
class QloDesktopPlatform : public QloPlatform
{
public:
    bool openUrl(const juce::URL& url) override { return launchUrlWithoutShell(url); }
    void revealFile(const juce::File& file) override { file.revealToUser(); }
    void showMessageBox(const juce::String& title, const juce::String& message) override
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
    }
};

class QloResultViewFactory;

/** Both, as the main window hands them to its views; neither is owned. */
struct QloUiHost
{
    QloCoreAccess& core;
    QloPlatform& platform;
    /** Builds the result-list and filter views (3 to 6); none: placeholders. */
    QloResultViewFactory* resultViews = nullptr;
};

/** Builds the views of the result lists, which live in a library above this one. */
class QloResultViewFactory
{
public:
    virtual ~QloResultViewFactory() = default;
    /** The view for id 3 (matches), 4 (filter), 5 (favourites) or 6 (drag-out history); null for
        any other id. */
    virtual std::unique_ptr<qlo::View> createView(QloMainUIInterface::ViewId viewId, QloViewContext& context,
                                                  QloColourScheme& palette, QloUiHost host) = 0;
};
