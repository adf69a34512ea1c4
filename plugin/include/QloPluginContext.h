#pragma once
// The one owner of every long-lived object of a plug-in instance: the layers below the
// processor (QloViewLayers), then the processor's models. Members are built in the order in
// which they may rely on each other and destroyed in reverse. The user control, one of the
// layers below, therefore goes after the matcher, whose worker reaches it through the web
// client's token source until the worker has stopped.
#include "BuyOperation.h"
#include "QloDragPrep.h"
#include "QloFiles.h"
#include "QloMatcher.h"
#include "QloPlayback.h"
#include "QloRecorder.h"
#include "QloUpdateRequiredDetector.h"
#include "QloViewLayers.h"

#include <memory>

class QloProcessor;

class QloPluginContext : public QloViewLayers
{
public:
    explicit QloPluginContext(QloProcessor* owner);
    ~QloPluginContext();

    /** The main window attaches itself here, and detaches with null. */
    void setMainUI(QloMainUIInterface* mainUI) { uiAccess.setMainUI(mainUI); }

    QloProcessor* const processor;
    QloDragPrep dragPrep{settings, async, downloader()};
    QloMatcher matcher{filterState, settings, async, userData,
                       [this](std::unique_ptr<QloMatchData>& page, const juce::String& file,
                              const FilterSelection& selection, double bpm, juce::String& error)
                       { requestMatches(page, file, selection, bpm, error); }};
    QloRecorder recorder{&matcher, &settings};
    QloPlayback playback{uiAccess, settings, downloader()};
    QloUpdateRequiredDetector updateDetector{api, [this](const QloNotificationData& n)
                                             { uiAccess.postNotification(n); }};
    std::unique_ptr<CleanupThread> cleanupThread;

private:
    /** The matcher's web call: the page, or null with the service's message in `error`. */
    void requestMatches(std::unique_ptr<QloMatchData>& page, const juce::String& file,
                        const FilterSelection& selection, double bpm, juce::String& error);

    /** Source files come from the service. */
    QloDownloader downloader()
    {
        return [this](const juce::String& address, const juce::File& target)
        { return api.downloadFile(address, target); };
    }

    // Expires with the context; a purchase completing later marks none of its pages.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

public:
    JUCE_DECLARE_NON_COPYABLE(QloPluginContext)
};
