#include "AccountTestSupport.h"

namespace juce
{
// JUCE's own one-message dispatch (what its modal loops use); plug-ins build without modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

AccountInstance::AccountInstance(ServiceStandIn& s, QloServiceConfig& config, QloSettings& settings,
                                 const juce::File& cacheFile, int pollMs)
    : standIn(s), cache(cacheFile, pollMs), api(config,
                                                [this](const QloNotificationData& n)
                                                {
                                                    std::lock_guard<std::mutex> guard(noticeLock);
                                                    notices.push_back(n);
                                                }),
      userControl(api, cache, userData, settings, async, uiAccess, analytics)
{
    uiAccess.setMainUI(&mainUI);
    userControl.addListener(&listener);
    // Never the real browser.
    api.setBrowserLauncher(
        [this](const juce::URL& url)
        {
            lastBrowserAddress = url.toString(true);
            return browserAccepts.load();
        });
}

AccountInstance::~AccountInstance()
{
    async.shutdown();
    userControl.removeListener(&listener);
    uiAccess.setMainUI(nullptr);
}

void AccountInstance::completeSocialLoginAs(const juce::String& email)
{
    api.setBrowserLauncher(
        [this, email](const juce::URL& url)
        {
            lastBrowserAddress = url.toString(true);
            if (email.isNotEmpty())
            {
                // ".../plugin/<id>/<provider>"
                const auto parts = juce::StringArray::fromTokens(url.toString(false), "/", "");
                standIn.completeSocialLogin(parts[parts.size() - 2], email);
            }
            return browserAccepts.load();
        });
}

juce::StringArray AccountInstance::apiNotices()
{
    std::lock_guard<std::mutex> guard(noticeLock);
    juce::StringArray texts;
    for (const auto& n : notices)
        texts.add(n.message);
    return texts;
}

void AccountFixture::SetUp()
{
    ASSERT_TRUE(standIn.start());
    folder = juce::File::createTempFile("tls-account");
    ASSERT_TRUE(folder.createDirectory());
}

void AccountFixture::TearDown()
{
    standIn.stop();
    folder.deleteRecursively();
}

juce::StringArray AccountFixture::requestPaths() const
{
    juce::StringArray paths;
    for (const auto& r : standIn.getRequests())
        paths.add(r.path.fromFirstOccurrenceOf("/api/", false, false));
    return paths;
}
