/*
 * Coordinates the filter panel's pieces: FilterView owns the applied and working selections, a
 * viewport showing a FilterViewportContent, and the Reset All, Apply and back buttons. The content
 * holds three match-mode choice buttons and one FilterSection per category; each section holds an
 * open/close toggle and one FilterTagButton per tag. The relayout and selectionChanged callbacks
 * are handed down from the content to every section, so a section can ask for a new layout or
 * report an edit without knowing its parents.
 */
#pragma once
// The filter panel (view 4): the match mode and the tags per section, edited on a working copy
// and written to QloFilterState only by "Apply Filter" or "Reset All". Message thread only.
#include "FilterSelection.h"
#include "QloTextWidgets.h"
#include "QloUiHost.h"
#include "QloView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class QloColourScheme;
struct QloViewContext;

// A single tag's button; getTag lets the section that listens to it map a click back to the tag it
// stands for.
class FilterTagButton : public juce::Button
{
public:
    FilterTagButton(QloColourScheme& palette, const juce::String& tag);
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;
    const juce::String& getTag() const noexcept { return tag; }

private:
    // Stored as a pointer from the constructor's reference, so the palette must outlive the
    // button; the same holds for every palette pointer below.
    QloColourScheme* palette;
    juce::String tag;
    juce::Path outline;
};

class FilterSectionOpenClose : public juce::Button
{
public:
    FilterSectionOpenClose();
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    std::unique_ptr<juce::Drawable> up, down;
};

// Listens to its own open/close and tag buttons and edits the string array it was given, which it
// does not own and which must outlive the section.
class FilterSection : public juce::Component, public juce::Button::Listener
{
public:
    FilterSection(QloColourScheme& palette, const juce::String& displayName, const juce::StringArray& values,
                  juce::StringArray* tags, std::function<void()> relayout,
                  std::function<void()> selectionChanged);
    ~FilterSection() override;

    void buttonClicked(juce::Button*) override;
    void addTagButton(const juce::String& tag);
    int getSectionHeight() const;
    bool isOpen() const noexcept { return open; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    FilterSectionOpenClose& getOpenClose() noexcept { return openClose; }
    FilterTagButton* getTagButton(const juce::String& tag) const;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::String displayName;
    juce::StringArray* tags;
    std::function<void()> relayout, selectionChanged;
    // Sections start open.
    bool open = true;
    FilterSectionOpenClose openClose;
    // Owned here; getTagButton finds one by its tag.
    std::vector<std::unique_ptr<FilterTagButton>> tagButtons;
    juce::Rectangle<float> titleArea, countArea, separatorArea;
};

// Shares the working selection through a pointer it does not own, keeps its own copy of the
// criteria, and listens to the mode buttons.
class FilterViewportContent : public juce::Component, public juce::Button::Listener
{
public:
    FilterViewportContent(FilterSelection* working, FilterCriteria criteria, std::function<void()> relayout,
                          std::function<void()> selectionChanged, QloColourScheme& palette);
    ~FilterViewportContent() override;

    void buttonClicked(juce::Button*) override;
    void setMode(int mode);
    void refreshModeButtons();
    int getContentHeight() const;

    // Modes are numbered from 1 and clamped before use: mode 2 gives modeButtons[1], while mode 0
    // gives modeButtons[0] and mode 5 gives modeButtons[2].
    QloChoiceButton& getModeButton(int mode) noexcept { return *modeButtons[juce::jlimit(1, 3, mode) - 1]; }
    const std::vector<std::unique_ptr<FilterSection>>& getSections() const noexcept { return sections; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    QloColourScheme* palette;
    FilterSelection* working;
    FilterCriteria criteria;
    std::function<void()> relayout, selectionChanged;
    // Indexed by mode minus one.
    std::unique_ptr<QloChoiceButton> modeButtons[3];
    std::vector<std::unique_ptr<FilterSection>> sections;
    juce::Rectangle<float> titleArea;
};

// The pill shape shared by Apply Filter and Reset All; each subclass constructor fixes the name,
// text and apply flag.
class FilterPillButton : public juce::Button
{
public:
    FilterPillButton(const juce::String& name, const juce::String& text, QloColourScheme& palette,
                     bool apply);
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    QloColourScheme* palette;
    juce::String text;
    bool apply;
    juce::Path outline;
};

/** "Apply Filter": enabled only while the working selection differs from the applied one. */
class FilterApplyButton : public FilterPillButton
{
public:
    explicit FilterApplyButton(QloColourScheme& palette);
};

class FilterResetAllButton : public FilterPillButton
{
public:
    explicit FilterResetAllButton(QloColourScheme& palette);
};

class FilterBackButton : public juce::Button
{
public:
    explicit FilterBackButton(QloColourScheme& palette);
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    std::unique_ptr<juce::Drawable> arrow;
};

// Uses header mode 0 and hides both the menu bar and the user button.
class FilterView : public qlo::View, public juce::Button::Listener
{
public:
    FilterView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    ~FilterView() override;

    int getHeaderMode() const override { return 0; }
    bool showsMenuBar() const override { return false; }
    bool showsUserButton() const override { return false; }

    void buttonClicked(juce::Button*) override;
    void setSelection(FilterSelection selection, FilterCriteria criteria);
    void applyAndLeave();

    const FilterSelection& getWorkingSelection() const noexcept { return workingSelection; }
    const FilterSelection& getAppliedSelection() const noexcept { return appliedSelection; }
    FilterViewportContent& getContent() noexcept { return *content; }
    FilterApplyButton& getApplyButton() noexcept { return applyButton; }
    FilterResetAllButton& getResetAllButton() noexcept { return resetAllButton; }
    FilterBackButton& getBackButton() noexcept { return backButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;

private:
    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost host;
    // The Apply button's enabled state comes from comparing these two.
    FilterSelection appliedSelection, workingSelection;
    // Declared before the viewport, so the viewport is destroyed first and never outlives the
    // component it shows.
    std::unique_ptr<FilterViewportContent> content;
    juce::Viewport viewport;
    FilterResetAllButton resetAllButton;
    FilterApplyButton applyButton;
    FilterBackButton backButton;
    // Areas for paint and paintOverChildren; the fades and their gradients are drawn over the
    // scrolled content at its top and bottom edges.
    juce::Rectangle<float> titleArea, separator1, separator2, topFade, bottomFade;
    juce::ColourGradient topGradient, bottomGradient;
    // Set once Apply or Reset All has been handled: the view leaves with the posted switch, and a
    // second click meanwhile must not send the recording again.
    bool leaving = false;
};
