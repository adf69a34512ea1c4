#pragma once
// The result lists: ResultsView (a list of ResultRowComponents with edge fades), its model
// ResultsLBM, the matches view with its mode buttons, and the paged favourites and drag-out
// history views. Message thread only.
#include "QloEmbeddedResources.h"
#include "QloImageButtons.h"
#include "QloImageComponentBase.h"
#include "QloTextWidgets.h"
#include "QloUiHost.h"
#include "QloUiPlayState.h"
#include "QloView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QloColourScheme;
struct QloViewContext;
class QloPageModel;
class ResultsView;
struct QloMatch;
struct QloMatchData;

/** One page of results as list rows; starts and stops previews and carries play states back. */
class ResultsLBM : public juce::ListBoxModel
{
public:
    ResultsLBM(QloViewContext& context, ResultsView& owner, std::shared_ptr<QloMatchData> page);

    int getNumRows() override;
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow(int row, bool selected, juce::Component* existing) override;

    /** Previews `row`, or stops any preview when `row` is not a row of the page. */
    void requestPlayback(int row, std::function<void(float)> progress);
    /** A report for `row` from the preview this model started. */
    void onPlayStateChanged(int row, qlo::UiPlayState state);

    /** The match at `row`, or null. */
    QloMatch* getMatch(int row) const;
    const std::shared_ptr<QloMatchData>& getPage() const noexcept { return page; }
    ResultsView& getOwner() const noexcept { return *owner; }

    int playingRow = -1;
    qlo::UiPlayState playingState = qlo::UiPlayState::stopped;
    /** Set by the view when it installs the model. */
    juce::uint64 generation = 0;

private:
    QloViewContext* context;
    ResultsView* owner;
    std::shared_ptr<QloMatchData> page;
};

class ResultsView : public qlo::View
{
public:
    ResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    ~ResultsView() override;

    void paint(juce::Graphics&) override {}
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    int getHeaderMode() const override { return 1; }
    bool showsMenuBar() const override { return true; }
    bool showsUserButton() const override { return true; }

    juce::ListBox& getListBox() noexcept { return listBox; }
    ResultsLBM* getModel() const noexcept { return model.get(); }
    QloColourScheme& getPalette() const noexcept { return *palette; }
    QloUiHost getHost() const noexcept { return host; }
    /** Raised every time a model is installed: reports meant for a replaced model are dropped. */
    juce::uint64 getModelGeneration() const noexcept { return modelGeneration; }
    juce::uint64 nextModelGeneration() noexcept { return ++modelGeneration; }
    /** The row component the list shows for `row`, or null. */
    class ResultRowComponent* getRowComponent(int row) const;

protected:
    /** Installs `next` (may be null); the previous model is destroyed after the list lets go. */
    void installModel(std::unique_ptr<ResultsLBM> next);
    void layoutFadesAndList(juce::Rectangle<int> area);

    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost host;
    juce::ListBox listBox;
    std::unique_ptr<ResultsLBM> model;
    juce::Rectangle<float> bottomFade, topFade;
    juce::ColourGradient bottomGradient, topGradient;

private:
    juce::uint64 modelGeneration = 0;
};

class QloMatchModeButton : public juce::Button
{
public:
    QloMatchModeButton(const juce::String& text, QloColourScheme& palette);
    void resized() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    QloColourScheme* palette;
    juce::String text;
    juce::Rectangle<float> underline;
};

class MatchesResultsView : public ResultsView, public juce::Button::Listener
{
public:
    MatchesResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    ~MatchesResultsView() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    int getTopBandHeight() const override { return 96; }
    void buttonClicked(juce::Button*) override;

    void setMatchMode(int mode);
    void showMatcherResults();
    QloMatchModeButton& getModeButton(int mode) noexcept
    {
        return *modeButtons[juce::jlimit(1, 3, mode) - 1];
    }

private:
    std::unique_ptr<QloMatchModeButton> modeButtons[3];
    juce::Rectangle<float> separatorLine;
};

class PaginatedFilterableResultsView : public ResultsView, public juce::Button::Listener, public juce::Timer
{
public:
    PaginatedFilterableResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    ~PaginatedFilterableResultsView() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    virtual void paintEmptyState(juce::Graphics&, bool filteredOut) = 0;
    virtual bool isPageLoading() = 0;
    virtual bool isPageLoaded() = 0;
    virtual int getPageSize() = 0;
    virtual bool getUseFilters() = 0;
    virtual void loadPage(int page) = 0;
    virtual std::shared_ptr<QloMatchData> getPage() = 0;
    virtual bool setUseFilters(bool use) = 0;

    void buttonClicked(juce::Button*) override;
    void timerCallback() override;

    void showLoadingState();
    void requestPage(int page);
    bool hasNextPage() const;
    void showLoadedPage();
    void drawEmptyMessage(juce::Graphics&, const juce::String& title, const juce::String& text,
                          QloImageComponentBase& picture);
    /** "1/2" and the like; empty while nothing is shown or in the empty state. */
    juce::String getPageText();

    QloImageButton& getLeftButton() noexcept { return leftButton; }
    QloImageButton& getRightButton() noexcept { return rightButton; }
    QloImageAndTextButton& getRefreshButton() noexcept { return refreshButton; }
    QloToggleAndTextButton& getFilterToggle() noexcept { return filterToggle; }
    QloLoadingSpinner& getSpinner() noexcept { return spinner; }
    bool isPageShown() const noexcept { return pageShown; }
    bool isFilteredOut() const noexcept { return filteredOut; }
    bool isEmptyStateShown() const noexcept { return pageShown && emptyShown; }
    int getCurrentPage() const noexcept { return currentPage; }
    int getTotalItems() const noexcept { return totalItems; }

protected:
    QloImageButton leftButton, rightButton;
    QloImageAndTextButton refreshButton;
    QloToggleAndTextButton filterToggle;
    QloLoadingSpinner spinner;
    juce::Rectangle<float> pageTextArea, pictureArea, titleArea, textArea, separatorLine;
    bool pageShown = false;
    bool filteredOut = false;
    // The shown page reported a total below 1: the empty state instead of the list.
    bool emptyShown = false;
    bool firstTickDone = false;
    int currentPage = 1;
    int totalItems = -1;
    int rowsOnPage = 0;
};

/** A paged list over one of the page models; the favourites and the drag-out history differ
    only in their model, how a load starts and what their empty state says. */
class PageModelResultsView : public PaginatedFilterableResultsView
{
public:
    struct EmptyState
    {
        juce::String title, text;
        qlo::EmbeddedImage picture;
    };

    PageModelResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host,
                         QloPageModel& model, EmptyState empty);
    void paintEmptyState(juce::Graphics&, bool filteredOut) override;
    bool isPageLoading() override;
    bool isPageLoaded() override;
    int getPageSize() override;
    bool getUseFilters() override;
    std::shared_ptr<QloMatchData> getPage() override;
    bool setUseFilters(bool use) override;

private:
    QloPageModel& model;
    const EmptyState empty;
    QloImageComponentBase filteredPicture, emptyPicture;
};

class FavouritesResultsView : public PageModelResultsView
{
public:
    FavouritesResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    void loadPage(int page) override;
};

class DragOutResultsView : public PageModelResultsView
{
public:
    DragOutResultsView(QloViewContext& context, QloColourScheme& palette, QloUiHost host);
    void loadPage(int page) override;
};

/** The factory the editor hands to the main window for views 3 to 6. */
class QloResultViews : public QloResultViewFactory
{
public:
    std::unique_ptr<qlo::View> createView(QloMainUIInterface::ViewId viewId, QloViewContext& context,
                                          QloColourScheme& palette, QloUiHost host) override;
};
