#pragma once
// The account as the login jobs leave it after a successful login, without the network.
#include "QloUserControl.h"

namespace tls::uitest
{
/** Logs `user` in with `token` (valid for an hour); the record is marked valid. */
inline void logInWithoutNetwork(QloUserControl& control, TovralinUserData user,
                                const juce::String& token = "access-token")
{
    TovralinApi::LoginResultData result;
    result.result = 0;
    result.token = token;
    result.expiryMs = juce::Time::currentTimeMillis() + 3600 * 1000;
    user.valid = true;
    control.handleLoginResult(result, user);
}
} // namespace tls::uitest
