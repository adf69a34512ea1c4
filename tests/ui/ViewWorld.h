#pragma once
// The layers below the views, built as the plug-in context builds them but without the
// processor: settings, account, web client, task pool, filter state and page models, and the
// view context over them.
#include "QloCredentialCache.h"
#include "QloSettingsServiceConfig.h"
#include "QloUiAccessLoginListener.h"
#include "QloViewContext.h"

namespace tls::uitest
{
struct ViewWorld
{
    ViewWorld() { userControl.addListener(&uiAccessListener); }
    ~ViewWorld()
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
    juce::StringPairArray analytics{true};
    QloFilterState filterState;
    QloFavourites favourites{api, async, uiAccess, filterState};
    QloDragHistory dragHistory{api, async, uiAccess, filterState};
    QloUserControl userControl{api, credentialCache, userData, settings, async, uiAccess, analytics};
    QloUiAccessLoginListener uiAccessListener{uiAccess};
    QloViewContext viewContext{uiAccess, settings,    userControl, userData,   api,
                               async,    filterState, favourites,  dragHistory};
};
} // namespace tls::uitest
