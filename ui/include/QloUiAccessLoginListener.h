#pragma once
// Lets the UI bridge follow the user control: a logout reported by the credential cache shows
// the login view. QloUiAccess sits below the web client, so it gets its listener through this.
#include "QloUiAccess.h"
#include "QloUserControl.h"

class QloUiAccessLoginListener final : public QloUserControl::Listener
{
public:
    explicit QloUiAccessLoginListener(QloUiAccess& access) : uiAccess(access) {}

    void userLoggedOut() override { uiAccess.userLoggedOut(); }
    void firstLoginCompleted() override { uiAccess.firstLoginCompleted(); }

private:
    QloUiAccess& uiAccess;
};
