#pragma once
// The bottom menu bar (Start, Matches, Filter, Favourites) and the round user button of the
// header with its account menu. The main window listens to the menu buttons and decides what a
// click does; the user button acts itself. Message thread only.
#include "QloImageComponentBase.h"
#include "QloMainUIInterface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

struct QloViewContext;
struct QloUiHost;

/** An icon over a label; the selected one is drawn in full colour with a line along its top. */
class QloMenuImageButton : public juce::Button, public QloImageComponentBase
{
public:
    QloMenuImageButton(QloColourScheme& palette, const juce::String& label, const juce::String& svgText);

    void setSelected(bool shouldBeSelected) { selected = shouldBeSelected; }
    bool isSelected() const noexcept { return selected; }
    juce::Rectangle<float> getIconArea() const noexcept { return iconArea; }
    juce::Rectangle<float> getLabelArea() const noexcept { return labelArea; }
    juce::Rectangle<float> getSelectionBar() const noexcept { return selectionBar; }

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

protected:
    juce::Rectangle<float> labelArea, iconArea, selectionBar;
    bool selected = false;
};

/** The Filter entry: the funnel, with a dot while some filter tag is selected. */
class QloMenuFilterButton : public QloMenuImageButton
{
public:
    QloMenuFilterButton(QloColourScheme& palette, const juce::String& label);

    /** Takes effect only once the button was laid out (its active icon exists). */
    bool setActive(bool shouldBeActive);
    bool isActive() const noexcept { return active; }
    bool hasActiveIcon() const noexcept { return activeIcon != nullptr; }

    void colourSchemeChanged() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    bool active = false;
    std::unique_ptr<juce::Drawable> activeIcon;
    std::unique_ptr<juce::Drawable> funnelIcon;
};

class QloMenu : public juce::Component
{
public:
    explicit QloMenu(QloColourScheme& palette);

    QloMenuImageButton& getStart() noexcept { return start; }
    QloMenuImageButton& getMatches() noexcept { return matches; }
    QloMenuImageButton& getFavourites() noexcept { return favourites; }
    QloMenuFilterButton& getFilter() noexcept { return filter; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::Rectangle<float> topLine;
    QloMenuImageButton start, matches, favourites;
    QloMenuFilterButton filter;
};

/** The user button: a guest or user icon on a faint disc; a click opens the account menu, or,
    while logged out, logs out again (the login view follows). */
class QloUserMenuButton : public juce::Button, public QloColourScheme::Listener
{
public:
    enum ItemId
    {
        settingsItem = 1,
        loginItem = 2,
        profileItem = 4,
        soundsItem = 5,
        logoutItem = 6,
        dragOutHistoryItem = 8
    };

    struct MenuItem
    {
        int id;
        juce::String text;
        bool hasIcon;
    };

    QloUserMenuButton(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~QloUserMenuButton() override;

    /** The items of the guest or the registered user's menu, in order. */
    static std::vector<MenuItem> menuItems(bool guest);
    /** What a chosen item does (0: dismissed, nothing). */
    void handleMenuChoice(int itemId);
    /** Logs out, resets matcher and filters and asks for the login view. */
    void logout();

    /** The popup shown last, if any (for tests). */
    juce::PopupMenu* getLastMenu() const { return menuRecord != nullptr ? &menuRecord->menu : nullptr; }

    void clicked(const juce::ModifierKeys&) override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void colourSchemeChanged() override;

private:
    struct MenuRecord
    {
        juce::PopupMenu menu;
        bool guest = false;
    };

    void showViewWhenIdle(QloMainUIInterface::ViewId viewId);
    void retint();

    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost* host;
    std::unique_ptr<juce::Drawable> userIcon, guestIcon;
    std::unique_ptr<juce::Drawable> userMaster, guestMaster;
    std::unique_ptr<MenuRecord> menuRecord;
};
