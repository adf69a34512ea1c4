/*
 * Builds the filter screen: a header with back and reset buttons, a scrolling list of collapsible
 * tag sections under a Harmony/Rhythm/Drums mode choice, and an Apply pill in the footer.
 * FilterView keeps two copies of the selection, the one last applied and a working one, which
 * FilterViewportContent and each FilterSection edit in place through pointers. Every edit calls
 * back up so Apply is enabled only while the two copies differ. Opening or closing a section calls
 * FilterView::resized, so heights are recomputed from the top down. Apply or Reset writes to the
 * shared filter state, may resend the recording, and switches view.
 */
#include "FilterView.h"

#include "QloColourScheme.h"
#include "QloEmbeddedResources.h"
#include "QloMainUIInterface.h"
#include "QloViewContext.h"
#include "QloUiHelpers.h"

namespace
{
// Used for both the viewport's scroll bar and the content width, which is reduced by this value
// plus 2 so tags are not drawn under the bar.
constexpr int scrollBarThickness = 13;
} // namespace

//==============================================================================
FilterTagButton::FilterTagButton(QloColourScheme& schemePalette, const juce::String& tagText)
    : juce::Button("btn-" + tagText), palette(&schemePalette), tag(tagText)
{
}

void FilterTagButton::resized()
{
    outline.clear();
    // Rebuilt on every resize because the path is in pixels; the half-pixel inset keeps the filled
    // shape inside the bounds.
    outline.addRoundedRectangle(0.5f, 0.5f, getWidth() - 1.0f, getHeight() - 1.0f, 3.5f);
}

void FilterTagButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The toggle state mirrors whether the tag is in the section's list, and it also selects the
    // bold font.
    const bool on = getToggleState();
    g.setColour((*palette)[on ? QloColour::pillFill : QloColour::pillFillOff]);
    g.fillPath(outline);
    g.setColour((*palette)[on ? QloColour::pillText : QloColour::pillTextOff]);
    g.setFont(qlo::font(16.0f, on));
    g.drawText(tag, getLocalBounds(), juce::Justification::centred, false);
}

FilterSectionOpenClose::FilterSectionOpenClose()
    : juce::Button("btn-section-open-close"),
      up(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::chevronUp))),
      down(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::chevronDown)))
{
}

void FilterSectionOpenClose::paintButton(juce::Graphics& g, bool, bool)
{
    // Shows the up chevron while the toggle is on, which FilterSection keeps equal to its open
    // flag; if the SVG failed to parse, nothing is drawn.
    if (auto* icon = (getToggleState() ? up : down).get())
        icon->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
FilterSection::FilterSection(QloColourScheme& schemePalette, const juce::String& name,
                             const juce::StringArray& values, juce::StringArray* tagList,
                             std::function<void()> relayoutFn, std::function<void()> selectionChangedFn)
    : palette(&schemePalette), displayName(name), tags(tagList), relayout(std::move(relayoutFn)),
      selectionChanged(std::move(selectionChangedFn))
{
    addAndMakeVisible(openClose);
    // Sections start with the toggle on, matching an open section; dontSendNotification keeps this
    // from reaching buttonClicked.
    openClose.setToggleState(true, juce::dontSendNotification);
    openClose.addListener(this);
    for (const auto& value : values)
        addTagButton(value);
}

FilterSection::~FilterSection()
{
    openClose.removeListener(this);
}

void FilterSection::addTagButton(const juce::String& tag)
{
    auto button = std::make_unique<FilterTagButton>(*palette, tag);
    // The initial state comes from the shared tag list, so tags already in the working selection
    // show as on.
    button->setToggleState(tags->contains(tag), juce::dontSendNotification);
    auto* raw = button.get();
    // The lambda captures the raw pointer; the button lives in tagButtons as long as this section
    // does. Each click toggles the tag's membership in the list and the button state together,
    // then reports the change so FilterView can re-evaluate Apply.
    raw->onClick = [this, raw]
    {
        const auto& text = raw->getTag();
        if (!tags->contains(text))
        {
            tags->add(text);
            raw->setToggleState(true, juce::dontSendNotification);
        }
        else
        {
            tags->removeString(text);
            raw->setToggleState(false, juce::dontSendNotification);
        }
        selectionChanged();
        repaint();
    };
    addAndMakeVisible(*raw);
    tagButtons.push_back(std::move(button));
}

FilterTagButton* FilterSection::getTagButton(const juce::String& tag) const
{
    for (auto& button : tagButtons)
        if (button->getTag() == tag)
            return button.get();
    return nullptr;
}

void FilterSection::buttonClicked(juce::Button* button)
{
    if (button != &openClose)
        return;
    // The chevron does not toggle itself on click, so the new state is worked out here: open
    // becomes the opposite of the current toggle, and the toggle is set to match. relayout then
    // runs FilterView::resized, which asks every section for its height again.
    open = !openClose.getToggleState();
    openClose.setToggleState(open, juce::dontSendNotification);
    relayout();
}

int FilterSection::getSectionHeight() const
{
    // A closed section shows only its title row. An open section grows by one 38-pixel row step
    // per full group of three tags: for 5 tags the height is 108 + 38 * 1 = 146.
    if (!open)
        return 57;
    return 108 + 38 * (static_cast<int>(tagButtons.size()) / 3);
}

void FilterSection::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    openClose.setBounds(0, 18, 11, 21);
    titleArea = juce::Rectangle<int>(21, 18, std::max(0, W - 56), 21).toFloat();
    countArea = juce::Rectangle<int>(W - 25, 18, 25, 21).toFloat();
    // When closed, tags are hidden rather than removed, and the separator sits on the bottom edge.
    if (!open)
    {
        for (auto& button : tagButtons)
            button->setVisible(false);
        separatorArea = juce::Rectangle<int>(0, H - 1, W, 1).toFloat();
        return;
    }
    // Tags flow in rows of three starting at y 56, each row 26 high with a 12-pixel gap. Width is
    // capped at 109, so the columns sit at x 0, 121 and 242.
    int y = 56;
    int lastBottom = y;
    const int width = std::min(109, W);
    for (size_t i = 0; i < tagButtons.size(); ++i)
    {
        const int column = static_cast<int>(i % 3);
        if (column == 0 && i > 0)
            y += 26 + 12;
        tagButtons[i]->setBounds(column * (width + 12), y, width, 26);
        tagButtons[i]->setVisible(true);
        lastBottom = y + 26;
    }
    // The separator is drawn only when at least 26 pixels remain below the last tag row; otherwise
    // the empty rectangle draws nothing. For 4 tags the height is 146 and the last row ends at
    // 120, which leaves exactly 26, so the separator is drawn.
    separatorArea =
        H - lastBottom >= 26 ? juce::Rectangle<int>(0, H - 1, W, 1).toFloat() : juce::Rectangle<float>();
}

void FilterSection::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::heading]);
    g.setFont(qlo::font(20.0f, true));
    g.drawText(displayName, titleArea, juce::Justification::centredLeft, true);
    g.setColour((*palette)[QloColour::secondaryText]);
    g.setFont(qlo::font(18.0f, true));
    // The number shown is how many tags are selected in the shared list, not how many tag buttons
    // exist.
    g.drawText(juce::String(tags->size()), countArea, juce::Justification::centredLeft, true);
    g.setColour((*palette)[QloColour::divider]);
    g.fillRect(separatorArea);
}

//==============================================================================
FilterViewportContent::FilterViewportContent(FilterSelection* workingSelection, FilterCriteria offered,
                                             std::function<void()> relayoutFn,
                                             std::function<void()> changedFn, QloColourScheme& schemePalette)
    : palette(&schemePalette), working(workingSelection), criteria(std::move(offered)),
      relayout(std::move(relayoutFn)), selectionChanged(std::move(changedFn))
{
    setName("filter-vp-content");
    // Index i stands for match mode i + 1, so Harmony is 1, Rhythm 2 and Drums 3.
    modeButtons[0] = std::make_unique<QloChoiceButton>("Harmony", true, false, *palette);
    modeButtons[1] = std::make_unique<QloChoiceButton>("Rhythm", false, false, *palette);
    modeButtons[2] = std::make_unique<QloChoiceButton>("Drums", false, true, *palette);
    for (auto& button : modeButtons)
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    // Creates one section for each working-selection entry whose name matches a criterion,
    // ignoring case, in criteria order. A criterion with no matching entry gets no section, and
    // the criterion named Style is titled Genre. Each section holds a pointer to that entry's
    // values, so those entries must stay in place while this content exists.
    for (const auto& criterion : criteria.criteria)
    {
        const auto display =
            criterion.name.equalsIgnoreCase("Style") ? juce::String("Genre") : criterion.name;
        for (auto& section : working->sections)
            if (section.name.equalsIgnoreCase(criterion.name))
            {
                sections.push_back(std::make_unique<FilterSection>(
                    *palette, display, criterion.values, &section.values, relayout, selectionChanged));
                addAndMakeVisible(*sections.back());
            }
    }
    // Sets the mode buttons from the working mode and also fires selectionChanged once, which lets
    // FilterView set Apply's enabled state during construction.
    refreshModeButtons();
}

FilterViewportContent::~FilterViewportContent()
{
    for (auto& button : modeButtons)
        button->removeListener(this);
}

void FilterViewportContent::buttonClicked(juce::Button* button)
{
    for (int i = 0; i < 3; ++i)
        if (button == modeButtons[i].get())
            setMode(i + 1);
}

void FilterViewportContent::setMode(int mode)
{
    // Clicking the mode that is already active changes nothing and fires no selectionChanged.
    if (working->matchMode == mode)
        return;
    working->matchMode = mode;
    refreshModeButtons();
}

void FilterViewportContent::refreshModeButtons()
{
    for (int i = 0; i < 3; ++i)
        modeButtons[i]->setToggleState(working->matchMode == i + 1, juce::dontSendNotification);
    selectionChanged();
}

int FilterViewportContent::getContentHeight() const
{
    // Reserves 62 pixels for the Category title and the mode row, then adds each section's current
    // height; FilterView uses the total as the content height, which is what the viewport scrolls.
    int height = 62;
    for (auto& section : sections)
        height += section->getSectionHeight();
    return height;
}

void FilterViewportContent::resized()
{
    const int W = getWidth();
    // A is the width left after a 31-pixel left margin and 17 pixels on the right. With W 400, A
    // is 352: Harmony spans 31 to 147, Drums 267 to 383, and Rhythm fills the 120 pixels between
    // them.
    const int A = std::max(0, W - 48);
    titleArea = juce::Rectangle<int>(31, 0, A, 21).toFloat();
    modeButtons[0]->setBounds(31, 31, std::min(116, A), 26);
    modeButtons[2]->setBounds(31 + A - std::min(116, A), 31, std::min(116, A), 26);
    modeButtons[1]->setBounds(31 + std::min(116, A), 31, std::max(0, A - 2 * std::min(116, A)), 26);
    // Sections stack directly below the mode row in creation order, each at its own current
    // height.
    int y = 62;
    for (auto& section : sections)
    {
        const int h = section->getSectionHeight();
        section->setBounds(31, y, A, h);
        y += h;
    }
}

void FilterViewportContent::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::heading]);
    g.setFont(qlo::font(21.0f, true));
    g.drawText("Category", titleArea, juce::Justification::centredLeft, true);
}

//==============================================================================
FilterPillButton::FilterPillButton(const juce::String& name, const juce::String& label,
                                   QloColourScheme& schemePalette, bool isApply)
    : juce::Button(name), palette(&schemePalette), text(label), apply(isApply)
{
}

void FilterPillButton::resized()
{
    outline.clear();
    // The outline is expanded by half a pixel and rounded by half the shorter side, so both ends
    // are full semicircles.
    const auto area = getLocalBounds().toFloat().expanded(0.5f);
    outline.addRoundedRectangle(area, std::min(area.getWidth(), area.getHeight()) / 2.0f);
}

void FilterPillButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The apply style follows the enabled state, which FilterView sets whenever the selections
    // differ; the reset style always uses the bubble colours.
    if (apply)
    {
        const bool enabled = !qlo::isDisabledHere(*this);
        g.setColour((*palette)[enabled ? QloColour::pillFill : QloColour::pillFillDisabled]);
        g.fillPath(outline);
        g.setColour((*palette)[enabled ? QloColour::pillText : QloColour::pillTextDisabled]);
        g.setFont(qlo::font(22.0f, enabled));
    }
    else
    {
        g.setColour((*palette)[QloColour::bubbleFill]);
        g.fillPath(outline);
        g.setColour((*palette)[QloColour::bubbleText]);
        g.setFont(qlo::font(15.0f, true));
    }
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}

FilterApplyButton::FilterApplyButton(QloColourScheme& schemePalette)
    : FilterPillButton("btn-filter-apply", "Apply Filter", schemePalette, true)
{
}

FilterResetAllButton::FilterResetAllButton(QloColourScheme& schemePalette)
    : FilterPillButton("btn-filter-reset-all", "Reset All", schemePalette, false)
{
}

FilterBackButton::FilterBackButton(QloColourScheme& schemePalette)
    : juce::Button("btn-filter-back"), arrow(qlo::parseSvg(qlo::getSvgText(qlo::EmbeddedImage::backArrow)))
{
    // The arrow is tinted once from the palette at construction; later scheme changes do not
    // retint it.
    if (arrow != nullptr)
        arrow->replaceColour(juce::Colours::white, schemePalette[QloColour::text]);
}

void FilterBackButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (arrow != nullptr)
        arrow->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
FilterView::FilterView(QloViewContext& ctx, QloColourScheme& schemePalette, QloUiHost uiHost)
    : context(&ctx), palette(&schemePalette), host(uiHost), resetAllButton(schemePalette),
      applyButton(schemePalette), backButton(schemePalette)
{
    setName("Filter View");
    viewport.setName("filter-viewport");
    // Both the applied copy and the working copy start from the shared filter state's selection.
    auto criteria = context->filterState.getCriteria();
    auto selection = context->filterState.getSelection();
    setSelection(std::move(selection), std::move(criteria));

    viewport.setSingleStepSizes(1, 50);
    viewport.setScrollBarThickness(scrollBarThickness);
    viewport.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId,
                                              (*palette)[QloColour::scrollThumb]);
    viewport.getVerticalScrollBar().getProperties().set("spacing", 3);

    addAndMakeVisible(viewport);
    for (juce::Button* button :
         {static_cast<juce::Button*>(&resetAllButton), static_cast<juce::Button*>(&applyButton),
          static_cast<juce::Button*>(&backButton)})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
}

FilterView::~FilterView()
{
    // Detaches the content first, so the viewport holds no pointer to it while members are
    // destroyed; the viewport was told it does not own the content.
    viewport.setViewedComponent(nullptr, false);
    for (juce::Button* button :
         {static_cast<juce::Button*>(&resetAllButton), static_cast<juce::Button*>(&applyButton),
          static_cast<juce::Button*>(&backButton)})
        button->removeListener(this);
}

void FilterView::setSelection(FilterSelection selection, FilterCriteria criteria)
{
    // appliedSelection is copied before selection is moved into workingSelection, so the two start
    // equal and Apply starts disabled.
    appliedSelection = selection;
    workingSelection = std::move(selection);
    // The new content edits workingSelection through a pointer. Its relayout callback reruns this
    // view's layout, and its change callback enables Apply exactly when the working copy differs
    // from the applied one.
    auto next = std::make_unique<FilterViewportContent>(
        &workingSelection, std::move(criteria), [this] { resized(); },
        [this] { applyButton.setEnabled(!(appliedSelection == workingSelection)); }, *palette);
    // The viewport is switched to the new content before content is reassigned, which destroys the
    // old one; the reverse order would leave the viewport pointing at a destroyed component.
    viewport.setViewedComponent(next.get(), false);
    content = std::move(next);
    content->setVisible(true);
    resized();
}

void FilterView::buttonClicked(juce::Button* button)
{
    // Reset stores the default selection and Apply stores the working one in the shared filter
    // state; both then leave through applyAndLeave.
    if (button == &resetAllButton || button == &applyButton)
    {
        // The switch is posted; a second click before it runs must not send again.
        if (leaving)
            return;
        leaving = true;
        context->filterState.setSelection(
            button == &resetAllButton ? context->filterState.makeDefaultSelection() : workingSelection);
        applyAndLeave();
    }
    else if (button == &backButton)
    {
        // Back discards the working edits: it leaves the shared filter state untouched and returns
        // to results if the matcher has them, otherwise to recording.
        context->uiAccess.showView(host.core.getMatcherState() == QloMatcherState::resultsReady
                                       ? QloMainUIInterface::MatchesResultsView
                                       : QloMainUIInterface::RecordingView,
                                   true);
    }
}

void FilterView::applyAndLeave()
{
    // A resend happens only when a recording file exists; without one, the new filters are just
    // stored.
    if (host.core.hasRecordingFile())
        host.core.resendWithCurrentFilters();
    auto* window = context->uiAccess.getMainUI();
    // Returns to favourites only when that was the previous view and favourites use filters; every
    // other case, including a missing main window, goes to the recording view.
    const bool toFavourites = window != nullptr &&
                              window->getPreviousViewId() == QloMainUIInterface::FavouritesResultsView &&
                              context->favourites.getUseFilters();
    context->uiAccess.showView(
        toFavourites ? QloMainUIInterface::FavouritesResultsView : QloMainUIInterface::RecordingView, true);
}

void FilterView::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // The header is 75 pixels and the footer up to 76, and both shrink when the view is short.
    // With H 600 the footer is 76, Apply sits at y 541, the lower separator at 523, and the
    // viewport gets 447 pixels starting at y 76.
    const int header = std::min(H, 75);
    titleArea = {0.0f, 25.0f, static_cast<float>(W), 28.0f};
    backButton.setBounds(28, 25, 29, 28);
    resetAllButton.setBounds(W - 112, 25, 82, 28);
    const int footer = std::max(0, std::min(H - header, 76));
    applyButton.setBounds((W - 197) / 2, H - footer + (footer - 42) / 2, 197, 42);
    separator1 = {0.0f, 75.0f, static_cast<float>(W), 1.0f};
    separator2 = {0.0f, static_cast<float>(H - footer - 1), static_cast<float>(W), 1.0f};
    const int C = std::max(0, H - 75 - footer - 2);
    viewport.setBounds(0, 76, std::max(0, W - 2), C);
    if (content != nullptr)
        content->setBounds(0, 76, std::max(0, viewport.getWidth() - (scrollBarThickness + 2)),
                           std::max(0, content->getContentHeight()));
    // The top fade covers 25 pixels below the upper separator, darkening to about 10% black at its
    // top edge. The bottom fade covers the last 25 pixels of the viewport, reaching 20% black at
    // its lower edge.
    topFade = juce::Rectangle<int>(0, 76, W, std::min(C, 25)).toFloat();
    bottomFade = juce::Rectangle<int>(0, 76 + C - 25, W, 25).toFloat();
    const auto clear = juce::Colours::black.withAlpha(static_cast<juce::uint8>(0));
    topGradient = juce::ColourGradient(juce::Colours::black.withAlpha(static_cast<juce::uint8>(26)), 0.0f,
                                       topFade.getY(), clear, 0.0f, topFade.getBottom(), false);
    bottomGradient = juce::ColourGradient(juce::Colours::black.withAlpha(static_cast<juce::uint8>(51)), 0.0f,
                                          bottomFade.getBottom(), clear, 0.0f, bottomFade.getY(), false);
}

void FilterView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::heading]);
    g.setFont(qlo::font(27.0f, true));
    g.drawText("Filter", titleArea, juce::Justification::centred, true);
    g.setColour((*palette)[QloColour::barSeparator]);
    g.fillRect(separator1);
    g.fillRect(separator2);
}

void FilterView::paintOverChildren(juce::Graphics& g)
{
    // Painted over the children, so the fades shade the scrolled content.
    g.setGradientFill(topGradient);
    g.fillRect(topFade);
    g.setGradientFill(bottomGradient);
    g.fillRect(bottomFade);
}
