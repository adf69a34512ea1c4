#pragma once
// What the views reach in the layers below them: navigation and notices, the settings, the
// account, the web pages of the site, the task pool, the filter state and the page models.
// The processor's side (recorder, matcher, meters, preview, purchases) is QloCoreAccess.
// The plug-in context builds one and owns everything it refers to; tests build their own.
#include "QloAsync.h"
#include "QloFilterState.h"
#include "QloPageModels.h"
#include "QloSettings.h"
#include "QloUiAccess.h"
#include "QloUserControl.h"
#include "TovralinApi.h"
#include "TovralinUserData.h"

struct QloViewContext
{
    QloUiAccess& uiAccess;
    QloSettings& settings;
    QloUserControl& userControl;
    UserDataHolder& userData;
    TovralinApi& api;
    QloAsync& async;
    QloFilterState& filterState;
    QloFavourites& favourites;
    QloDragHistory& dragHistory;
};
