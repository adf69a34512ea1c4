// The result lists headless: row labels and buttons, play-state bookkeeping, the match mode
// buttons, the row actions with their account rules, and the transpose menu.
#include "ResultViewTestSupport.h"

using namespace tls::resultstest;
using qlo::UiPlayState;

// ---------------------------------------------------------------------------------------------
// Labels

TEST(RowLabels, TempoKeyAndTranspositionTexts)
{
    // An empty key leaves only the tempo text, without the " - " separator, and a fractional tempo
    // such as 92.5 keeps its decimal.
    EXPECT_EQ(qlo::rowlabels::tempoAndKey(120.0, ""), "120 bpm");
    EXPECT_EQ(qlo::rowlabels::tempoAndKey(92.5, "Am"), "92.5 bpm - Am");
    // Am raised by two semitones is Bm, and the pair puts the relative major first, giving "D /
    // Bm"; a key the labeller cannot read gives an empty string, not a partial pair.
    EXPECT_EQ(qlo::rowlabels::keyPair("Am", 2), "D / Bm");
    EXPECT_EQ(qlo::rowlabels::keyPair("nonsense", 2), "");

    // One transposition-label case: the match's key, its semitones, its shift, whether it is
    // marked transposed, and the exact label expected.
    struct Case
    {
        const char* key;
        double semitones, shift;
        bool transposed;
        const char* expected;
    };
    // Positive values are written "+3: " and negative ones "-2 : ". Zero semitones give "off", or
    // "auto (off)" when marked transposed. 2.7 is cut to +2, not rounded to +3. A transposed match
    // wraps its text in "auto (...)". An unreadable key leaves only the number prefix.
    const Case cases[] = {
        {"C", 3.0, 0.0, false, "+3: D# / Cm"},       {"C", -2.0, 0.0, false, "-2 : A# / Gm"},
        {"C", 0.0, 0.0, true, "auto (off)"},         {"C", 0.0, 0.0, false, "off"},
        {"C", 2.7, 0.0, false, "+2: D / Bm"}, // truncated towards zero
        {"C", 3.0, 3.0, true, "auto (+3: D# / Cm)"}, {"x", -2.0, 0.0, false, "-2 : "},
    };
    for (const auto& c : cases)
    {
        // The fourth argument carries the case's shift; semitones and the transposed flag are set
        // on the match afterwards, so each case controls all three.
        auto match = makeMatch("a", c.key, 120.0, c.shift);
        match->semitones = c.semitones;
        match->transposed = c.transposed;
        // Streaming the expected text into the assertion names the failing case in the output.
        EXPECT_EQ(qlo::rowlabels::transposition(*match), juce::String(c.expected)) << c.expected;
    }
}

// ---------------------------------------------------------------------------------------------
// Matches view and list model

TEST_F(ResultViewFixture, AMatchesPageListsItsRowsWithTheirLabelsAndBuyStates)
{
    // Three rows in three buy states: row 0 neither owned nor pending, row 1 owned, row 2 with a
    // purchase pending.
    core.page = makePage(3);
    core.page->matches[0]->semitones = 3.0;
    core.page->matches[1]->owned = 1;
    core.page->matches[1]->semitones = -2.0;
    core.page->matches[2]->buyPending = true;
    auto view = build<MatchesResultsView>();
    ASSERT_NE(view->getModel(), nullptr);
    EXPECT_EQ(view->getModel()->getNumRows(), 3);

    // The buy label follows the match state: not owned gives BUY, owned gives OWNED, pending gives
    // BUYING.
    const char* labels[] = {"BUY", "OWNED", "BUYING"};
    const char* transpositions[] = {"+3: D# / Cm", "-2 : A# / Gm", "off"};
    for (int row = 0; row < 3; ++row)
    {
        auto* component = view->getRowComponent(row);
        ASSERT_NE(component, nullptr) << row;
        EXPECT_EQ(component->getBuyButton().getLabel(), juce::String(labels[row]));
        // Only the plain BUY row can be clicked; OWNED and BUYING rows are disabled.
        EXPECT_EQ(component->getBuyButton().isEnabled(), row == 0);
        EXPECT_EQ(component->getTranspositionLabel(), juce::String(transpositions[row]));
        // Every match of makePage has tempo 120 and key C, so all rows show the same tempo and key
        // text.
        EXPECT_EQ(component->getTempoKeyLabel(), "120 bpm - C");
    }
}

TEST_F(ResultViewFixture, WithoutResultsTheListIsEmptyAndRowsPastThePageGiveNothing)
{
    // With matcherState set to 1 the view builds no list model, even though a page is present.
    core.matcherState = 1;
    core.page = makePage(2);
    auto view = build<MatchesResultsView>();
    EXPECT_EQ(view->getModel(), nullptr);

    // A model over a null page and one over an empty page both report zero rows.
    ResultsLBM none(context->viewContext, *view, nullptr);
    EXPECT_EQ(none.getNumRows(), 0);
    ResultsLBM model(context->viewContext, *view, makePage(0));
    EXPECT_EQ(model.getNumRows(), 0);
    // A stale component that is no row is destroyed, not returned.
    auto* stale = new juce::Component();
    juce::Component::SafePointer<juce::Component> watch(stale);
    // Row 0 lies past an empty page. The component handed in is deleted, which follows the
    // list-box rule that a replaced component is freed by the model, and nullptr is returned. The
    // SafePointer turning null proves the deletion.
    EXPECT_EQ(model.refreshComponentForRow(0, false, stale), nullptr);
    EXPECT_EQ(watch.getComponent(), nullptr);
}

TEST_F(ResultViewFixture, RecycledRowsAreReboundAndRowsOfAnotherModelAreReplaced)
{
    core.page = makePage(4);
    auto view = build<MatchesResultsView>();
    auto& model = *view->getModel();
    // Marking row 3 as playing lets the test check that a recycled component picks up the play
    // state of the row it is rebound to.
    model.playingRow = 3;
    model.playingState = UiPlayState::playing;

    auto* row = view->getRowComponent(0);
    ASSERT_NE(row, nullptr);
    // A row component that belongs to this model is reused in place: the same pointer comes back,
    // now with row index 3, match 3 and row 3's playing state.
    EXPECT_EQ(model.refreshComponentForRow(3, false, row), row);
    EXPECT_EQ(row->getRowIndex(), 3);
    EXPECT_EQ(row->getMatch(), core.page->matches[3].get());
    EXPECT_EQ(row->getPlayButton().getPlayState(), UiPlayState::playing);
    // Rebinding the same component to row 2, which is not the playing row, resets its button to
    // stopped.
    EXPECT_EQ(model.refreshComponentForRow(2, false, row), row);
    EXPECT_EQ(row->getPlayButton().getPlayState(), UiPlayState::stopped);

    // A second model over the same page; a component built for it must not be reused by the first
    // model.
    ResultsLBM other(context->viewContext, *view, core.page);
    auto* foreign = new ResultRowComponent(context->viewContext, host(), other, palette,
                                           core.page->matches[0].get(), 0, UiPlayState::stopped);
    juce::Component::SafePointer<juce::Component> watch(foreign);
    // The foreign component is deleted and a fresh row bound to this model is returned. The test
    // deletes it itself because no list box owns it here.
    auto* fresh = model.refreshComponentForRow(1, false, foreign);
    EXPECT_EQ(watch.getComponent(), nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(dynamic_cast<ResultRowComponent*>(fresh)->getModel(), &model);
    delete fresh;
}

TEST_F(ResultViewFixture, PlayStatesFollowThePreviewAndTheReplacedRowHearsStop)
{
    core.page = makePage(3);
    core.page->matches[1]->semitones = 2.0;
    auto view = build<MatchesResultsView>();
    auto& model = *view->getModel();
    auto* row0 = view->getRowComponent(0);
    auto* row1 = view->getRowComponent(1);

    // Samples one pixel of the row's rendered box, at (5, 60), to tell the idle box colour from
    // the active one, with a tolerance of 3.
    const auto boxColour = [](juce::Component& c)
    { return c.createComponentSnapshot(c.getLocalBounds()).getPixelAt(5, 60); };
    EXPECT_TRUE(tls::uitest::coloursNear(boxColour(*row0), palette[QloColour::rowBox], 3));
    // Pressing play on a stopped row sends a preview request and shows loading until the core
    // reports. The box turns active and the model records row 0 as playing.
    row0->buttonClicked(&row0->getPlayButton());
    EXPECT_EQ(row0->getPlayButton().getPlayState(), UiPlayState::loading);
    EXPECT_TRUE(tls::uitest::coloursNear(boxColour(*row0), palette[QloColour::rowBoxActive], 3));
    EXPECT_EQ(model.playingRow, 0);
    // core.report passes the preview state to the model's current row, which updates both the
    // button and the model.
    core.report(UiPlayState::playing);
    EXPECT_EQ(row0->getPlayButton().getPlayState(), UiPlayState::playing);
    EXPECT_EQ(model.playingState, UiPlayState::playing);

    // Starting another row stops the previous row's button at once. The second request carries
    // match 1's id ("loop-1") and its 2.0 semitones as the integer 2.
    row1->buttonClicked(&row1->getPlayButton());
    EXPECT_EQ(row0->getPlayButton().getPlayState(), UiPlayState::stopped);
    EXPECT_EQ(row1->getPlayButton().getPlayState(), UiPlayState::loading);
    ASSERT_EQ(core.requests.size(), 2u);
    EXPECT_EQ(core.requests[1].loopId, "loop-1");
    EXPECT_EQ(core.requests[1].semitones, 2);
    core.report(UiPlayState::playing);
    EXPECT_EQ(row1->getPlayButton().getPlayState(), UiPlayState::playing);

    // Stopping by the row itself.
    row1->buttonClicked(&row1->getPlayButton());
    EXPECT_EQ(row1->getPlayButton().getPlayState(), UiPlayState::stopped);
    EXPECT_EQ(model.playingRow, -1);

    // Asking for playback of row -1 with no match changes nothing: the model stays at -1.
    model.requestPlayback(-1, {});
    EXPECT_EQ(model.playingRow, -1);
}

TEST_F(ResultViewFixture, AReportForAReplacedModelIsIgnored)
{
    core.page = makePage(2);
    auto view = build<MatchesResultsView>();
    auto* row0 = view->getRowComponent(0);
    row0->buttonClicked(&row0->getPlayButton());
    // Keeps the play-state callback the first model registered, before the model is replaced.
    auto staleCallback = core.playState;

    // showMatcherResults builds a new model over the same page, so the callback kept above belongs
    // to a model that is gone.
    view->showMatcherResults(); // a new model over the same page
    auto& fresh = *view->getModel();
    auto* newRow0 = view->getRowComponent(0);
    ASSERT_NE(newRow0, nullptr);
    // The stale callback must reach neither the new model's playing row nor its row button.
    staleCallback(UiPlayState::playing);
    EXPECT_EQ(fresh.playingRow, -1);
    EXPECT_EQ(newRow0->getPlayButton().getPlayState(), UiPlayState::stopped);
}

TEST_F(ResultViewFixture, AReportAfterTheViewIsGoneDoesNothing)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row0 = view->getRowComponent(0);
    row0->buttonClicked(&row0->getPlayButton());
    // The view and its model are destroyed while a preview request is still outstanding.
    view.reset();
    // The test passes if neither report touches the destroyed view or model.
    core.report(UiPlayState::playing); // must not touch the destroyed model
    core.report(UiPlayState::stopped);
}

TEST_F(ResultViewFixture, MatchModeButtonsSwitchTheModeKeepTheTagsAndRefetch)
{
    FilterSelection selection;
    // Match mode 1 with one Mood tag, so the test can check that switching modes keeps the tags.
    selection.matchMode = 1;
    selection.sections.push_back({"Mood", juce::StringArray("Dark")});
    context->filterState.setSelection(selection);
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    EXPECT_TRUE(view->getModeButton(1).getToggleState());
    EXPECT_FALSE(view->getModeButton(2).getToggleState());

    // Clicking the mode that is already active neither stops playback nor resends the query.
    view->buttonClicked(&view->getModeButton(1)); // already active: nothing
    EXPECT_EQ(core.resends, 0);
    EXPECT_EQ(core.stops, 0);

    // A new mode stops the preview once, resends once, and stores mode 2 in the filter selection
    // with the Mood tag unchanged.
    view->buttonClicked(&view->getModeButton(2));
    EXPECT_EQ(core.stops, 1);
    EXPECT_EQ(core.resends, 1);
    const auto applied = context->filterState.getSelection();
    EXPECT_EQ(applied.matchMode, 2);
    ASSERT_EQ(applied.sections.size(), 1u);
    EXPECT_EQ(applied.sections[0].values, juce::StringArray("Dark"));
    // The window is told to show view 1 asynchronously, so the test pumps messages until a view
    // has been recorded.
    ASSERT_TRUE(pumpUntil([&] { return !window.views.empty(); }));
    EXPECT_EQ(window.views.back(), 1);
}

TEST_F(ResultViewFixture, AModeOutsideTheRangeTogglesNoButtonAndAShortViewGivesTheListNothing)
{
    FilterSelection selection;
    // Mode 7 matches none of the three mode buttons, so none is toggled on.
    selection.matchMode = 7;
    context->filterState.setSelection(selection);
    auto view = build<MatchesResultsView>();
    for (int mode = 1; mode <= 3; ++mode)
        EXPECT_FALSE(view->getModeButton(mode).getToggleState());
    // At a height of 20 the mode buttons take the whole height and the list box gets 0, not a
    // negative height.
    view->setSize(414, 20);
    EXPECT_EQ(view->getModeButton(1).getHeight(), 20);
    EXPECT_EQ(view->getListBox().getHeight(), 0);
}

// ---------------------------------------------------------------------------------------------
// Row: waveform, seeking, purchase-pending play

TEST_F(ResultViewFixture, WaveformClicksStartThePreviewAndSeek)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    // The waveform area is in row coordinates; all clicks below are placed relative to it.
    const auto area = row->getWaveformArea();

    // Sends a synthetic single-click mouse-down at p straight to the row, with the row as both
    // event and originating component.
    auto click = [&](float x, float y)
    {
        const juce::Point<float> p(x, y);
        const auto now = juce::Time::getCurrentTime();
        row->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                                        juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, row, row, now, p,
                                        now, 1, false));
    };
    // A click three quarters of the way across seeks to a fraction above 0.5. The seek arrives
    // asynchronously, hence the pumping.
    click(area.getX() + area.getWidth() * 0.75f, area.getCentreY());
    ASSERT_TRUE(pumpUntil([&] { return core.resume >= 0.0f; }));
    EXPECT_GT(core.resume, 0.5f);
    // The row was stopped, so the click also started its preview: one request, and the button
    // shows loading.
    EXPECT_EQ(core.requests.size(), 1u); // the stopped row started its preview
    EXPECT_EQ(row->getPlayButton().getPlayState(), UiPlayState::loading);

    // -1 is the "no seek yet" value; every real seek writes a fraction of at least 0. Resetting it
    // lets the next seek be seen.
    core.resume = -1.0f;
    // While the preview is loading, a click only seeks and sends no second preview request.
    click(area.getX() + 1.0f, area.getCentreY()); // loading: only seeks
    ASSERT_TRUE(pumpUntil([&] { return core.resume >= 0.0f; }));
    EXPECT_EQ(core.requests.size(), 1u);

    core.resume = -1.0f;
    // A click 5 px right of the waveform is outside it, so even after the queue is delivered no
    // seek arrives.
    click(area.getRight() + 5.0f, area.getCentreY());
    deliver();
    EXPECT_LT(core.resume, 0.0f);

    // A seek still queued when its row goes (the editor closing right after the click) is dropped.
    click(area.getX() + 1.0f, area.getCentreY());
    // Destroying the view before delivery must drop the seek queued by the click just above.
    view.reset();
    deliver();
    EXPECT_LT(core.resume, 0.0f);
}

TEST_F(ResultViewFixture, PlayingARowWhosePurchaseRunsOnlyStops)
{
    core.page = makePage(1);
    core.page->matches[0]->buyPending = true;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    // A row whose purchase is running refuses to preview: play stops the core once, sends no
    // request, and the button stays stopped.
    row->buttonClicked(&row->getPlayButton());
    EXPECT_EQ(core.stops, 1);
    EXPECT_TRUE(core.requests.empty());
    EXPECT_EQ(row->getPlayButton().getPlayState(), UiPlayState::stopped);
}

TEST_F(ResultViewFixture, ARowWithoutAMatchPaintsTheMissingText)
{
    ResultsLBM model(context->viewContext, *build<MatchesResultsView>(), makePage(0));
    // A row built without a match, so the buy, play, drag and paint paths all run with no match.
    ResultRowComponent row(context->viewContext, host(), model, palette, nullptr, 0, UiPlayState::stopped);
    row.setSize(397, 131);
    row.buttonClicked(&row.getBuyButton());
    row.buttonClicked(&row.getPlayButton());
    row.beginDragOut();
    (void)row.createComponentSnapshot(row.getLocalBounds());
    // None of these actions on a row without a match may send a preview request or a purchase.
    EXPECT_TRUE(core.requests.empty());
    EXPECT_TRUE(core.bought.empty());
}

// ---------------------------------------------------------------------------------------------
// Row actions

TEST_F(ResultViewFixture, BuyRefusalsPostTheirNotices)
{
    // One buy refusal: the account state (guest flag, subscription, points) and the notice text
    // and button text it must produce.
    struct Case
    {
        bool guest;
        SubscriptionStatus subscription;
        int points;
        const char* message;
        const char* button;
    };
    // Guests get a log-in notice with no button. Without a subscription the notice offers
    // Subscribe. Zero points with an active subscription says the loops have run out. A canceled
    // subscription offers Renew.
    const Case cases[] = {
        {true, SubscriptionStatus::active, 5, "Cannot buy in Guest mode. Please log in.", ""},
        {false, SubscriptionStatus::none, 5, "Subscription required for purchase", "Subscribe"},
        {false, SubscriptionStatus::active, 0, "You have run out of loops, please buy more", "Subscribe"},
        {false, SubscriptionStatus::canceled, 5, "Subscription has lapsed, renew to purchase", "Renew"},
    };
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    for (const auto& c : cases)
    {
        window.notices.clear();
        setAccount(c.guest, c.subscription, c.points);
        row->buttonClicked(&row->getBuyButton());
        // Notices are posted asynchronously; deliver runs the queue so window.notices is filled.
        deliver();
        ASSERT_EQ(window.notices.size(), 1u) << c.message;
        EXPECT_EQ(window.notices[0].message, c.message);
        // Every refusal is posted as kind 1. Only non-guest refusals carry the "subscriptions"
        // action target.
        EXPECT_EQ(window.notices[0].kind, 1);
        EXPECT_EQ(window.notices[0].buttonText, c.button);
        EXPECT_EQ(window.notices[0].actionUrl, c.guest ? "" : "subscriptions");
    }
    // None of the refused clicks bought anything, and the button still reads BUY.
    EXPECT_TRUE(core.bought.empty());
    EXPECT_EQ(row->getBuyButton().getLabel(), "BUY");
}

TEST_F(ResultViewFixture, APurchaseShowsBuyingThenOwned)
{
    // Three points cover match 0's cost of 2, set just below, so this purchase is allowed.
    setAccount(false, SubscriptionStatus::active, 3);
    core.page = makePage(2);
    core.page->matches[0]->points = 2;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getBuyButton());
    ASSERT_EQ(core.bought.size(), 1u);
    // The purchase is charged the match's own points, 2.
    EXPECT_EQ(core.lastCost, 2);
    // While the purchase runs, the button reads BUYING and is disabled, and the match itself is
    // flagged pending. A rebuilt row would show the same state.
    EXPECT_EQ(row->getBuyButton().getLabel(), "BUYING");
    EXPECT_FALSE(row->getBuyButton().isEnabled());
    EXPECT_TRUE(core.page->matches[0]->buyPending);

    // The purchase job marks the page owned before it calls back.
    core.page->matches[0]->owned = 1;
    core.page->matches[0]->buyPending = false;
    // A successful buyDone refreshes the row to OWNED, and a row rebuilt by updateContent shows
    // the same label from the match.
    core.buyDone(true, {});
    EXPECT_EQ(row->getBuyButton().getLabel(), "OWNED");
    EXPECT_FALSE(row->getBuyButton().isEnabled());
    view->getListBox().updateContent();
    EXPECT_EQ(view->getRowComponent(0)->getBuyButton().getLabel(), "OWNED");
}

TEST_F(ResultViewFixture, AFailedPurchaseReportsAndReturnsToBuy)
{
    setAccount(false, SubscriptionStatus::active, 3);
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getBuyButton());
    // The failure text from the purchase is appended to "Purchase failed. " and posted as kind 0,
    // unlike the kind-1 refusals.
    core.buyDone(false, "Not enough points");
    deliver();
    ASSERT_EQ(countNotices("Purchase failed. Not enough points"), 1);
    EXPECT_EQ(window.notices.back().kind, 0);
    // After a failure the row and the match return to a buyable state: BUY, enabled, not pending.
    // A rebuilt row agrees.
    EXPECT_EQ(row->getBuyButton().getLabel(), "BUY");
    EXPECT_TRUE(row->getBuyButton().isEnabled());
    EXPECT_FALSE(core.page->matches[0]->buyPending);
    view->getListBox().updateContent();
    EXPECT_EQ(view->getRowComponent(0)->getBuyButton().getLabel(), "BUY");
}

TEST_F(ResultViewFixture, APurchaseEndingAfterTheRowWentTouchesNothingOfIt)
{
    setAccount(false, SubscriptionStatus::active, 3);
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getBuyButton());
    // Keeps the purchase completion callback so it can run after the view is gone.
    auto done = core.buyDone;
    view.reset();
    // The failure still posts its notice and clears the match's pending flag on the page, without
    // touching the destroyed row.
    done(false, "Service unavailable");
    deliver();
    EXPECT_EQ(countNotices("Purchase failed. Service unavailable"), 1);
    EXPECT_FALSE(core.page->matches[0]->buyPending);
}

TEST_F(ResultViewFixture, FavouritesFollowTheAccountAndTheTransposition)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);

    // A guest cannot store favourites: the notice offers Sign Up with the "register" target, and
    // the toggle stays off.
    setAccount(true, SubscriptionStatus::none, 0);
    row->buttonClicked(&row->getFavouriteButton());
    deliver();
    ASSERT_EQ(countNotices("Free account required to store favourites"), 1);
    EXPECT_EQ(window.notices.back().buttonText, "Sign Up");
    EXPECT_EQ(window.notices.back().actionUrl, "register");
    EXPECT_FALSE(row->getFavouriteButton().getToggleState());

    // Any logged-in account can set favourites, even with zero points. Each click flips both the
    // button toggle and the match's favourite flag.
    setAccount(false, SubscriptionStatus::active, 0);
    row->buttonClicked(&row->getFavouriteButton());
    EXPECT_TRUE(row->getFavouriteButton().getToggleState());
    EXPECT_TRUE(core.page->matches[0]->favourite);
    row->buttonClicked(&row->getFavouriteButton());
    EXPECT_FALSE(row->getFavouriteButton().getToggleState());
    EXPECT_FALSE(core.page->matches[0]->favourite);
}

TEST_F(ResultViewFixture, DragRefusalsPostTheirNotices)
{
    // One drag refusal: account state and the notice text and button text expected. Points are 5
    // in every case, and the match is not owned.
    struct Case
    {
        bool guest;
        SubscriptionStatus subscription;
        const char* message;
        const char* button;
    };
    // A guest is told to log in, with Sign Up. An active subscriber who has not bought the loop is
    // told to buy it first, with no button. Canceled gives Renew, and no subscription gives
    // Subscribe.
    const Case cases[] = {
        {true, SubscriptionStatus::active, "You must log in before buying sounds.", "Sign Up"},
        {false, SubscriptionStatus::active, "You must buy the high quality sound before dragging out.", ""},
        {false, SubscriptionStatus::canceled,
         "Your subscription has lapsed, you need a subscription to buy sounds.", "Renew"},
        {false, SubscriptionStatus::none, "You need a subscription to buy sounds.", "Subscribe"},
    };
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    for (const auto& c : cases)
    {
        window.notices.clear();
        setAccount(c.guest, c.subscription, 5);
        row->beginDragOut();
        deliver();
        ASSERT_EQ(window.notices.size(), 1u) << c.message;
        EXPECT_EQ(window.notices[0].message, c.message);
        EXPECT_EQ(window.notices[0].buttonText, c.button);
    }
    // No refusal started a file preparation.
    EXPECT_EQ(core.preparations, 0);
}

TEST_F(ResultViewFixture, AnOwnedLoopIsPreparedThenDraggedAndRecorded)
{
    setAccount(false, SubscriptionStatus::active, 0);
    core.page = makePage(1);
    core.page->matches[0]->owned = 1;
    core.page->matches[0]->semitones = 2.4;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    juce::StringArray dragged;
    // Replaces the platform drag with a hook that records each path, so the test can see what
    // would be dragged out.
    row->externalDrag = [&](const juce::String& path) { dragged.add(path); };

    row->beginDragOut();
    // An owned loop whose file is not present is prepared once. The preparation gets a tempo of
    // 124.0 for this 120 bpm match at 2.4 semitones.
    EXPECT_EQ(core.preparations, 1);
    EXPECT_EQ(core.preparedTempo, 124.0);
    // While preparing, the row holds a drag task and shows the "PREPARING FILES" overlay; the
    // snapshot paints it.
    EXPECT_FALSE(row->getDragTask().isEmpty()); // "PREPARING FILES" shows
    (void)row->createComponentSnapshot(row->getLocalBounds());

    // When preparation succeeds, the task is cleared, the prepared path is dragged exactly once,
    // and playback is stopped at least once.
    core.dragDone(core.dragPath, true);
    EXPECT_TRUE(row->getDragTask().isEmpty());
    EXPECT_EQ(dragged, juce::StringArray(core.dragPath));
    EXPECT_GE(core.stops, 1);
}

TEST_F(ResultViewFixture, AFailedPreparationClearsTheOverlayAndSaysSo)
{
    setAccount(false, SubscriptionStatus::active, 0);
    core.page = makePage(1);
    core.page->matches[0]->owned = 1;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    juce::StringArray dragged;
    row->externalDrag = [&](const juce::String& path) { dragged.add(path); };

    row->beginDragOut();
    ASSERT_FALSE(row->getDragTask().isEmpty());
    // When preparation fails, the overlay clears, nothing is dragged, and the failure notice is
    // posted asynchronously.
    core.dragDone({}, false);
    EXPECT_TRUE(row->getDragTask().isEmpty());
    EXPECT_TRUE(dragged.isEmpty());
    deliver();
    EXPECT_EQ(countNotices("The sound could not be prepared for dragging."), 1);
}

TEST_F(ResultViewFixture, AnExistingFileDragsAtOnceAndReleasingCancelsAPreparation)
{
    setAccount(false, SubscriptionStatus::active, 0);
    core.page = makePage(2);
    core.page->matches[0]->owned = 1;
    core.page->matches[1]->owned = 1;
    // The second match is given an empty match history id.
    core.page->matches[1]->matchHistoryId = {};
    auto view = build<MatchesResultsView>();
    auto* row0 = view->getRowComponent(0);
    juce::StringArray dragged;
    row0->externalDrag = [&](const juce::String& path) { dragged.add(path); };

    // With the file already on disk, the drag starts at once with no preparation task.
    core.fileExists = true;
    row0->beginDragOut();
    EXPECT_EQ(dragged.size(), 1);
    EXPECT_TRUE(row0->getDragTask().isEmpty());

    core.fileExists = false;
    row0->beginDragOut();
    ASSERT_FALSE(row0->getDragTask().isEmpty());
    // Created before the cancels so it captures the message the second cancel logs.
    tls::test::CapturingLogger log;
    row0->cancelDragOut(); // what releasing the mouse does
    EXPECT_TRUE(row0->getDragTask().isEmpty());
    // A second cancel finds no drag job: it only logs and leaves the row unchanged.
    row0->cancelDragOut();
    EXPECT_TRUE(log.contains("cancel Drag attempted, but no current dragjob"));
    // The drag-out record of the first drag logs from the pool: let it finish before the
    // capturing logger goes away.
    EXPECT_TRUE(tls::test::pumpUntil([&] { return context->async.getNumJobs() == 0; }));
}

// ---------------------------------------------------------------------------------------------
// Transpose menu

TEST_F(ResultViewFixture, TheTransposeMenuOffersElevenOptionsAndMarksTheCurrentOne)
{
    core.page = makePage(2);
    auto& keyMatch = *core.page->matches[1];
    keyMatch.shift = 3.0;
    keyMatch.semitones = 2.0;
    keyMatch.transposed = true;
    keyMatch.transposeReason = "key";
    auto view = build<MatchesResultsView>();

    auto* off = view->getRowComponent(0);
    // Match 0 has zero semitones and is not transposed, so its menu opens with transposition off,
    // the switch off and no option visible.
    off->buttonClicked(&off->getPitchMenuButton());
    auto* menu = off->getTransposeMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isTranspositionOn());
    EXPECT_FALSE(menu->getSwitch().getToggleState());
    for (int i = 0; i < menu->getNumOptions(); ++i)
        EXPECT_FALSE(menu->getOption(i).isVisible());
    // Closing is asynchronous; the row drops its menu pointer only after messages are pumped.
    menu->close();
    ASSERT_TRUE(pumpUntil([&] { return off->getTransposeMenu() == nullptr; }));

    auto* on = view->getRowComponent(1);
    on->buttonClicked(&on->getPitchMenuButton());
    menu = on->getTransposeMenu();
    ASSERT_NE(menu, nullptr);
    // Eleven options, +1 to +6 and -1 to -5, with no 0 entry. The current 2 semitones are
    // selected. The match's shift of 3 is labelled with its reason "key", and the +3 option shows
    // the C key moved to "D# / Cm".
    EXPECT_EQ(menu->getNumOptions(), 11);
    EXPECT_TRUE(menu->isTranspositionOn());
    EXPECT_EQ(menu->findOption(0), nullptr);
    EXPECT_TRUE(menu->findOption(2)->isSelected());
    EXPECT_TRUE(menu->findOption(-5)->isVisible());
    EXPECT_EQ(menu->findOption(3)->getLabel(), "+3 (key)");
    EXPECT_EQ(menu->findOption(-4)->getLabel(), "-4");
    EXPECT_EQ(menu->findOption(3)->getKeyPair(), "D# / Cm");
    EXPECT_EQ(menu->getWidth(), 176);
    EXPECT_EQ(menu->getHeight(), 304);
    // Option rows start at y 57 when the menu opens downward, or at 15 (304 - 297 + 8) when it
    // opens upward. Positive options sit in the left column at x 16, negatives in the right column
    // at x 96, each 64 by 32.
    const int firstRow = menu->opensUpward() ? 304 - 297 + 8 : 57;
    EXPECT_EQ(menu->findOption(1)->getBounds(), juce::Rectangle<int>(16, firstRow, 64, 32));
    EXPECT_EQ(menu->findOption(-1)->getBounds(), juce::Rectangle<int>(96, firstRow, 64, 32));
}

TEST_F(ResultViewFixture, ChoosingATranspositionWhilePlayingMovesThePreview)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getPlayButton());
    core.report(UiPlayState::playing);

    // Sets the match's semitones directly so the menu opens with transposition on.
    row->getMatch()->semitones = 1.0;
    row->buttonClicked(&row->getPitchMenuButton());
    auto* menu = row->getTransposeMenu();
    ASSERT_NE(menu, nullptr);
    // Choosing -4 while playing sends a new preview request at -4 and updates the row's label at
    // once. The menu then closes asynchronously.
    menu->findOption(-4)->onClick();
    ASSERT_EQ(core.requests.size(), 2u);
    EXPECT_EQ(core.requests.back().semitones, -4);
    EXPECT_TRUE(row->getTranspositionLabel().startsWith("-4 : "));
    ASSERT_TRUE(pumpUntil([&] { return row->getTransposeMenu() == nullptr; }));
    // The new preview's start still reaches the row's button.
    core.report(UiPlayState::playing);
    EXPECT_EQ(row->getPlayButton().getPlayState(), UiPlayState::playing);
}

TEST_F(ResultViewFixture, TheSwitchTurnsTranspositionOffAndOn)
{
    core.page = makePage(1);
    core.page->matches[0]->semitones = 2.0;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getPlayButton());
    core.report(UiPlayState::playing);

    row->buttonClicked(&row->getPitchMenuButton());
    // Turning the switch off sets the match's semitones to 0, sends one new preview request at 0,
    // and closes the menu.
    row->getTransposeMenu()->getSwitch().onClick();
    EXPECT_EQ(row->getMatch()->semitones, 0.0);
    EXPECT_EQ(core.requests.back().semitones, 0);
    EXPECT_EQ(core.requests.size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return row->getTransposeMenu() == nullptr; }));

    row->buttonClicked(&row->getPitchMenuButton());
    auto* menu = row->getTransposeMenu();
    ASSERT_FALSE(menu->isTranspositionOn());
    // Turning the switch on shows the options and keeps the menu open, but picks no value: the
    // semitones stay 0 until an option is chosen.
    menu->getSwitch().onClick();
    EXPECT_TRUE(menu->isTranspositionOn());
    EXPECT_TRUE(menu->findOption(6)->isVisible());
    EXPECT_EQ(row->getTransposeMenu(), menu); // stays open
    EXPECT_EQ(row->getMatch()->semitones, 0.0);
}

TEST_F(ResultViewFixture, AMenuNearTheBottomOpensUpward)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    // Moving the view down to y 600 leaves too little room below the pitch button, so the menu
    // opens upward.
    view->setTopLeftPosition(0, 600);
    row->buttonClicked(&row->getPitchMenuButton());
    auto* menu = row->getTransposeMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->opensUpward());
    const auto& anchor = row->getPitchMenuButton();
    const auto centre = window.getLocalPoint(row, anchor.getBounds().getCentre());
    // An upward menu ends 25 px below the centre of the pitch button, measured in window
    // coordinates.
    EXPECT_EQ(menu->getBottom(), centre.y + 25);
}

TEST_F(ResultViewFixture, AClickOutsideTheMenuClosesItWithoutChangingTheTransposition)
{
    core.page = makePage(1);
    core.page->matches[0]->semitones = 2.0;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    row->buttonClicked(&row->getPitchMenuButton());
    ASSERT_NE(row->getTransposeMenu(), nullptr);
    // inputAttemptWhenModal is what JUCE calls for a click outside a modal component. It closes
    // the menu asynchronously and leaves the semitones and the requests untouched.
    row->getTransposeMenu()->inputAttemptWhenModal();
    ASSERT_TRUE(pumpUntil([&] { return row->getTransposeMenu() == nullptr; }));
    EXPECT_EQ(row->getMatch()->semitones, 2.0);
    EXPECT_TRUE(core.requests.empty());
}

TEST_F(ResultViewFixture, HoveringTheWaveformDrawsALineOnlyInsideIt)
{
    core.page = makePage(1);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    const auto area = row->getWaveformArea();
    // Sends a synthetic mouse move at p to the row, in row coordinates.
    auto move = [&](juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        row->mouseMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                                        juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, row, row, now, p,
                                        now, 1, false));
    };
    move({area.getX() + 10.0f, area.getCentreY()});
    // The hover line is 1 px wide, centred on the pointer's x (x - 0.5), and spans the waveform's
    // full height.
    EXPECT_EQ(row->getHoverLine(),
              juce::Rectangle<float>(area.getX() + 9.5f, area.getY(), 1.0f, area.getHeight()));
    // A pointer 2 px right of the waveform gives an empty hover line.
    move({area.getRight() + 2.0f, area.getCentreY()});
    EXPECT_TRUE(row->getHoverLine().isEmpty());
}
