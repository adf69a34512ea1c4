/*
 * Owns the main window's content: a logo, a user button, a bottom menu bar, one swappable view and
 * at most one notification banner layered on top. setView builds views through createView and then
 * lays everything out. Menu clicks arrive in buttonClicked, which checks login and matcher state
 * before choosing a view. Notifications enter through showNotification and wait in a queue while a
 * banner shows; a 41 ms timer counts each banner down and fades it out before the next one
 * appears. Palette changes reach colourSchemeChanged, which recolours the logo and rebuilds the
 * background gradient.
 */
#include "QloMainUI.h"

#include "QloColourSchemePicker.h"
#include "QloEmbeddedResources.h"
#include "QloLoginView.h"
#include "QloViewContext.h"
#include "QloRecordingViews.h"
#include "QloSettingsView.h"
#include "QloUiHelpers.h"

namespace
{
/** Stands for the result-list views (matches, filter, favourites, drag-out history) until they
    exist; answers what those views will answer. */
class QloPlaceholderView : public qlo::View
{
public:
    QloPlaceholderView(int id, QloColourScheme& p) : viewId(id), palette(&p)
    {
        setName("placeholder-view-" + juce::String(id));
    }
    // Ids are compared as plain ints. Id 3 gets a 96-pixel top band, painted by QloMainUI::paint.
    // Id 4 gets header mode 0, which means no logo and full height, and hides the menu bar and
    // user button. Every other id keeps header mode 1 and both bars.
    int getTopBandHeight() const override { return viewId == 3 ? 96 : 0; }
    int getHeaderMode() const override { return viewId == 4 ? 0 : 1; }
    bool showsMenuBar() const override { return viewId != 4; }
    bool showsUserButton() const override { return viewId != 4; }
    void paint(juce::Graphics& g) override
    {
        static const char* titles[] = {"Matches", "Filter", "Favourites", "Drag-out History"};
        g.setColour((*palette)[QloColour::text]);
        g.setFont(qlo::font(27.0f, true));
        // The title index is the id minus three, clamped to 0..3, so ids below 3 show the first
        // title and ids above 6 show the last. The heading sits in the top 60 pixels.
        g.drawText(titles[juce::jlimit(0, 3, viewId - 3)], getLocalBounds().removeFromTop(60),
                   juce::Justification::centred, true);
    }

private:
    int viewId;
    QloColourScheme* palette;
};

juce::uint8 alphaByte(float alpha)
{
    return static_cast<juce::uint8>(juce::jlimit(0, 255, juce::roundToInt(alpha * 255.0f)));
}
} // namespace

// The first view is chosen and built only after the menu and user button exist, because setView
// sets their selection and lays them out. The window registers with uiAccess only once that view
// exists.
QloMainUI::QloMainUI(QloViewContext& ctx, QloUiHost uiHost)
    : context(&ctx), host(uiHost), schemeManager(*this, palette, ctx.settings),
      userButton(ctx, palette, host), menu(palette), tooltipWindow(this, 400)
{
    lookAndFeel->attachWindow(palette);
    // The look-and-feel is installed only when it is not already current, and the destructor
    // clears it only under the same check.
    if (&getLookAndFeel() != &lookAndFeel.get())
        setLookAndFeel(&lookAndFeel.get());

    logo = qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::logo));
    if (logo != nullptr)
        addAndMakeVisible(*logo);
    addAndMakeVisible(userButton);
    context->settings.addListener(this);
    addAndMakeVisible(menu);
    menu.getStart().addListener(this);
    menu.getMatches().addListener(this);
    menu.getFilter().addListener(this);
    menu.getFavourites().addListener(this);

    juce::Logger::writeToLog("UI ctor states: " + juce::String((int)host.core.getRecorderState()) + " : " +
                             juce::String(static_cast<int>(host.core.getMatcherState())));

    setSize(width, height);
    setView(chooseFirstView());

    context->uiAccess.setMainUI(this);

    palette.addListener(this);
    // The logo and gradient are coloured once here; palette changes after this point arrive
    // through colourSchemeChanged.
    recolourLogo();
    rebuildGradient();
    tooltipWindow.setOpaque(false);
}

QloMainUI::~QloMainUI()
{
    // Playback stops and any open popup menu, such as the user button's menu that calls back into
    // this window, is dismissed before listeners and children are released.
    host.core.stopPlayback();
    juce::PopupMenu::dismissAllActiveMenus();
    menu.getStart().removeListener(this);
    menu.getMatches().removeListener(this);
    menu.getFilter().removeListener(this);
    menu.getFavourites().removeListener(this);
    context->uiAccess.setMainUI(nullptr);
    // Banners still waiting behind the one on screen were never seen: the next window shows them.
    context->uiAccess.returnUnshown({std::make_move_iterator(notificationQueue.begin()),
                                     std::make_move_iterator(notificationQueue.end())});
    notificationQueue.clear();
    palette.removeListener(this);
    context->settings.removeListener(this);
    stopTimer();

    // Children that read the palette go before the binding is released.
    view.reset();
    banner.reset();
    if (&getLookAndFeel() == &lookAndFeel.get())
        setLookAndFeel(nullptr);
    lookAndFeel->detachWindow(palette);
}

// Logged-out users always start at login. An active match or recording (matching, armed or
// recording) wins over a stored issue or result, so the user returns to the recording screen.
// Otherwise an issue or ready results get their own view, and every other state falls back to
// recording.
QloMainUI::ViewId QloMainUI::chooseFirstView() const
{
    if (!context->userControl.isLoggedIn())
        return QloLoginView;
    const auto matcher = host.core.getMatcherState();
    const auto recorder = host.core.getRecorderState();
    if (matcher == QloMatcherState::matching || recorder == QloRecorderState::armed ||
        recorder == QloRecorderState::recording)
        return RecordingView;
    if (matcher == QloMatcherState::issue)
        return MatchIssueView;
    if (matcher == QloMatcherState::resultsReady)
        return MatchesResultsView;
    return RecordingView;
}

std::unique_ptr<qlo::View> QloMainUI::createView(ViewId viewId)
{
    switch (viewId)
    {
        case RecordingView:
            return std::make_unique<::RecordingView>(*context, palette, host);
        case MatchIssueView:
            return std::make_unique<::MatchIssueView>(*context, palette, host);
        case MatchesResultsView:
        case FilterView:
        case FavouritesResultsView:
        case DragOutResultsView:
            // Result views come from the host's factory when it exists and returns a view. A null
            // factory or a null result gives a placeholder, so these ids never yield null.
            if (host.resultViews != nullptr)
                if (auto made = host.resultViews->createView(viewId, *context, palette, host))
                    return made;
            return std::make_unique<QloPlaceholderView>(static_cast<int>(viewId), palette);
        case SettingsView:
            return std::make_unique<::SettingsView>(*context, palette, host);
        case ColourSchemePicker:
            return std::make_unique<::ColourSchemePicker>(*context, palette, host);
        case QloLoginView:
            return std::make_unique<::QloLoginView>(*context, palette, host);
        // Any unlisted id yields null: setView then leaves no view, and resized logs a blank
        // panel.
        default:
            return nullptr;
    }
}

void QloMainUI::setView(ViewId viewId)
{
    // Selecting the current view again does nothing, so the existing view keeps its state.
    if (viewId == currentViewId)
        return;
    const ViewId oldId = currentViewId;
    previousViewId = currentViewId;

    // The old view still exists while the new one is built.
    auto next = createView(viewId);
    // After the swap, next holds the old view; resetting it destroys that view, which detaches it
    // from this component.
    std::swap(view, next);
    next.reset();

    if (view != nullptr)
        addAndMakeVisible(*view);
    juce::Logger::writeToLog("UI Panel change - old:" + juce::String(static_cast<int>(oldId)) +
                             " new:" + juce::String(static_cast<int>(viewId)));
    currentViewId = viewId;

    // Re-adding the banner and the user button moves them above the new view in z-order. The user
    // button goes back hidden, and resized decides whether it shows.
    if (banner != nullptr)
    {
        removeChildComponent(banner.get());
        addAndMakeVisible(*banner);
    }
    removeChildComponent(&userButton);
    addChildComponent(userButton);

    menu.getStart().setSelected(viewId == RecordingView);
    // Both the issue view and the results view light the Matches button. The Filter button's
    // active marker tracks whether a tag is selected.
    menu.getMatches().setSelected(viewId == MatchIssueView || viewId == MatchesResultsView);
    menu.getFilter().setSelected(viewId == FilterView);
    menu.getFavourites().setSelected(viewId == FavouritesResultsView);
    menu.getFilter().setActive(context->filterState.hasSelectedTag());

    menu.repaint();
    // resized is called explicitly because the window size has not changed, yet the new view still
    // needs bounds and bar visibility.
    resized();
    repaint();
}

void QloMainUI::transitionToSettingsColours()
{
    schemeManager.transitionToSettings(context->settings);
}

void QloMainUI::transitionToColours(const QloSchemeColours& colours)
{
    schemeManager.transitionTo(colours);
}

// Settings changes go straight to the scheme manager's transition; the palette it drives then
// calls colourSchemeChanged.
void QloMainUI::colourSettingsChanged(QloSettings& settings)
{
    schemeManager.transitionToSettings(settings);
}

void QloMainUI::colourSchemeChanged()
{
    recolourLogo();
    rebuildGradient();
    repaint();
}

void QloMainUI::recolourLogo()
{
    if (logo == nullptr)
        return;
    // Both the contrast colour and pure white in the logo become the text colour, so the logo
    // follows the scheme's text colour.
    logo->replaceColour(palette[QloColour::contrast], palette[QloColour::text]);
    logo->replaceColour(juce::Colours::white, palette[QloColour::text]);
}

void QloMainUI::rebuildGradient()
{
    // The gradient runs diagonally to the fixed width and height corner rather than the current
    // bounds, so it only needs rebuilding when the palette changes.
    background = juce::ColourGradient(palette[QloColour::windowBackground1], 0.0f, 0.0f,
                                      palette[QloColour::windowBackground2], static_cast<float>(width),
                                      static_cast<float>(height), false);
}

void QloMainUI::buttonClicked(juce::Button* button)
{
    // Login is checked first: while logged out, every menu button leads to the login view.
    const bool loggedIn = context->userControl.isLoggedIn();
    const auto matcher = host.core.getMatcherState();
    if (!loggedIn)
    {
        setView(QloLoginView);
        return;
    }

    if (button == &menu.getStart())
    {
        // Start clears a matcher issue before showing the recording view.
        if (matcher == QloMatcherState::issue)
            host.core.resetMatcher();
        host.core.stopPlayback();
        setView(RecordingView);
    }
    else if (button == &menu.getMatches())
    {
        host.core.stopPlayback();
        if (matcher == QloMatcherState::resultsReady)
        {
            setView(MatchesResultsView);
            return;
        }
        // Only an idle matcher adds the hint banner. A matcher that is matching or has an issue
        // goes to the recording view silently.
        if (matcher == QloMatcherState::idle)
            context->uiAccess.postNotification({"You need to record some audio to get matches", 1, "SHOW ME",
                                                context->settings.getWebUrl("#how-it-works")});
        setView(RecordingView);
    }
    else if (button == &menu.getFilter())
    {
        // Filter and Favourites are ignored while matching, and the current view stays.
        if (matcher == QloMatcherState::matching)
            return;
        host.core.stopPlayback();
        setView(FilterView);
    }
    else if (button == &menu.getFavourites())
    {
        if (matcher == QloMatcherState::matching)
            return;
        // Guests get a sign-up banner instead of the favourites view.
        if (context->userData.get().isGuest)
        {
            context->uiAccess.postNotification(
                {"Free account required to store favourites", 1, "Sign Up", "register"});
            return;
        }
        host.core.stopPlayback();
        setView(FavouritesResultsView);
    }
}

// ---------------------------------------------------------------------------------------------
// Banner

void QloMainUI::showNotification(QloNotificationData record)
{
    // While a banner is on screen, a record equal to it or to any queued record is dropped, and
    // anything else waits in arrival order.
    if (banner != nullptr)
    {
        if (record == banner->getData())
            return;
        for (const auto& queued : notificationQueue)
            if (queued == record)
                return;
        notificationQueue.push_back(std::move(record));
        return;
    }

    // A banner with a button keeps countdown 1 and runs no timer, so it stays until dismissBanner
    // is called. A banner without a button counts down from 10.
    bannerCountdown = 1.0f;
    stopTimer();
    banner = std::make_unique<QloNotification>(context->settings, host.platform, palette, record,
                                               [this] { dismissBanner(); });
    if (!banner->hasButton())
    {
        bannerCountdown = 10.0f;
        // Each 41 ms tick removes 1/12. From 10, the banner holds for 108 ticks (about 4.4 s) and
        // then fades over 12 ticks (about 0.5 s).
        startTimer(41);
    }
    addAndMakeVisible(*banner);
    banner->setBounds(0, 0, getWidth(), juce::jmin(getHeight(), 70));
}

void QloMainUI::dismissBanner()
{
    // Capping at 1 skips the hold phase and starts the fade at once; a banner already fading keeps
    // its lower value.
    bannerCountdown = juce::jmin(bannerCountdown, 1.0f);
    startTimer(41);
}

void QloMainUI::timerCallback()
{
    if (banner == nullptr)
    {
        stopTimer();
        return;
    }
    bannerCountdown -= 1.0f / 12.0f;
    if (bannerCountdown > 1.0f)
        return;
    if (bannerCountdown > 0.0f)
    {
        // The alpha is rounded to a byte so that setAlpha, and the repaint it causes, only happens
        // when the visible value changes. At countdown 0.5 the alpha is 128/255.
        const float alpha = static_cast<float>(alphaByte(bannerCountdown)) / 255.0f;
        if (banner->getAlpha() != alpha)
            banner->setAlpha(alpha);
        return;
    }
    stopTimer();
    banner->setVisible(false);
    removeChildComponent(banner.get());
    banner.reset();
    // The next queued record goes through showNotification with no banner present, so it starts
    // its own countdown.
    if (!notificationQueue.empty())
    {
        auto next = notificationQueue.front();
        notificationQueue.pop_front();
        showNotification(std::move(next));
    }
}

// ---------------------------------------------------------------------------------------------
// Layout and painting

void QloMainUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto centre = getLocalBounds().toFloat().getCentre();
    // The backdrop is a 190-pixel disc and six rings, all centred on the window; the last ring is
    // taller than it is wide.
    disc = juce::Rectangle<float>(190.0f, 190.0f).withCentre(centre);
    rings.clear();
    for (float size : {250.0f, 366.0f, 482.0f, 598.0f, 714.0f})
        rings.push_back(juce::Rectangle<float>(size, size).withCentre(centre));
    rings.push_back(juce::Rectangle<float>(830.0f, 930.0f).withCentre(centre));

    auto area = getLocalBounds();
    // Layout runs top-down: 22 pixels of margin, a 36-pixel header, then the environment label 28
    // pixels lower, spanning y 86 to 156 in a tall window. Every cut is clamped, so small sizes
    // give empty rectangles rather than negative ones.
    area.removeFromTop(juce::jmin(22, area.getHeight()));
    headerArea = area.removeFromTop(juce::jmin(36, area.getHeight()));

    if (logo != nullptr)
    {
        // The logo fits a 144 by 24 box centred horizontally at y 26. The user button sits 30
        // pixels in from the right edge at about the same height.
        const juce::Rectangle<float> box(static_cast<float>((w - 144) / 2), 26.0f, 144.0f, 24.0f);
        logo->setTransformToFit(box, juce::RectanglePlacement::centred);
    }
    userButton.setBounds(w - 54, 28, 24, 24);

    auto below = area;
    below.removeFromTop(juce::jmin(28, below.getHeight()));
    environmentTextArea = below.removeFromTop(juce::jmin(70, below.getHeight())).toFloat();

    auto menuArea = area;
    menuArea.removeFromTop(juce::jmin(22, menuArea.getHeight()));
    // The menu always takes the bottom 80 pixels of the window, or less if the window is shorter.
    menu.setBounds(menuArea.removeFromBottom(juce::jmin(80, menuArea.getHeight())));

    if (view == nullptr)
    {
        juce::Logger::writeToLog("UI Panel Component Blank");
        return;
    }

    // Bars start hidden and each view's flags turn them back on, so a view with header mode 0 and
    // neither bar fills the whole window.
    userButton.setVisible(false);
    if (logo != nullptr)
        logo->setVisible(false);
    menu.setVisible(false);

    auto viewArea = getLocalBounds();
    // Header modes 1 and 2 show the logo and reserve the top 70 pixels; any other mode leaves the
    // logo hidden.
    if (view->getHeaderMode() == 1 || view->getHeaderMode() == 2)
    {
        if (logo != nullptr)
            logo->setVisible(true);
        viewArea.removeFromTop(juce::jmin(h, 70));
    }
    if (view->showsUserButton())
        userButton.setVisible(true);
    if (view->showsMenuBar())
    {
        menu.setVisible(true);
        viewArea.removeFromBottom(juce::jmin(80, viewArea.getHeight()));
    }
    view->setBounds(viewArea);
    if (banner != nullptr)
        banner->setBounds(0, 0, w, juce::jmin(h, 70));
}

void QloMainUI::paint(juce::Graphics& g)
{
    g.setGradientFill(background);
    // Only the clip region is filled; the gradient is in window coordinates, so partial repaints
    // still match.
    g.fillRect(g.getClipBounds());

    const auto ringColour = palette[QloColour::backdropRings];
    g.setColour(ringColour.withAlpha(alphaByte(0.0375f)));
    g.fillEllipse(disc);
    // Ring alpha drops by 0.005 per ring, from 0.0375 for the first down to 0.0125 for the sixth,
    // each drawn with a 56-pixel stroke.
    float alpha = 0.0375f;
    for (const auto& ring : rings)
    {
        g.setColour(ringColour.withAlpha(alphaByte(alpha)));
        g.drawEllipse(ring, 56.0f);
        alpha -= 0.005f;
    }

    // The top band is painted under the children, so it shows behind the view.
    if (view != nullptr && view->getTopBandHeight() > 0)
    {
        g.setColour(palette[QloColour::topBand]);
        g.fillRect(0, 0, getWidth(), view->getTopBandHeight());
    }
}

void QloMainUI::paintOverChildren(juce::Graphics& g)
{
    // The environment label only shows over the recording and login views, drawn above the
    // children at 10% of the text colour's alpha.
    if (currentViewId != RecordingView && currentViewId != QloLoginView)
        return;
    const int environment = static_cast<int>(context->settings.getEnvironment());
    static const char* names[] = {"DEV", "STAGING", "BETA"};
    // Values 1 to 3 index names at value minus one; any other value draws nothing.
    if (environment < 1 || environment > 3)
        return;
    g.setColour(palette[QloColour::text].withAlpha(alphaByte(0.1f)));
    g.setFont(qlo::font(64.0f, false));
    g.drawText(names[environment - 1], environmentTextArea, juce::Justification::centred, true);
}
