/*
 * Shows the login screen and moves the user on once logged in. It offers an email and password
 * form, a pill-shaped login button, two social login buttons, guest and settings buttons, and a
 * hover tip for guest mode. Clicks start a login through context->userControl, and a timer then
 * polls that control's state. The poll runs every 250 ms while idle and every 41 ms while a login
 * is pending, which also animates the progress ring. When the state reaches loggedIn, the view
 * hands over to the recording view. resized() places the children and stores the rectangles that
 * paint() later draws: title, separators, tip and progress ring.
 */
#include "QloLoginView.h"

#include "QloEmbeddedResources.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"

// Passes empty SVG text, so the base parses nothing and registers no scheme listener; this button
// paints only a pill and its text.
QloLoginButton::QloLoginButton(QloColourScheme& p, const juce::String& buttonText)
    : juce::Button("QloLoginButton"), QloImageComponentBase(p, {}), text(buttonText)
{
}

void QloLoginButton::paintButton(juce::Graphics& g, bool, bool)
{
    const bool disabled = qlo::isDisabledHere(*this);
    g.setColour((*palette)[disabled ? QloColour::pillFillDisabled : QloColour::pillFill]);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 20.0f);
    g.setColour((*palette)[disabled ? QloColour::pillTextDisabled : QloColour::pillText]);
    g.setFont(qlo::font(24.0f, true));
    // Text is inset 10 pixels at top and bottom and fitted on one line; the height is clamped at
    // zero for very short buttons.
    g.drawFittedText(text, 0, 10, getWidth(), juce::jmax(0, getHeight() - 20), juce::Justification::centred,
                     1);
}

QloLoginView::QloLoginView(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : context(&ctx), palette(&p), host(&h),
      emailEditor(p, qlo::getSvgText(qlo::EmbeddedImage::fieldEmail), "EMAIL ADDRESS"),
      passwordEditor(p, qlo::getSvgText(qlo::EmbeddedImage::fieldPassword), "PASSWORD"),
      loginButton(p, "Login"),
      googleButton("Google Login", p, false, 0.0f, qlo::getSvgText(qlo::EmbeddedImage::loginGoogle)),
      facebookButton("Facebook Login", p, false, 0.0f, qlo::getSvgText(qlo::EmbeddedImage::loginFacebook)),
      guestButton("guestMode", p, "Use as Guest", 25.0f, juce::Justification::centred),
      settingsButton("settingsAccess", p, "Settings", 15.0f, juce::Justification::centred),
      forgotButton("forgotPassword", p, "Forgot Password", 16.0f, juce::Justification::right),
      createUserButton("createUser", p, "Create New User", 16.0f, juce::Justification::left),
      cancelButton("cancelLogin", p, "Cancel Login", 18.0f, juce::Justification::centred)
{
    // The inner editors keep the look-and-feel's text-editor colours.
    passwordEditor.getEditor().setPasswordCharacter('*');

    // Every child is made visible here, but the timer's first updateForUserState call hides or
    // shows them by login state.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &emailEditor, &passwordEditor, &loginButton, &googleButton, &facebookButton, &guestButton,
             &settingsButton, &forgotButton, &createUserButton, &cancelButton})
        addAndMakeVisible(c);

    loginButton.addListener(this);
    guestButton.addListener(this);
    settingsButton.addListener(this);
    googleButton.addListener(this);
    facebookButton.addListener(this);
    createUserButton.onClick = [this] { context->api.openRegisterPage(); };
    forgotButton.onClick = [this] { context->api.openForgotPasswordPage(); };
    cancelButton.onClick = [this]
    {
        if (socialCanceller)
            socialCanceller();
    };
    // Polling starts at 250 ms; timerCallback re-arms the timer at 41 ms while a login is pending.
    startTimer(250);
}

QloLoginView::~QloLoginView()
{
    loginButton.removeListener(this);
    guestButton.removeListener(this);
    settingsButton.removeListener(this);
    googleButton.removeListener(this);
    facebookButton.removeListener(this);
    if (guestTipWatcher != nullptr)
        guestButton.removeMouseListener(guestTipWatcher.get());
    // A social login keeps running in the user control; its canceller goes uncalled.
    socialCanceller = nullptr;
    stopTimer();
}

QloUserControl::LoginState QloLoginView::readState() const
{
    return context->userControl.getLoginState();
}

void QloLoginView::buttonClicked(juce::Button* button)
{
    if (button == &loginButton)
    {
        // The password stays in its editor and in the user control's call; nothing logs it.
        const auto email = emailEditor.getEditor().getText();
        const auto password = passwordEditor.getEditor().getText();
        // Both empty fields are flagged before returning, so the user sees every missing input at
        // once.
        if (email.isEmpty())
            emailEditor.showMissingInput();
        if (password.isEmpty())
            passwordEditor.showMissingInput();
        if (email.isEmpty() || password.isEmpty())
            return;
        context->userControl.beginLogin(email, password, false);
        // Refreshing right away hides the form without waiting for the next timer tick.
        updateForUserState();
    }
    else if (button == &guestButton)
    {
        context->userControl.beginGuestLogin();
        updateForUserState();
    }
    else if (button == &settingsButton)
    {
        context->uiAccess.showView(QloMainUIInterface::SettingsView, true);
    }
    else if (button == &googleButton)
    {
        // Each social button passes its own provider number through to userControl.
        startSocialLogin(1);
    }
    else if (button == &facebookButton)
    {
        startSocialLogin(0);
    }
}

void QloLoginView::startSocialLogin(int provider)
{
    // A pending social login is cancelled before a new one starts, so only one canceller is held.
    // If the first call returns false, it is called again.
    if (socialCanceller)
    {
        if (!socialCanceller())
            socialCanceller();
    }
    socialCanceller = context->userControl.beginSocialLogin(provider);
    updateForUserState();
}

void QloLoginView::updateForUserState()
{
    const auto state = readState();
    if (state == QloUserControl::loggedIn)
    {
        context->uiAccess.showView(QloMainUIInterface::RecordingView, true);
        return;
    }
    const bool showForm = state == QloUserControl::loggedOut;
    // Every child, the cancel button included, is first shown only while logged out.
    for (int i = 0; i < getNumChildComponents(); ++i)
        getChildComponent(i)->setVisible(showForm);
    // This must follow the loop: it overrides the loop's value so cancel shows only while a social
    // login is pending.
    cancelButton.setVisible(state == QloUserControl::socialLoginPending);
}

void QloLoginView::timerCallback()
{
    const auto state = readState();
    switch (state)
    {
        case QloUserControl::initial:
            // In the initial state, each tick asks for a login with cached credentials; the timer
            // keeps its current interval.
            context->userControl.loginWithCachedCredentials();
            break;
        case QloUserControl::loggedOut:
            startTimer(250);
            // Once logged out, no social login is pending, so its canceller is dropped.
            socialCanceller = nullptr;
            break;
        case QloUserControl::loggingIn:
        case QloUserControl::socialLoginPending:
            startTimer(41);
            // tickCount drives the arc animation in paint(); it advances only on the fast 41 ms
            // ticks.
            ++tickCount;
            break;
        case QloUserControl::loggedIn:
            stopTimer();
            socialCanceller = nullptr;
            // This destroys the view: nothing of it may be touched after the call.
            if (auto* window = context->uiAccess.getMainUI())
                window->setView(QloMainUIInterface::RecordingView);
            return;
    }
    updateForUserState();
    // paint() reads lastState, so it is stored before the repaint below.
    lastState = state;
    repaint();
}

void QloLoginView::showGuestTip()
{
    guestTipShown = true;
    repaint();
}

void QloLoginView::hideGuestTip()
{
    guestTipShown = false;
    repaint();
}

void QloLoginView::resized()
{
    const int w = getWidth(), h = getHeight();
    // The logging-in block is 200 wide and centred in the height left after reserving up to 80 at
    // the bottom. Example: 400 x 600 gives lx 100 and ly (600 - 80 - 330) / 2 = 95.
    const int m = juce::jmin(80, h);
    const int lx = (w - 200) / 2, ly = (h - m - 330) / 2;
    progressRect = juce::Rectangle<int>(lx + 5, ly + 70, 190, 190).toFloat();
    loggingInRect = {lx + 15, ly + 80, 170, 170};
    cancelButton.setBounds(lx, ly + 270, 200, 20);

    // The layout is built bottom-up: settings in the bottom-left, the guest button above it, the
    // tip above that, and the form centred in what remains. For a 600-high view: guest at y 536, q
    // 528, tip at y 452 and form top fy (452 - 342) / 2 = 55.
    const int s = juce::jmin(40, h);
    settingsButton.setBounds(0, h - s, juce::jmin(100, w), s - juce::jmin(8, s));
    const int r = h - s;
    const int g = juce::jmin(24, r);
    guestButton.setBounds((w - 150) / 2, r - g + (g - 24) / 2, 150, 24);
    const int left = r - g;
    const int q = left - juce::jmin(8, left);
    const int t = juce::jmin(76, q);
    guestTipRect = juce::Rectangle<int>((w - 312) / 2, q - t + (t - 76) / 2, 312, 76).toFloat();
    guestTipTextRect = {static_cast<int>(guestTipRect.getX()) + 16,
                        static_cast<int>(guestTipRect.getY()) + 12, 280, 52};

    const int fx = (w - 258) / 2, fy = (q - t - 342) / 2;
    titleRect = {fx, fy, 258, 29};
    emailEditor.setBounds(fx, fy + 61, 258, 40);
    passwordEditor.setBounds(fx, fy + 117, 258, 40);
    createUserButton.setBounds(fx, fy + 176, 120, 14);
    forgotButton.setBounds(fx + 120, fy + 176, 138, 14);
    loginButton.setBounds(fx, fy + 206, 258, 40);
    separatorLeft = juce::Rectangle<int>(fx, fy + 278, 104, 1).toFloat();
    separatorRight = juce::Rectangle<int>(fx + 154, fy + 278, 104, 1).toFloat();
    orRect = {fx + 119, fy + 270, 19, 17};
    googleButton.setBounds(fx + 81, fy + 302, 40, 40);
    facebookButton.setBounds(fx + 137, fy + 302, 40, 40);

    // Exactly one watcher on the guest button: the old one is detached before it goes.
    if (guestTipWatcher != nullptr)
        guestButton.removeMouseListener(guestTipWatcher.get());
    // Both callbacks capture this, so the watcher must not outlive the view; the destructor
    // detaches it.
    guestTipWatcher =
        std::make_unique<GuestTipWatcher>([this] { showGuestTip(); }, [this] { hideGuestTip(); });
    guestButton.addMouseListener(guestTipWatcher.get(), false);
}

void QloLoginView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::heading]);
    g.setFont(qlo::font(30.0f, true));
    if (lastState == QloUserControl::loggingIn || lastState == QloUserControl::socialLoginPending)
    {
        g.setFont(qlo::font(32.0f, false));
        g.drawText("Logging in", loggingInRect, juce::Justification::centred, true);
        g.setColour((*palette)[QloColour::progressRing]);
        g.drawEllipse(progressRect, 10.0f);
        // The arc's ends wobble by a quarter radian around a start that advances 0.1 rad per tick.
        // Its length averages 2 rad: at tick 0 it spans 0 to 2.25 rad. Radius 95 matches the
        // 190-wide progressRect, so the arc lies on the ring.
        const float d = 0.1f * static_cast<float>(tickCount);
        const float from = 0.25f * std::sin(4.0f * d) + d;
        const float to = 0.25f * std::sin(4.0f * d + juce::MathConstants<float>::halfPi) + d + 2.0f;
        juce::Path arc;
        arc.addCentredArc(progressRect.getCentreX(), progressRect.getCentreY(), 95.0f, 95.0f, 0.0f, from, to,
                          true);
        g.setColour((*palette)[QloColour::progressArc]);
        g.strokePath(arc,
                     juce::PathStrokeType(6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // While logging in, only the progress view is painted; the title, separators and tip are
        // skipped.
        return;
    }

    g.drawText(title, titleRect, juce::Justification::centred, true);
    g.setColour((*palette)[QloColour::divider]);
    g.fillRect(separatorLeft);
    g.fillRect(separatorRight);
    g.setColour((*palette)[QloColour::text]);
    g.setFont(qlo::font(16.0f, false));
    g.drawText("OR", orRect, juce::Justification::centred, false);
    if (guestTipShown)
    {
        g.setColour((*palette)[QloColour::fieldBackground]);
        g.fillRoundedRectangle(guestTipRect, 4.0f);
        g.setColour((*palette)[QloColour::text]);
        // The tip text is fitted into at most three lines with no horizontal squashing allowed.
        g.drawFittedText(guestTipText, guestTipTextRect, juce::Justification::centred, 3, 0.0f);
    }
}
