#include "ServiceTestSupport.h"

void ServiceFixture::SetUp()
{
    ASSERT_TRUE(standIn.start());
}

juce::String ServiceFixture::onlyRequestText()
{
    const auto requests = standIn.getRequests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? juce::String() : requests.front().rawText();
}

AccessToken ServiceFixture::loginToken(const juce::String& email)
{
    return {juce::Time::currentTimeMillis() + 3600000, "token:" + standIn.issueToken(email, 3600000)};
}

std::vector<QloNotificationData> ServiceFixture::noticesCopy()
{
    std::lock_guard<std::mutex> guard(noticeLock);
    return notices;
}
