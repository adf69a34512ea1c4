/*
 * Declares the login view and two helpers. QloLoginView listens to its buttons and text editors
 * and runs a timer. It records the last login state and a tick count between callbacks, and keeps
 * an optional canceller function for a pending social login. GuestTipWatcher is a plain mouse
 * listener that forwards enter and exit to two stored callbacks. The view owns it through a
 * pointer, and the getters expose every child and layout rectangle to tests.
 */
#pragma once
// View 9: e-mail and password form, "Use as Guest", social login in the browser (with cancel),
// links to the register and forgot-password pages, and a "Settings" link. It never logs in by
// itself: it calls the user control and follows its login state with a timer, which also
// starts the cached-token login and leaves for view 1 once logged in. Message thread only.
#include "QloImageButtons.h"
#include "QloTextWidgets.h"
#include "QloUiHost.h"
#include "QloUserControl.h"
#include "QloView.h"

#include <functional>
#include <memory>

struct QloViewContext;

// A button that paints its own stored text and also carries the tinted-icon mix-in; whether that
// mix-in registers with the palette depends on the SVG text the constructor passes it.
class QloLoginButton : public juce::Button, public QloImageComponentBase
{
public:
    QloLoginButton(QloColourScheme& palette, const juce::String& text);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::String text;
};

/** Calls its functions when the mouse enters or leaves the component it watches. */
class GuestTipWatcher : public juce::MouseListener
{
public:
    // Both functions are called unchecked from mouseEnter and mouseExit, so each must be
    // non-empty; an empty std::function throws std::bad_function_call when invoked.
    GuestTipWatcher(std::function<void()> onEnter, std::function<void()> onExit)
        : enter(std::move(onEnter)), exit(std::move(onExit))
    {
    }
    void mouseEnter(const juce::MouseEvent&) override { enter(); }
    void mouseExit(const juce::MouseEvent&) override { exit(); }

private:
    std::function<void()> enter, exit;
};

class QloLoginView : public qlo::View,
                     public juce::Button::Listener,
                     public juce::TextEditor::Listener,
                     public juce::Timer
{
public:
    // Public so code outside the view can show or compare the exact tip wording.
    static constexpr const char* guestTipText = "Guest mode does not permit drag-out for matched loops. Why "
                                                "miss out? Subscribe for the full Tovralin "
                                                "experience!";

    QloLoginView(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~QloLoginView() override;

    // Header mode 1, with no top band, no menu bar and no user button, so the form stands without
    // the main window's navigation.
    int getTopBandHeight() const override { return 0; }
    int getHeaderMode() const override { return 1; }
    bool showsMenuBar() const override { return false; }
    bool showsUserButton() const override { return false; }

    void updateForUserState();
    void buttonClicked(juce::Button*) override;
    void timerCallback() override;
    void showGuestTip();
    void hideGuestTip();

    QloTextEditor& getEmailEditor() noexcept { return emailEditor; }
    QloTextEditor& getPasswordEditor() noexcept { return passwordEditor; }
    QloLoginButton& getLoginButton() noexcept { return loginButton; }
    QloImageButton& getGoogleButton() noexcept { return googleButton; }
    QloImageButton& getFacebookButton() noexcept { return facebookButton; }
    QloTextButton& getGuestButton() noexcept { return guestButton; }
    QloTextButton& getSettingsButton() noexcept { return settingsButton; }
    QloTextButton& getForgotButton() noexcept { return forgotButton; }
    QloTextButton& getCreateUserButton() noexcept { return createUserButton; }
    QloTextButton& getCancelButton() noexcept { return cancelButton; }
    bool isGuestTipShown() const noexcept { return guestTipShown; }
    // True only while a canceller function is stored; the bool conversion of std::function reports
    // exactly that.
    bool hasSocialCanceller() const noexcept { return static_cast<bool>(socialCanceller); }
    GuestTipWatcher* getGuestTipWatcher() const noexcept { return guestTipWatcher.get(); }
    QloUserControl::LoginState getLastState() const noexcept { return lastState; }
    juce::Rectangle<float> getGuestTipRect() const noexcept { return guestTipRect; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void startSocialLogin(int provider);
    // Const, so reading the login state cannot change the view; the timer compares it with
    // lastState.
    QloUserControl::LoginState readState() const;

    // Non-owning pointers: the context, palette and host must outlive the view.
    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost* host;
    // Children are constructed in this declaration order and destroyed in reverse.
    QloTextEditor emailEditor;
    QloTextEditor passwordEditor;
    QloLoginButton loginButton;
    QloImageButton googleButton;
    QloImageButton facebookButton;
    QloTextButton guestButton;
    QloTextButton settingsButton;
    QloTextButton forgotButton;
    QloTextButton createUserButton;
    QloTextButton cancelButton;
    // Rectangles for painted, non-component parts of the view; several are returned by the getters
    // above.
    juce::Rectangle<int> titleRect;
    juce::Rectangle<float> guestTipRect;
    juce::Rectangle<int> guestTipTextRect;
    juce::Rectangle<float> separatorLeft, separatorRight;
    juce::Rectangle<int> orRect;
    juce::Rectangle<float> progressRect;
    juce::Rectangle<int> loggingInRect;
    // Returns bool when called; empty whenever no canceller is held.
    std::function<bool()> socialCanceller;
    // Owned here, so it dies with the view; getGuestTipWatcher returns null while none exists.
    std::unique_ptr<GuestTipWatcher> guestTipWatcher;
    bool guestTipShown = false;
    juce::String title{"Login"};
    // The state seen most recently; it starts at QloUserControl::initial.
    QloUserControl::LoginState lastState = QloUserControl::initial;
    // A 64-bit counter, so ordinary timer rates cannot overflow it.
    juce::int64 tickCount = 0;
};
