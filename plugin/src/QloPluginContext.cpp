#include "QloPluginContext.h"

QloPluginContext::QloPluginContext(QloProcessor* owner) : processor(owner)
{
    services.settings = &settings;
    cleanupThread = std::make_unique<CleanupThread>();
}

QloPluginContext::~QloPluginContext()
{
    cleanupThread.reset();
}
