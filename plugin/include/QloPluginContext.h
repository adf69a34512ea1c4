#pragma once
// The one owner of every long-lived object of a plug-in instance. Members are built in the
// order in which they may rely on each other and destroyed in reverse.
#include "QloFiles.h"
#include "QloServices.h"
#include "QloSettings.h"

#include <memory>

class QloProcessor;

class QloPluginContext
{
public:
    explicit QloPluginContext(QloProcessor* owner);
    ~QloPluginContext();

    QloProcessor* const processor;
    QloSettings settings;
    QloServices services;
    std::unique_ptr<CleanupThread> cleanupThread;

    JUCE_DECLARE_NON_COPYABLE(QloPluginContext)
};
