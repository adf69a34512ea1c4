#pragma once
// The part of a plug-in instance below its processor: settings, account, web client, task pool,
// filter state and page models, built in the order in which they rely on each other, and the
// view context over them. The plug-in context builds its processor-side models on top of it;
// the view tests build it alone.
#include "QloCredentialCache.h"
#include "QloSettingsServiceConfig.h"
#include "QloUiAccessLoginListener.h"
#include "QloViewContext.h"

class QloViewLayers
{
public:
    QloViewLayers() { userControl.addListener(&uiAccessListener); }
    ~QloViewLayers()
    {
        // No job may outlive what it uses: the pool stops before any member goes.
        async.shutdown();
        userControl.removeListener(&uiAccessListener);
    }

    QloUiAccess uiAccess;
    QloAsync async;
    UserDataHolder userData;
    QloSettings settings;
    QloCredentialCache credentialCache;
    QloSettingsServiceConfig serviceConfig{settings};
    TovralinApi api{serviceConfig, [this](const QloNotificationData& n) { uiAccess.postNotification(n); }};
    /** Host description pairs sent with logins and match requests: written once while the
        processor is built, then only copied. */
    juce::StringPairArray analytics{true};
    QloFilterState filterState;
    QloFavourites favourites{api, async, uiAccess, filterState};
    QloDragHistory dragHistory{api, async, uiAccess, filterState};
    QloUserControl userControl{api, credentialCache, userData, settings, async, uiAccess, analytics};
    QloUiAccessLoginListener uiAccessListener{uiAccess};
    QloViewContext viewContext{uiAccess, settings,    userControl, userData,   api,
                               async,    filterState, favourites,  dragHistory};

    JUCE_DECLARE_NON_COPYABLE(QloViewLayers)
};
