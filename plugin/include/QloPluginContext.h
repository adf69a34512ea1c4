#pragma once
// The one owner of every long-lived object of a plug-in instance. Members are built in the
// order in which they may rely on each other and destroyed in reverse.
#include "QloAsync.h"
#include "QloFiles.h"
#include "QloFilterState.h"
#include "QloRecorder.h"
#include "QloServices.h"
#include "QloSettings.h"
#include "QloUiAccess.h"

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
    QloSettings settings;
    QloServices services;
    QloFilterState filterState { &services };
    QloRecorder recorder { nullptr, &settings };
    std::unique_ptr<CleanupThread> cleanupThread;

    JUCE_DECLARE_NON_COPYABLE(QloPluginContext)
};
