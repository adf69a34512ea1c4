/*
 * Builds the four-button bottom menu bar and the round user button with its popup menu. Icon
 * buttons draw an embedded SVG tinted from the shared palette and recolour on each layout; the
 * Filter button swaps to a separate funnel icon with a dot when marked active. The user button
 * keeps untinted master drawables and rebuilds tinted copies on every palette change. On click it
 * builds a popup whose items depend on guest status. The popup answers asynchronously into
 * handleMenuChoice, which opens pages, shows views through uiAccess or logs out.
 */
#include "QloMenu.h"

#include "QloEmbeddedResources.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"
#include "QloUiHost.h"

namespace
{
/** The icon drawn, centred and fitted, into a cleared 48 x 48 image. */
juce::Image imageFromSvg(const juce::String& svgText)
{
    // The image starts cleared, so a string that fails to parse yields a transparent 48 by 48
    // icon.
    juce::Image image(juce::Image::ARGB, 48, 48, true);
    if (auto drawable = qlo::parseSvg(svgText))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, 48.0f, 48.0f),
                             juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}

// Tints a copy so the master never changes across repeated tints; a null master gives null. Both
// the contrast colour and white become the tint.
std::unique_ptr<juce::Drawable> tintedCopy(const juce::Drawable* master, juce::Colour contrast,
                                           juce::Colour tint)
{
    if (master == nullptr)
        return nullptr;
    auto copy = master->createCopy();
    copy->replaceColour(contrast, tint);
    copy->replaceColour(juce::Colours::white, tint);
    return copy;
}
} // namespace

// ---------------------------------------------------------------------------------------------

QloMenuImageButton::QloMenuImageButton(QloColourScheme& p, const juce::String& label,
                                       const juce::String& svgText)
    : juce::Button(label), QloImageComponentBase(p, svgText)
{
}

void QloMenuImageButton::resized()
{
    const int w = getWidth();
    // The bottom 6 pixels stay free. The 25-pixel icon centres in the rest, lifted 2 pixels, and
    // the label takes the last 14 pixels: a 70 by 70 button gives h 64, the icon at (22, 17) and
    // the label from y 50.
    const int h = getHeight() - juce::jmin(getHeight(), 6);
    iconArea = juce::Rectangle<int>((w - 25) / 2, (h - 25) / 2 - 2, 25, 25).toFloat();
    labelArea = juce::Rectangle<int>(0, h - 14, w, 14).toFloat();
    // Recolouring on every layout means the tinted icon exists as soon as the button has bounds.
    colourSchemeChanged();
    // The selection bar is a 1-pixel line along the top, inset 2 pixels each side. It collapses to
    // zero height when h is 14 or less.
    selectionBar =
        juce::Rectangle<float>(2.0f, 0.0f, static_cast<float>(juce::jmax(w - 4, 0)), h > 14 ? 1.0f : 0.0f);
}

void QloMenuImageButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto colour = (*palette)[selected ? QloColour::menuSelected : QloColour::menuUnselected];
    // Unselected icons draw at the alpha of the unselected colour; selected icons draw opaque.
    const float opacity = selected ? 1.0f : (*palette)[QloColour::menuUnselected].getFloatAlpha();
    if (auto* drawable = getTintedDrawable())
        drawable->drawWithin(g, iconArea, juce::RectanglePlacement::centred, opacity);
    g.setColour(colour);
    g.setFont(qlo::font(16.0f, false));
    g.drawText(getName(), labelArea, juce::Justification::centred, true);
    if (selected)
        g.fillRect(selectionBar);
}

QloMenuFilterButton::QloMenuFilterButton(QloColourScheme& p, const juce::String& label)
    : QloMenuImageButton(p, label, qlo::getSvgText(qlo::EmbeddedImage::menuFilter)),
      funnelIcon(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::menuFilterActive)))
{
}

bool QloMenuFilterButton::setActive(bool shouldBeActive)
{
    // The active state needs the tinted funnel copy, which is only built in colourSchemeChanged,
    // so active stays false before that. The return value is the requested state, not the stored
    // one.
    active = activeIcon != nullptr && shouldBeActive;
    return shouldBeActive;
}

void QloMenuFilterButton::colourSchemeChanged()
{
    if (funnelIcon != nullptr)
    {
        // A fresh copy of the funnel master on each scheme change keeps repeated recolours from
        // building on each other.
        activeIcon = funnelIcon->createCopy();
        activeIcon->replaceColour(juce::Colours::white, (*palette)[QloColour::menuSelected]);
    }
    QloMenuImageButton::colourSchemeChanged();
}

void QloMenuFilterButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto colour = (*palette)[selected ? QloColour::menuSelected : QloColour::menuUnselected];
    const float opacity = selected ? 1.0f : (*palette)[QloColour::menuUnselected].getFloatAlpha();
    if (active && activeIcon != nullptr)
    {
        activeIcon->drawWithin(g, iconArea, juce::RectanglePlacement::centred, opacity);
        g.setColour((*palette)[QloColour::menuFilterDot]);
        // The dot uses fixed coordinates rather than ones relative to iconArea, so it does not
        // follow the icon when the button is resized.
        g.fillEllipse(41.0f, 15.0f, 7.2f, 7.2f);
    }
    else if (auto* drawable = getTintedDrawable())
    {
        drawable->drawWithin(g, iconArea, juce::RectanglePlacement::centred, opacity);
    }
    g.setColour(colour);
    // Unlike the other menu buttons, Filter's label turns bold when selected.
    g.setFont(qlo::font(16.0f, selected));
    g.drawText(getName(), labelArea, juce::Justification::centred, true);
}

QloMenu::QloMenu(QloColourScheme& p)
    : palette(&p), start(p, "Start", qlo::getSvgText(qlo::EmbeddedImage::menuStart)),
      matches(p, "Matches", qlo::getSvgText(qlo::EmbeddedImage::menuMatches)),
      favourites(p, "Favourites", qlo::getSvgText(qlo::EmbeddedImage::menuFavourites)), filter(p, "Filter")
{
    addAndMakeVisible(start);
    addAndMakeVisible(matches);
    addAndMakeVisible(filter);
    addAndMakeVisible(favourites);
}

void QloMenu::resized()
{
    const int w = getWidth(), h = getHeight();
    topLine = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(juce::jmin(h, 1)));
    // Buttons are 70 wide with 28-pixel gaps inside 25-pixel side margins and leave 10 pixels free
    // at the bottom. The full row needs 414 pixels; narrower bars give the last buttons less
    // width, down to zero.
    auto area = juce::Rectangle<int>(25, 0, juce::jmax(w - 50, 0), h - juce::jmin(h, 10));
    juce::Button* order[] = {&start, &matches, &filter, &favourites};
    for (size_t i = 0; i < 4; ++i)
    {
        if (i > 0)
            area.removeFromLeft(juce::jmin(28, area.getWidth()));
        order[i]->setBounds(area.removeFromLeft(juce::jmin(70, area.getWidth())));
    }
}

void QloMenu::paint(juce::Graphics& g)
{
    g.fillAll((*palette)[QloColour::menuBackground]);
    g.setColour((*palette)[QloColour::barSeparator]);
    g.fillRect(topLine);
}

// ---------------------------------------------------------------------------------------------

QloUserMenuButton::QloUserMenuButton(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : juce::Button("Qlo User Button"), context(&ctx), palette(&p), host(&h),
      userMaster(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::userSignedIn))),
      guestMaster(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::userGuest)))
{
    palette->addListener(this);
    // Registers for palette changes and tints once now; the destructor unregisters.
    retint();
}

QloUserMenuButton::~QloUserMenuButton()
{
    palette->removeListener(this);
}

void QloUserMenuButton::retint()
{
    userIcon = tintedCopy(userMaster.get(), (*palette)[QloColour::contrast], (*palette)[QloColour::userIcon]);
    guestIcon =
        tintedCopy(guestMaster.get(), (*palette)[QloColour::contrast], (*palette)[QloColour::userIcon]);
}

void QloUserMenuButton::colourSchemeChanged()
{
    retint();
    repaint();
}

void QloUserMenuButton::paintButton(juce::Graphics& g, bool, bool)
{
    // Guest status is read on every paint, so the icon switches once the user data changes and the
    // button repaints.
    const auto user = context->userData.get();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour((*palette)[QloColour::userButtonFill]);
    g.fillEllipse(bounds);
    g.drawEllipse(bounds.reduced(0.5f), 1.0f);
    if (auto* icon = user.isGuest ? guestIcon.get() : userIcon.get())
        icon->drawWithin(g, bounds.reduced(2.0f), juce::RectanglePlacement::centred, 1.0f);
}

std::vector<QloUserMenuButton::MenuItem> QloUserMenuButton::menuItems(bool guest)
{
    // Guests see Settings and Login. Signed-in users get Profile, Sounds, Settings and Logout,
    // plus Drag-out History, the only item without an icon.
    if (guest)
        return {{settingsItem, "Settings", true}, {loginItem, "Login", true}};
    return {{profileItem, "Profile", true},
            {soundsItem, "Sounds", true},
            {settingsItem, "Settings", true},
            {logoutItem, "Logout", true},
            {dragOutHistoryItem, "Drag-out History", false}};
}

void QloUserMenuButton::clicked(const juce::ModifierKeys&)
{
    // A click while logged out skips the menu and runs the logout path, which ends on the login
    // view.
    if (!context->userControl.isLoggedIn())
    {
        logout();
        return;
    }

    const bool guest = context->userData.get().isGuest;
    auto record = std::make_unique<MenuRecord>();
    record->guest = guest;
    for (const auto& item : menuItems(guest))
    {
        juce::PopupMenu::Item entry(item.text);
        entry.itemID = item.id;
        if (item.hasIcon)
        {
            // Settings, and any id without its own case, uses the settings icon.
            qlo::EmbeddedImage image = qlo::EmbeddedImage::menuSettings;
            switch (item.id)
            {
                case profileItem:
                    image = qlo::EmbeddedImage::menuProfile;
                    break;
                case soundsItem:
                    image = qlo::EmbeddedImage::menuSounds;
                    break;
                case logoutItem:
                    image = qlo::EmbeddedImage::menuLogout;
                    break;
                case loginItem:
                    image = qlo::EmbeddedImage::menuLogin;
                    break;
                default:
                    break;
            }
            entry.setImage(std::make_unique<juce::DrawableImage>(imageFromSvg(qlo::getSvgText(image))));
        }
        record->menu.addItem(std::move(entry));
    }
    // The menu is held in a member so it outlives this call while shown asynchronously; the next
    // click replaces it.
    menuRecord = std::move(record);

    auto options =
        juce::PopupMenu::Options().withTargetComponent(this).withDeletionCheck(*this).withStandardItemHeight(
            28);
    // When the main window is registered, the popup is parented to it.
    if (auto* window = dynamic_cast<juce::Component*>(context->uiAccess.getMainUI()))
        options = options.withParentComponent(window);
    // The deletion check and the SafePointer both cover the button being destroyed before a choice
    // is made. A dismissed menu reports 0, which handleMenuChoice ignores.
    juce::Component::SafePointer<QloUserMenuButton> safeThis(this);
    menuRecord->menu.showMenuAsync(options,
                                   [safeThis](int result)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->handleMenuChoice(result);
                                   });
}

void QloUserMenuButton::handleMenuChoice(int itemId)
{
    switch (itemId)
    {
        case settingsItem:
            showViewWhenIdle(QloMainUIInterface::SettingsView);
            break;
        case dragOutHistoryItem:
            showViewWhenIdle(QloMainUIInterface::DragOutResultsView);
            break;
        case profileItem:
            context->api.openProfilePage();
            break;
        case soundsItem:
            context->api.openSoundsPage();
            break;
        case loginItem:
        case logoutItem:
            logout();
            break;
        default:
            break;
    }
}

void QloUserMenuButton::showViewWhenIdle(QloMainUIInterface::ViewId viewId)
{
    // Views requested from the menu are ignored while matching; otherwise playback stops first.
    if (host->core.getMatcherState() == QloMatcherState::matching)
        return;
    host->core.stopPlayback();
    context->uiAccess.showView(viewId, true);
}

void QloUserMenuButton::logout()
{
    // Logging out also resets the matcher and restores the default filter selection before showing
    // login, so the next session starts from default state.
    context->userControl.logoutUser();
    host->core.resetMatcher();
    context->filterState.setSelection(context->filterState.makeDefaultSelection());
    context->uiAccess.showView(QloMainUIInterface::QloLoginView, true);
}
