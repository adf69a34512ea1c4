#pragma once

#include "TovralinUserData.h"

/** Where token calls get the access token (the user control implements it). Any thread; may
    block while a renewal runs. */
class QloTokenSource
{
public:
    virtual ~QloTokenSource() = default;
    /** The current token, renewed when close to expiry; expiryMs -1 and empty when none. */
    virtual AccessToken getAccessToken() = 0;
    /** The service refused the token: the user is logged out. */
    virtual void notifyTokenAuthFail() = 0;
};
