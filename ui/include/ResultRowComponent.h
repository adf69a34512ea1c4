#pragma once
// One row of every result list: title, tempo-and-key and transposition labels, the waveform with
// the played part, a play button, the drag handle, buy, favourite and the transpose menu button.
// Built and recycled by ResultsLBM. It paints and forwards: what the user may do with the match
// is decided by its QloMatchActions. Message thread only.
#include "QloAsync.h"
#include "QloMatchActions.h"
#include "QloUiHost.h"
#include "QloUiPlayState.h"
#include "RateLimitedCallback.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QloColourScheme;
struct QloViewContext;
class ResultsLBM;
class ResultRowComponent;
class TransposePopupMenu;
struct QloMatch;

namespace qlo::rowlabels
{
/** "120 bpm" or "92.5 bpm - Am": the tempo in general notation, then the key text when any. */
juce::String tempoAndKey(double bpm, const juce::String& keyText);
/** "D / Bm" for key text "Am" moved by n semitones; empty for no key. */
juce::String keyPair(const juce::String& keyText, int n);
/** "off", "+3: D# / Cm", "-2 : A# / Gm", wrapped in "auto (...)" when automatic. */
juce::String transposition(const QloMatch& match);
} // namespace qlo::rowlabels

class QloPlayButton : public juce::Button, private juce::Timer
{
public:
    explicit QloPlayButton(QloColourScheme& palette);
    void setPlayState(qlo::UiPlayState state);
    qlo::UiPlayState getPlayState() const noexcept { return state; }
    bool isSpinning() const { return isTimerRunning(); }
    void resized() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    void timerCallback() override;
    void rebuildArc();

    QloColourScheme* palette;
    qlo::UiPlayState state = qlo::UiPlayState::stopped;
    juce::Rectangle<float> circle, outline, inner;
    juce::Path playIcon, spinnerArc, stopSquare;
    float angle = 0.0f;
};

class DragButton : public juce::Button
{
public:
    explicit DragButton(ResultRowComponent& row);
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paintButton(juce::Graphics&, bool, bool) override;
    bool isDragStarted() const noexcept { return dragStarted; }

private:
    ResultRowComponent* row;
    std::unique_ptr<juce::Drawable> grip;
    bool dragStarted = false;
};

class BuyButton : public juce::Button
{
public:
    explicit BuyButton(QloColourScheme& palette);
    void setLabel(const juce::String& newLabel) { label = newLabel; }
    const juce::String& getLabel() const noexcept { return label; }
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    QloColourScheme* palette;
    juce::Rectangle<float> textArea;
    juce::String label{"BUY"};
};

class FavoriteButton : public juce::Button
{
public:
    explicit FavoriteButton(QloColourScheme& palette);
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    std::unique_ptr<juce::Drawable> offIcon, onIcon;
    juce::Rectangle<float> iconArea, circleArea;
    QloColourScheme* palette;
};

class MatchRowPitchMenu : public juce::Button
{
public:
    explicit MatchRowPitchMenu(QloColourScheme& palette);
    void resized() override;
    void paintButton(juce::Graphics&, bool highlighted, bool) override;

private:
    juce::Path large, small;
    QloColourScheme* palette;
};

class ResultRowComponent : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    /** `match` may be null (paints "missing Match"); `model` is the list model that owns the
        play-state bookkeeping. */
    ResultRowComponent(QloViewContext& context, QloUiHost host, ResultsLBM& model, QloColourScheme& palette,
                       QloMatch* match, int row, qlo::UiPlayState state);
    ~ResultRowComponent() override;

    /** Rebinds a recycled row: cancels a drag preparation, refreshes from the match. */
    void setMatch(QloMatch* match, int row, qlo::UiPlayState state);
    void updateFromMatch(qlo::UiPlayState state);
    /** Sets the match's transposition (or back to the service's shift) through the actions and
        replays a running preview with it. */
    void setTransposeSemitones(double semitones, bool resetToShift);
    void setPlaybackProgress(float progress);
    void setPlayState(qlo::UiPlayState state);

    void beginDragOut();
    void dragFilesReady(const juce::String& path, bool ok);
    void cancelDragOut();

    ResultsLBM* getModel() const noexcept { return model; }
    QloMatchActions& getActions() noexcept { return actions; }
    QloMatch* getMatch() const noexcept { return match; }
    int getRowIndex() const noexcept { return rowIndex; }
    const juce::String& getTempoKeyLabel() const noexcept { return tempoKeyLabel; }
    const juce::String& getTranspositionLabel() const noexcept { return transpositionLabel; }
    QloPlayButton& getPlayButton() noexcept { return playButton; }
    DragButton& getDragButton() noexcept { return dragButton; }
    BuyButton& getBuyButton() noexcept { return buyButton; }
    FavoriteButton& getFavouriteButton() noexcept { return favouriteButton; }
    MatchRowPitchMenu& getPitchMenuButton() noexcept { return pitchMenuButton; }
    TransposePopupMenu* getTransposeMenu() const noexcept { return transposeMenu.get(); }
    void closeTransposeMenu();
    const QloAsyncTaskHandle& getDragTask() const noexcept { return dragTask; }
    bool hasWaveform() const noexcept { return waveform.isValid(); }
    juce::Rectangle<float> getWaveformArea() const noexcept { return waveformArea; }
    juce::Rectangle<float> getHoverLine() const noexcept { return hoverLine; }
    juce::Rectangle<float> getTranspositionArea() const noexcept { return transpositionArea; }

    /** Test seam: what starts the operating system's file drag (JUCE's external drag by default). */
    std::function<void(const juce::String& path)> externalDrag;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override {}

    /** The purchase of `loopId` ended (its notice and flags are already settled): the buy label
        follows when the row still shows that loop, else the list re-reads its rows. */
    void purchaseFinished(const juce::String& loopId, bool ok);

private:
    void timerCallback() override;
    void takeWaveform();
    void buyClicked();
    void favouriteClicked();
    void playClicked();

    QloViewContext* context;
    QloUiHost host;
    ResultsLBM* model;
    QloColourScheme* palette;
    QloMatch* match;
    QloMatchActions actions;
    juce::String tempoKeyLabel, transpositionLabel;
    QloPlayButton playButton;
    DragButton dragButton;
    BuyButton buyButton;
    FavoriteButton favouriteButton;
    MatchRowPitchMenu pitchMenuButton;
    std::unique_ptr<TransposePopupMenu> transposeMenu;
    juce::Image waveform;
    kvt::RateLimitedCallback repaintLimiter;
    float playbackProgress = 0.0f;
    juce::Font titleFont, labelFont;
    juce::Rectangle<float> separator, titleArea, tempoKeyArea, transpositionArea, waveformArea, rowBox,
        hoverLine;
    juce::Rectangle<int> overlayLine1, overlayLine2;
    int rowIndex = 0;
    QloAsyncTaskHandle dragTask;

    JUCE_DECLARE_NON_COPYABLE(ResultRowComponent)
};
