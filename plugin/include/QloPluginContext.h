#pragma once
// The one owner of every long-lived object of a plug-in instance. Members are built in the
// order in which they may rely on each other and destroyed in reverse.
#include "QloAsync.h"
#include "QloCredentialCache.h"
#include "QloFiles.h"
#include "QloFilterState.h"
#include "QloMatcher.h"
#include "QloRecorder.h"
#include "QloServices.h"
#include "QloSettings.h"
#include "QloSettingsServiceConfig.h"
#include "QloUiAccess.h"
#include "QloUiAccessLoginListener.h"
#include "QloUpdateRequiredDetector.h"
#include "QloUserControl.h"
#include "TovralinApi.h"

#include <memory>

class QloProcessor;

class QloPluginContext
{
public:
    explicit QloPluginContext(QloProcessor* owner);
    ~QloPluginContext();

    /** The main window attaches itself here, and detaches with null. */
    void setMainUI(QloMainUIInterface* mainUI) { uiAccess.setMainUI(mainUI); }

    QloProcessor* const processor;
    QloUiAccess uiAccess;
    QloAsync async;
    UserDataHolder userData;
    QloSettings settings;
    QloCredentialCache credentialCache;
    QloSettingsServiceConfig serviceConfig { settings };
    TovralinApi api { serviceConfig, [this](const QloNotificationData& n) { uiAccess.postNotification(n); } };
    QloServices services { &uiAccess, &api, &settings, &credentialCache, &async, &userData };
    QloFilterState filterState { &services };
    QloMatcher matcher { &filterState, &services };
    QloRecorder recorder { &matcher, &settings };
    QloUpdateRequiredDetector updateDetector { api, [this](const QloNotificationData& n)
                                               { uiAccess.postNotification(n); } };
    QloUserControl userControl { &services };
    QloUiAccessLoginListener uiAccessListener { uiAccess };
    std::unique_ptr<CleanupThread> cleanupThread;

    JUCE_DECLARE_NON_COPYABLE(QloPluginContext)
};
