/*
 * Holds the list views that show pages of matches. ResultsLBM is the list-box model over one
 * shared page: it creates and recycles ResultRowComponent rows and tracks which row is playing,
 * routing the core's play-state reports back through the view. ResultsView owns the list box and
 * swaps models with installModel, stamping each model with a generation number so that late
 * reports for a replaced model are dropped. MatchesResultsView shows the matcher's page under
 * three mode buttons, while the paginated views poll a page model on a timer and switch between a
 * spinner, the list and an empty state.
 */
#include "ResultsViews.h"

#include "FilterView.h"
#include "QloColourScheme.h"
#include "QloEmbeddedResources.h"
#include "QloMatchData.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"
#include "ResultRowComponent.h"

namespace
{
// Tints the scrollbar thumb and stores a spacing value of 3 in the bar's properties.
void setUpScrollbar(juce::ScrollBar& bar, QloColourScheme& palette)
{
    bar.setColour(juce::ScrollBar::thumbColourId, palette[QloColour::scrollThumb]);
    bar.getProperties().set("spacing", 3);
}

// A vertical black fade from the given alpha to transparent, starting at the top or the bottom
// edge of the area; the 51 of 255 used below is 20 % black.
juce::ColourGradient fadeGradient(juce::Rectangle<float> area, bool fromTop, int alpha)
{
    const auto dark = juce::Colours::black.withAlpha(static_cast<juce::uint8>(alpha));
    const auto clear = juce::Colours::black.withAlpha(static_cast<juce::uint8>(0));
    if (fromTop)
        return juce::ColourGradient(dark, area.getX(), area.getY(), clear, area.getX(), area.getBottom(),
                                    false);
    return juce::ColourGradient(dark, area.getX(), area.getBottom(), clear, area.getX(), area.getY(), false);
}
} // namespace

//==============================================================================
ResultsLBM::ResultsLBM(QloViewContext& ctx, ResultsView& ownerView, std::shared_ptr<QloMatchData> pageData)
    : context(&ctx), owner(&ownerView), page(std::move(pageData))
{
}

// A model without a page has no rows.
int ResultsLBM::getNumRows()
{
    return page == nullptr ? 0 : static_cast<int>(page->matches.size());
}

// Returns null for a missing page or an out-of-range row; the page keeps ownership of the match.
QloMatch* ResultsLBM::getMatch(int row) const
{
    if (page == nullptr || row < 0 || row >= static_cast<int>(page->matches.size()))
        return nullptr;
    return page->matches[static_cast<size_t>(row)].get();
}

// Reuses the existing component only if it is a ResultRowComponent made for this model, and
// deletes anything else, since the list hands it over here. A row with no match gets no component.
// The state is the stored one for the playing row and stopped for every other row. Example: with
// playingRow 3 in loading, row 3 is rebuilt as loading and row 4 as stopped.
juce::Component* ResultsLBM::refreshComponentForRow(int row, bool, juce::Component* existing)
{
    auto* match = getMatch(row);
    auto* rowComponent = dynamic_cast<ResultRowComponent*>(existing);
    if (existing != nullptr && (rowComponent == nullptr || rowComponent->getModel() != this))
    {
        delete existing;
        existing = nullptr;
        rowComponent = nullptr;
    }
    if (match == nullptr)
    {
        delete rowComponent;
        return nullptr;
    }
    const auto state = row == playingRow ? playingState : qlo::UiPlayState::stopped;
    if (rowComponent != nullptr)
    {
        rowComponent->setMatch(match, row, state);
        return rowComponent;
    }
    return new ResultRowComponent(*context, owner->getHost(), *this, owner->getPalette(), match, row, state);
}

// Makes this row the playing row in the loading state and asks the core to play its match; a row
// with no match stops playback instead. The state callback captures the view and this model's
// generation, not the model itself.
void ResultsLBM::requestPlayback(int row, std::function<void(float)> progress)
{
    auto& core = owner->getHost().core;
    auto* match = getMatch(row);
    if (match == nullptr)
    {
        core.stopPlayback();
        playingRow = -1;
        return;
    }
    playingRow = row;
    playingState = qlo::UiPlayState::loading;

    juce::Component::SafePointer<ResultsView> view(owner);
    const auto gen = generation;
    auto onState = [view, gen, row](qlo::UiPlayState state)
    {
        // The view is gone, or it has replaced this model since: nothing of it may be touched.
        if (view == nullptr || view->getModel() == nullptr || view->getModelGeneration() != gen)
            return;
        view->getModel()->onPlayStateChanged(row, state);
    };
    core.requestPlayback(*match, std::move(onState), std::move(progress));
}

// Stores a reported state only for the playing row, and a stopped report clears that row. The
// visible component for the row, if any, is updated on every report.
void ResultsLBM::onPlayStateChanged(int row, qlo::UiPlayState state)
{
    if (row == playingRow)
    {
        playingState = state;
        if (state == qlo::UiPlayState::stopped)
            playingRow = -1;
    }
    if (auto* rowComponent = owner->getRowComponent(row))
        rowComponent->setPlayState(state);
}

//==============================================================================
ResultsView::ResultsView(QloViewContext& ctx, QloColourScheme& schemePalette, QloUiHost uiHost)
    : context(&ctx), palette(&schemePalette), host(uiHost)
{
    // Rows are 131 px tall and the list draws no background of its own. Dragging scrolls only for
    // non-hover input, and the scrollbar is 13 px wide.
    listBox.setRowHeight(131);
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    auto& viewport = *listBox.getViewport();
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::nonHover);
    viewport.setSingleStepSizes(1, 20);
    viewport.setScrollBarThickness(13);
    setUpScrollbar(viewport.getVerticalScrollBar(), *palette);
    addAndMakeVisible(listBox);
}

ResultsView::~ResultsView()
{
    // The list is detached before the model is destroyed, so it never calls into a freed model.
    listBox.setModel(nullptr);
    model.reset();
}

// Null when the row has no component on screen or the component is not a row.
ResultRowComponent* ResultsView::getRowComponent(int row) const
{
    return dynamic_cast<ResultRowComponent*>(listBox.getComponentForRowNumber(row));
}

// The generation advances on every call, also for a null model, so play-state callbacks holding an
// older number stop forwarding. The old model is destroyed only after the list points at the new
// one.
void ResultsView::installModel(std::unique_ptr<ResultsLBM> next)
{
    if (next != nullptr)
        next->generation = nextModelGeneration();
    else
        nextModelGeneration();
    const bool changed = next.get() != model.get();
    if (next == nullptr && model != nullptr)
    {
        // A list without a model keeps the row components it has, and they point into the model
        // and its page: an empty model takes them back (destroying them) while both still exist.
        ResultsLBM empty(*context, *this, nullptr);
        listBox.setModel(&empty);
        // A hidden list may not re-read its rows until it is shown: showing it makes it do so.
        if (!listBox.isVisible())
        {
            listBox.setVisible(true);
            listBox.setVisible(false);
        }
    }
    // Once the list points at the new model, the old one is swapped into next and destroyed.
    listBox.setModel(next.get());
    std::swap(model, next);
    next.reset();
    // changed is false only when both old and new are null; then the rows are not re-read.
    if (changed)
    {
        listBox.updateContent();
        listBox.repaint();
    }
}

// Fades of up to 25 px at top and bottom, and the list inset 15 px on the left and 2 px on the
// right, all clamped so a small area gets zero sizes. Example: a 400 x 300 area gives a list 383
// px wide at x 15.
void ResultsView::layoutFadesAndList(juce::Rectangle<int> area)
{
    const int W = area.getWidth();
    const int H = area.getHeight();
    const int t = std::min(25, H);
    const int b = std::min(25, H - t);
    topFade = juce::Rectangle<int>(area.getX(), area.getY(), W, t).toFloat();
    bottomFade = juce::Rectangle<int>(area.getX(), area.getBottom() - b, W, b).toFloat();
    topGradient = fadeGradient(topFade, true, 51);
    bottomGradient = fadeGradient(bottomFade, false, 51);
    const int x = std::min(15, W);
    listBox.setBounds(area.getX() + x, area.getY(), W - x - std::min(2, W - x), H);
    // Replaces the constructor's step sizes of 1 and 20 with 20 horizontally and 15 vertically.
    listBox.getViewport()->setSingleStepSizes(20, 15);
}

void ResultsView::resized()
{
    layoutFadesAndList(getLocalBounds());
}

// The fades are drawn over the list, so rows darken toward its top and bottom edges.
void ResultsView::paintOverChildren(juce::Graphics& g)
{
    g.setGradientFill(topGradient);
    g.fillRect(topFade);
    g.setGradientFill(bottomGradient);
    g.fillRect(bottomFade);
}

//==============================================================================
QloMatchModeButton::QloMatchModeButton(const juce::String& label, QloColourScheme& schemePalette)
    : juce::Button(label + "-btn"), palette(&schemePalette), text(label)
{
    // Clicks do not toggle the button; its toggle state is set only by its owner from the filter
    // selection.
    setClickingTogglesState(false);
}

// A 1 px underline along the bottom, inset 3 px on each side; a zero-height button gets a
// zero-height line.
void QloMatchModeButton::resized()
{
    const float u = std::min(1.0f, static_cast<float>(getHeight()));
    underline = {3.0f, getHeight() - u, std::max(0.0f, getWidth() - 6.0f), u};
}

// The selected button is bold with the on colour and the underline; the others use the hover or
// the plain colour.
void QloMatchModeButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const bool on = getToggleState();
    g.setFont(qlo::font(18.0f, on).withExtraKerningFactor(0.05f));
    g.setColour(
        (*palette)[on ? QloColour::matchModeTextOn
                      : (highlighted ? QloColour::matchModeTextHighlighted : QloColour::matchModeText)]);
    g.drawText(text, getLocalBounds(), juce::Justification::centredTop, true);
    if (on)
    {
        g.setColour((*palette)[QloColour::matchModeUnderline]);
        g.fillRect(underline);
    }
}

//==============================================================================
MatchesResultsView::MatchesResultsView(QloViewContext& ctx, QloColourScheme& schemePalette, QloUiHost uiHost)
    : ResultsView(ctx, schemePalette, uiHost)
{
    // Button i stands for match mode i + 1, so modes 1 to 3 map to indices 0 to 2.
    const char* names[] = {"HARMONY", "RHYTHM", "DRUMS"};
    for (int i = 0; i < 3; ++i)
    {
        modeButtons[i] = std::make_unique<QloMatchModeButton>(names[i], *palette);
        addAndMakeVisible(*modeButtons[i]);
        modeButtons[i]->addListener(this);
    }
    // Only a mode from 1 to 3 marks a button; any other value leaves all three off.
    const auto selection = context->filterState.getSelection();
    if (selection.matchMode >= 1 && selection.matchMode <= 3)
        modeButtons[selection.matchMode - 1]->setToggleState(true, juce::dontSendNotification);
    showMatcherResults();
}

MatchesResultsView::~MatchesResultsView()
{
    for (auto& button : modeButtons)
        button->removeListener(this);
}

// Any matcher state other than resultsReady installs no model, which also takes back rows left by
// an earlier page.
void MatchesResultsView::showMatcherResults()
{
    if (host.core.getMatcherState() == QloMatcherState::resultsReady)
        installModel(std::make_unique<ResultsLBM>(*context, *this, host.core.getMatcherPage()));
    else
        installModel(nullptr);
}

// Only the three mode buttons are handled; each switches to its own mode.
void MatchesResultsView::buttonClicked(juce::Button* button)
{
    for (int i = 0; i < 3; ++i)
        if (button == modeButtons[i].get())
            setMatchMode(i + 1);
}

// Choosing the current mode does nothing. Otherwise playback stops, the new mode is written to the
// filter selection, the core resends with the current filters and the recording view is shown.
void MatchesResultsView::setMatchMode(int mode)
{
    auto selection = context->filterState.getSelection();
    if (selection.matchMode == mode)
        return;
    host.core.stopPlayback();
    // Only the mode changes; the tags stay as copied (a concurrent writer is not expected).
    selection.matchMode = mode;
    context->filterState.setSelection(selection);
    host.core.resendWithCurrentFilters();
    context->uiAccess.showView(QloMainUIInterface::RecordingView, true);
}

// A 26 px bar on top holds the mode buttons with a 1 px separator as its last row, and the list
// fills the rest after a 1 px gap. Example: width 400 gives x = 15, a = 383 and buttons 127, 128
// and 127 px wide.
void MatchesResultsView::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int m = std::min(26, H);
    const int r = H - m;
    separatorLine = juce::Rectangle<int>(0, m - std::min(1, m), W, std::min(1, m)).toFloat();
    const int x = std::min(15, W);
    const int a = W - x - std::min(2, W - x);
    const int w1 = std::min(127, a);
    const int w2 = std::min(128, a - w1);
    modeButtons[0]->setBounds(x, 0, w1, m);
    modeButtons[1]->setBounds(x + w1, 0, w2, m);
    modeButtons[2]->setBounds(x + w1 + w2, 0, std::min(127, a - w1 - w2), m);

    // The same fades as in layoutFadesAndList, but over the space below the bar.
    const int t = std::min(25, r);
    const int b = std::min(25, r - t);
    topFade = juce::Rectangle<int>(0, m, W, t).toFloat();
    bottomFade = juce::Rectangle<int>(0, H - b, W, b).toFloat();
    topGradient = fadeGradient(topFade, true, 51);
    bottomGradient = fadeGradient(bottomFade, false, 51);
    listBox.setBounds(x, m + std::min(1, r), a, r - std::min(1, r));
    listBox.getViewport()->setSingleStepSizes(20, 15);
}

void MatchesResultsView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::barSeparator]);
    g.fillRect(separatorLine);
}

//==============================================================================
PaginatedFilterableResultsView::PaginatedFilterableResultsView(QloViewContext& ctx,
                                                               QloColourScheme& schemePalette,
                                                               QloUiHost uiHost)
    : ResultsView(ctx, schemePalette, uiHost),
      leftButton("Page Forward", schemePalette, true, 6.0f, qlo::getSvgText(qlo::EmbeddedImage::pageLeft)),
      rightButton("Page Back", schemePalette, true, 6.0f, qlo::getSvgText(qlo::EmbeddedImage::pageRight)),
      refreshButton("btnRefresh", schemePalette, "REFRESH", qlo::font(15.0f, true)),
      filterToggle(schemePalette, "APPLY FILTERS", qlo::font(15.0f, true)), spinner(schemePalette)
{
    // The left arrow goes back a page and the right one forward: their tooltips say so.
    leftButton.setTooltip("Previous page");
    rightButton.setTooltip("Next page");
    for (juce::Button* button :
         {static_cast<juce::Button*>(&leftButton), static_cast<juce::Button*>(&rightButton),
          static_cast<juce::Button*>(&refreshButton), static_cast<juce::Button*>(&filterToggle)})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    addAndMakeVisible(spinner);
    // The view starts on the spinner. The first tick, 100 ms later, syncs the filter toggle and
    // loads the current page; polling then continues at 500 ms until the page is no longer
    // loading.
    showLoadingState();
    startTimer(100);
}

PaginatedFilterableResultsView::~PaginatedFilterableResultsView()
{
    // Stops polling, then detaches from every button it listens to.
    stopTimer();
    spinner.setVisible(false);
    for (juce::Button* button :
         {static_cast<juce::Button*>(&leftButton), static_cast<juce::Button*>(&rightButton),
          static_cast<juce::Button*>(&refreshButton), static_cast<juce::Button*>(&filterToggle)})
        button->removeListener(this);
}

// Hides every control and the list, shows the spinner and clears both display flags, so paint
// draws only the separator.
void PaginatedFilterableResultsView::showLoadingState()
{
    pageShown = false;
    emptyShown = false;
    leftButton.setVisible(false);
    rightButton.setVisible(false);
    refreshButton.setVisible(false);
    filterToggle.setVisible(false);
    listBox.setVisible(false);
    spinner.setVisible(true);
    repaint();
}

// Asks the subclass to load the page, then polls at 500 ms until loading has finished.
void PaginatedFilterableResultsView::requestPage(int page)
{
    loadPage(page);
    showLoadingState();
    startTimer(500);
}

// A next page exists only if this page is full and the rows up to this page are fewer than the
// total. Example: size 20 on page 2 with 20 rows and total 45 gives 40 < 45, so yes; with total 40
// the answer is no.
bool PaginatedFilterableResultsView::hasNextPage() const
{
    // getPageSize is not const, hence the cast.
    auto* self = const_cast<PaginatedFilterableResultsView*>(this);
    const int size = self->getPageSize();
    return rowsOnPage == size && static_cast<juce::int64>(size) * currentPage < totalItems;
}

void PaginatedFilterableResultsView::timerCallback()
{
    // The first tick does the initial load; each later tick checks whether loading has finished.
    if (!firstTickDone)
    {
        filterToggle.setToggleState(getUseFilters(), juce::dontSendNotification);
        loadPage(currentPage);
        showLoadingState();
        startTimer(500);
        firstTickDone = true;
        return;
    }
    if (!isPageLoading())
        showLoadedPage();
}

// Shows the controls and the list, then decides between the list and the empty state; polling
// stops only at the end.
void PaginatedFilterableResultsView::showLoadedPage()
{
    auto page = getPage();
    pageShown = true;
    leftButton.setVisible(true);
    refreshButton.setVisible(true);
    filterToggle.setVisible(true);
    rightButton.setVisible(true);
    listBox.setVisible(true);
    spinner.setVisible(false);
    repaint();

    // Without a page, any installed model is removed and the timer keeps running, so the next tick
    // tries again.
    if (page == nullptr)
    {
        if (model != nullptr)
            installModel(nullptr);
        // Painted by the last total shown: an empty page stays the empty state, not "1/1".
        emptyShown = totalItems == 0;
        resized();
        return;
    }
    // rowsOnPage and the total feed hasNextPage and the page count.
    totalItems = page->total;
    rowsOnPage = static_cast<int>(page->matches.size());
    filteredOut = false;
    emptyShown = totalItems < 1;

    // A total below 1 (0, or a page without a total) shows the empty state, not an empty list.
    if (emptyShown)
    {
        leftButton.setVisible(false);
        refreshButton.setVisible(true);
        // The filtered-out variant, with its own message and the filter toggle, needs filters in
        // use and at least one selected tag.
        if (getUseFilters() && context->filterState.hasSelectedTag())
        {
            filteredOut = true;
            filterToggle.setVisible(true);
        }
        else
        {
            filterToggle.setVisible(false);
        }
        rightButton.setVisible(false);
        spinner.setVisible(false);
        listBox.setVisible(false);
        if (model != nullptr)
            installModel(nullptr);
        resized();
        repaint();
    }
    else
    {
        // The new model shares the page with the page model. The back arrow is disabled on page 1,
        // and the forward arrow when hasNextPage is false.
        installModel(std::make_unique<ResultsLBM>(*context, *this, page));
        leftButton.setEnabled(currentPage != 1);
        rightButton.setEnabled(hasNextPage());
        resized();
    }
    stopTimer();
}

// The arrows act only on a loaded page and within range; refresh reloads the current page at any
// time.
void PaginatedFilterableResultsView::buttonClicked(juce::Button* button)
{
    if (button == &leftButton)
    {
        if (isPageLoaded() && currentPage != 1)
        {
            // max keeps currentPage at 1 or above.
            currentPage = std::max(1, currentPage - 1);
            requestPage(currentPage);
        }
    }
    else if (button == &rightButton)
    {
        if (isPageLoaded() && hasNextPage())
        {
            ++currentPage;
            requestPage(currentPage);
        }
    }
    else if (button == &refreshButton)
    {
        requestPage(currentPage);
    }
    else if (button == &filterToggle)
    {
        // setUseFilters returns true only when the setting changed; the page is reloaded only
        // then, and only when a tag is selected.
        if (setUseFilters(filterToggle.getToggleState()) && context->filterState.hasSelectedTag())
            requestPage(currentPage);
    }
}

// Empty until a non-empty page is shown. The page count is the total divided by the page size,
// rounded up: total 45 with size 20 gives 44 / 20 + 1 = 3, and total 40 gives 2. The max guards
// against a page size of 0.
juce::String PaginatedFilterableResultsView::getPageText()
{
    if (!pageShown || emptyShown)
        return {};
    const int pages = (totalItems - 1) / std::max(1, getPageSize()) + 1;
    return juce::String(currentPage) + "/" + juce::String(pages);
}

// Lays out a centred 250 px spinner, a top bar with the page controls on the right and refresh and
// filter on the left, the empty-state block in a centred 350 x 150 area, and the list below a
// separator.
void PaginatedFilterableResultsView::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    spinner.setBounds((W - 250) / 2, (H - 250) / 2, 250, 250);

    // The bar starts 4 px down and is 22 px tall. The page group is 82 px wide at the right, with
    // 15 px margins on each side of the view: 22 px arrows at both ends and the page text between
    // them, 4 px from each. Example: width 400 gives rw = 370 and px = 303, with the right arrow
    // at 363 and the text at 329, 30 px wide.
    const int t = std::min(4, H);
    const int h = std::max(0, std::min(22, H - t));
    const int rw = std::max(0, W - 30);
    const int p = std::min(82, rw);
    const int px = 15 + rw - p;
    const int q = std::min(22, p);
    const int l = std::min(22, p - q);
    rightButton.setBounds(px + p - q, t, q, h);
    leftButton.setBounds(px, t, l, h);
    pageTextArea = juce::Rectangle<int>(px + l + 4, t, std::max(0, p - q - l - 8), h).toFloat();

    // The space left of the page group, less 8 px and a 10 px left margin, holds refresh (up to
    // 100 px), a 6 px gap and the filter toggle (up to 140 px). Example: width 400 leaves 270, so
    // refresh is at x 25 and the toggle at x 131.
    int left = rw - p;
    left -= std::min(8, left);
    const int e = std::min(10, left);
    left -= e;
    const int f = std::min(100, left);
    const int rest = left - f;
    const int g = std::min(6, rest);

    const int cx = (W - 350) / 2;
    const int cy = (H - 150) / 2;
    pictureArea = juce::Rectangle<int>(cx + 147, cy - 7, 55, 55).toFloat();
    titleArea = juce::Rectangle<int>(cx, cy + 52, 350, 18).toFloat();
    textArea = juce::Rectangle<int>(cx, cy + 84, 350, 16).toFloat();
    // In the empty state the buttons move into the centred block: refresh and the filter toggle
    // side by side when filtered out, otherwise refresh alone and centred.
    if (pageShown && emptyShown)
    {
        if (filteredOut)
        {
            refreshButton.setBounds(cx + 50, cy + 128, 100, 22);
            filterToggle.setBounds(cx + 160, cy + 128, 140, 22);
        }
        else
        {
            refreshButton.setBounds(cx + 125, cy + 128, 100, 22);
        }
    }
    else
    {
        refreshButton.setBounds(15 + e, t, f, h);
        filterToggle.setBounds(15 + e + f + g, t, std::min(140, rest - g), h);
    }

    // Below the bar come a gap of up to 7 px, a 1 px separator, then the fades and the list in
    // what is left. With the 4 + 22 px bar the separator is at y 33 and the list starts at y 34.
    int remaining = H - t - h;
    const int gap = std::min(7, remaining);
    remaining -= gap;
    const int s = t + h + gap;
    const int lineHeight = std::min(1, remaining);
    separatorLine = juce::Rectangle<int>(0, s, W, lineHeight).toFloat();
    remaining -= lineHeight;
    const juce::Rectangle<int> below(0, s + lineHeight, W, remaining);
    const int tf = std::min(25, remaining);
    const int bf = std::min(25, remaining - tf);
    topFade = juce::Rectangle<int>(0, below.getY(), W, tf).toFloat();
    bottomFade = juce::Rectangle<int>(0, below.getBottom() - bf, W, bf).toFloat();
    topGradient = fadeGradient(topFade, true, 51);
    bottomGradient = fadeGradient(bottomFade, false, 51);
    const int x = std::min(15, W);
    listBox.setBounds(x, s + 1, W - x - std::min(2, W - x), remaining);
    listBox.getViewport()->setSingleStepSizes(20, 15);
}

// The separator is always drawn; the page text or the empty state appears only after a page was
// shown.
void PaginatedFilterableResultsView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::barSeparator]);
    g.fillRect(separatorLine);
    if (!pageShown)
        return;
    if (emptyShown)
    {
        paintEmptyState(g, filteredOut);
        return;
    }
    g.setFont(qlo::font(15.0f, true));
    g.setColour((*palette)[QloColour::text]);
    g.drawText(getPageText(), pageTextArea, juce::Justification::centred, true);
}

// The picture is drawn at half opacity above the title and the text; a picture without a drawable
// is skipped.
void PaginatedFilterableResultsView::drawEmptyMessage(juce::Graphics& g, const juce::String& title,
                                                      const juce::String& text,
                                                      QloImageComponentBase& picture)
{
    if (auto* drawable = picture.getTintedDrawable())
        drawable->drawWithin(g, pictureArea, juce::RectanglePlacement::centred, 0.5f);
    g.setColour((*palette)[QloColour::heading]);
    g.setFont(qlo::font(29.0f, true));
    g.drawText(title, titleArea, juce::Justification::centred, true);
    g.setColour((*palette)[QloColour::secondaryText]);
    g.setFont(qlo::font(16.0f, false));
    g.drawText(text, textArea, juce::Justification::centred, true);
}

//==============================================================================
PageModelResultsView::PageModelResultsView(QloViewContext& ctx, QloColourScheme& schemePalette,
                                           QloUiHost uiHost, QloPageModel& pageModel, EmptyState emptyState)
    : PaginatedFilterableResultsView(ctx, schemePalette, uiHost), model(pageModel),
      empty(std::move(emptyState)),
      filteredPicture(schemePalette, qlo::getSvgText(qlo::EmbeddedImage::emptyFilteredOut)),
      emptyPicture(schemePalette, qlo::getSvgText(empty.picture))
{
}

// The filtered-out message is fixed, while the plain empty message comes from the EmptyState given
// at construction.
void PageModelResultsView::paintEmptyState(juce::Graphics& g, bool filtered)
{
    if (filtered)
        drawEmptyMessage(g, "All filtered out!",
                         "Your currently active filters do not match any tracks on this page",
                         filteredPicture);
    else
        drawEmptyMessage(g, empty.title, empty.text, emptyPicture);
}

// The paginated base asks these questions, and each one reads the page model given at
// construction.
bool PageModelResultsView::isPageLoading()
{
    return model.getState() == QloPageModel::loading;
}
bool PageModelResultsView::isPageLoaded()
{
    return model.getState() == QloPageModel::loaded;
}
int PageModelResultsView::getPageSize()
{
    return model.getPageSize();
}
bool PageModelResultsView::getUseFilters()
{
    return model.getUseFilters();
}
std::shared_ptr<QloMatchData> PageModelResultsView::getPage()
{
    return model.getPage();
}

// Returns whether the setting changed, which buttonClicked uses to decide on a reload.
bool PageModelResultsView::setUseFilters(bool use)
{
    if (use == model.getUseFilters())
        return false;
    model.setUseFilters(use);
    return true;
}

// Shows pages of ctx.favourites, with its own empty-state texts and picture.
FavouritesResultsView::FavouritesResultsView(QloViewContext& ctx, QloColourScheme& schemePalette,
                                             QloUiHost uiHost)
    : PageModelResultsView(ctx, schemePalette, uiHost, ctx.favourites,
                           {"No favourites added", "Add favourites from the matches page or from the website",
                            qlo::EmbeddedImage::emptyFavourites})
{
}

// Starts loading through the favourites model; the base then polls isPageLoading to see it finish.
void FavouritesResultsView::loadPage(int page)
{
    context->favourites.LoadPage(page);
}

DragOutResultsView::DragOutResultsView(QloViewContext& ctx, QloColourScheme& schemePalette, QloUiHost uiHost)
    : PageModelResultsView(ctx, schemePalette, uiHost, ctx.dragHistory,
                           {"No drag history to show",
                            "This shows items you have dragged to your DAW from Matches or Favourites",
                            qlo::EmbeddedImage::emptyDragHistory})
{
}

// The second argument is passed empty.
void DragOutResultsView::loadPage(int page)
{
    context->dragHistory.LoadPage(page, {});
}

//==============================================================================
std::unique_ptr<qlo::View> QloResultViews::createView(QloMainUIInterface::ViewId viewId,
                                                      QloViewContext& context, QloColourScheme& palette,
                                                      QloUiHost host)
{
    // Unknown view ids give null.
    switch (viewId)
    {
        case QloMainUIInterface::MatchesResultsView:
            return std::make_unique<MatchesResultsView>(context, palette, host);
        case QloMainUIInterface::FilterView:
            return std::make_unique<FilterView>(context, palette, host);
        case QloMainUIInterface::FavouritesResultsView:
            return std::make_unique<FavouritesResultsView>(context, palette, host);
        case QloMainUIInterface::DragOutResultsView:
            return std::make_unique<DragOutResultsView>(context, palette, host);
        default:
            return nullptr;
    }
}
