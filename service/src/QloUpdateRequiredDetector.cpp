/*
 * Checks whether the installed plugin is out of date and posts the outcome through the notice
 * sink. The check runs once, on a worker thread started by a timer that stops itself before
 * starting it. checkNow asks the API for the published versions and compares the installed version
 * with them, first with the list of previous versions and then with the current one.
 */
#include "QloUpdateRequiredDetector.h"

#include "ServiceConstants.h"

QloUpdateRequiredDetector::QloUpdateRequiredDetector(TovralinApi& a, QloNoticeSink n)
    : juce::Thread("QLO QloUpdateRequiredDetector"), api(a), notices(std::move(n))
{
}

QloUpdateRequiredDetector::~QloUpdateRequiredDetector()
{
    stopThread(500);
    stopTimer();
}

void QloUpdateRequiredDetector::timerCallback()
{
    stopTimer();
    startThread();
}

void QloUpdateRequiredDetector::run()
{
    checkNow();
}

void QloUpdateRequiredDetector::checkNow()
{
    auto post = [this](const QloNotificationData& n)
    {
        if (notices)
            notices(n);
    };
    const auto updateAddress = normaliseUpdateUrl(QloConstants::updatePageAddress);
    const auto installed = installedVersionForCompare();

    const auto info = api.getLatestPluginVersion().value;
    if (!info.valid)
    {
        juce::Logger::writeToLog("Call to get plugin version information did not complete.");
        post(QloNotificationData{
            "Cannot contact Tovralin systems. Please check your internet connection. ", 0, {}, {}});
        return;
    }

    // compareVersions returns 1 when both sides are the same version. An installed version that
    // appears in the previous list is therefore out of date, and the loop stops at the first
    // match.
    for (const auto& entry : info.previous)
    {
        if (compareVersions(entry, installed) == 1)
        {
            post(QloNotificationData{
                "Your Tovralin plugin is out of date. Please update to the latest version.", 0, "Update",
                updateAddress});
            return;
        }
    }

    // A published version that is no version at all (empty, garbage) says nothing either way.
    if (compareVersions(info.current, info.current) != 1)
    {
        juce::Logger::writeToLog("Published plugin version is not a version: [" + info.current + "]");
        return;
    }

    // 0 means the installed version is older than the published one, and 2 means it is newer. A
    // result of 1 (equal) posts nothing.
    switch (compareVersions(installed, info.current))
    {
        case 0:
            post(QloNotificationData{"A new version is available", 1, "Update", updateAddress});
            break;
        case 2:
            juce::Logger::writeToLog(
                "Detected that the current version " + QloConstants::pluginVersionText +
                " is later than the current version of the plugin according to the API: " + info.current);
            post(QloNotificationData{
                "You are running a pre-release version of Tovralin Loop Scout. ", 1, {}, {}});
            break;
        default:
            break;
    }
}
