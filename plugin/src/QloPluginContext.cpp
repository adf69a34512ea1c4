#include "QloPluginContext.h"

QloPluginContext::QloPluginContext(QloProcessor* owner) : processor(owner)
{
    services.uiAccess = &uiAccess;
    services.settings = &settings;
    services.async = &async;
    cleanupThread = std::make_unique<CleanupThread>();
}

QloPluginContext::~QloPluginContext()
{
    // No job may outlive what it uses: the pool stops before any member goes.
    async.shutdown();
    cleanupThread.reset();
}
