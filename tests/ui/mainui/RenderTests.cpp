// Every view rendered headless in the main window, for the default dark scheme and a light
// scheme, kept as PNG artefacts; colours checked at known points.
#include "MainUiTestSupport.h"

#include "QloLoginView.h"
#include "QloResultViews.h"
#include "ResultsViews.h"
#include "QloWaveformJobs.h"
#include "ServiceStandIn.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace tls::mainuitest;

namespace
{
struct SchemeCase
{
    const char* name;
    QloSchemeColours colours;
};

juce::Colour over(juce::Colour top, juce::Colour below)
{
    return below.overlaidWith(top);
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

/** The window with the real result views over the service stand-in: an account with
    favourites, a drag-out history and a bought loop, and a page of matches for an A minor take
    at 124 bpm, every row with its waveform picture. */
class RenderFixture : public MainUiFixture
{
protected:
    void SetUp() override
    {
        MainUiFixture::SetUp();
        auto account = *standIn.getAccount(email);
        account.favourites = {"loop-006", "loop-001", "loop-007"};
        account.owned = {"loop-006"};
        account.dragHistory = {"loop-001", "loop-006"};
        standIn.addAccount(account);
        ASSERT_TRUE(standIn.start());
        context->settings.setEnvironment(1);
        context->settings.properties.setValue(QloSettings::Keys::apiBase, standIn.getApiBase());
        context->settings.properties.setValue(QloSettings::Keys::webBase, standIn.getWebBase());
        FilterCriteria criteria;
        criteria.criteria = {{"Mood", {"Calm", "Dark", "Happy"}},
                             {"Instrument", {"Keys", "Guitar", "Drums"}},
                             {"Style", {"House", "Hip Hop", "Ambient"}}};
        context->filterState.setCriteria(criteria);
        auto selection = context->filterState.getSelection();
        selection.sections = {{"Mood", {"Dark"}}, {"Instrument", {"Keys", "Guitar"}}};
        context->filterState.setSelection(selection);
        resultViews = &factory;
    }

    void TearDown() override
    {
        MainUiFixture::TearDown();
        standIn.stop();
    }

    /** Logged in with a token the stand-in knows. */
    void logInAtStandIn()
    {
        TovralinUserData user;
        user.email = email;
        user.availablePoints = 9;
        user.subscription = SubscriptionStatus::active;
        tls::uitest::logInWithoutNetwork(context->userControl, user,
                                         "token:" + standIn.issueToken(email, 3600 * 1000));
        ASSERT_TRUE(context->userControl.isLoggedIn());
    }

    void fetchMatches()
    {
        juce::TemporaryFile take(".ogg");
        {
            juce::AudioBuffer<float> audio(2, 96000);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double t = (i % 24000) / 48000.0;
                double v = 0.0;
                for (const double hz : {220.0, 261.63, 329.63})
                    v += std::sin(2.0 * juce::MathConstants<double>::pi * hz * t);
                for (int c = 0; c < 2; ++c)
                    audio.setSample(c, i, (float)(0.2 * std::exp(-4.0 * t) * v));
            }
            std::unique_ptr<juce::AudioFormatWriter> writer(juce::OggVorbisAudioFormat().createWriterFor(
                new juce::FileOutputStream(take.getFile()), 48000.0, 2, 16, {}, 4));
            ASSERT_NE(writer, nullptr);
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        }
        FilterSelection selection;
        selection.matchMode = 1;
        auto result = context->api.getRecommendations(take.getFile().getFullPathName(), selection, 124.0, {});
        auto page = std::move(result.value);
        ASSERT_NE(page, nullptr) << result.message;
        core.page = std::move(page);
        core.matcherState = 2;
        generateWaveform(context->async, core.page);
        ASSERT_TRUE(pumpUntil([&] { return allDrawn(core.page); }, 10000));
    }

    static bool allDrawn(const std::shared_ptr<QloMatchData>& page)
    {
        if (page == nullptr)
            return false;
        for (const auto& m : page->matches)
            if (m->graphState.load() != 2)
                return false;
        return true;
    }

    const juce::String email{"user@example.test"};
    ServiceStandIn standIn;
    QloResultViews factory;
};
} // namespace

TEST_F(RenderFixture, EveryViewRendersInDarkAndLightSchemes)
{
    const SchemeCase schemes[] = {{"dark", tls::uitest::defaultColours()},
                                  {"light", tls::uitest::lightColours()}};
    logInAtStandIn();
    fetchMatches();
    core.issueMessage = "The matching service could not be reached. Please try again.";
    for (const auto& scheme : schemes)
    {
        SCOPED_TRACE(scheme.name);
        window.reset();
        // The logout at the end of the last scheme posts its notices: let them go before the
        // new window opens, or they take it back to the login form.
        pumpUntil([] { return false; }, 100);
        if (!context->userControl.isLoggedIn())
            logInAtStandIn();
        pumpUntil([] { return false; }, 100);
        auto& w = openWindow();
        w.getSchemeManager().stopTimer();
        w.getPalette().setColours(scheme.colours, scheme.colours, 1.0f);
        const auto& palette = w.getPalette();

        for (int id = 1; id <= 9; ++id)
        {
            SCOPED_TRACE(id);
            w.setView(static_cast<QloMainUIInterface::ViewId>(id));
            if (id == 9)
            {
                // The form as a logged-out user sees it.
                context->userControl.logoutUser();
                dynamic_cast<QloLoginView&>(*w.getView()).updateForUserState();
            }
            if (id == 1)
                w.showNotification({"Free account required to store favourites", 1, "Sign Up", "register"});
            if (id >= 3 && id <= 6)
            {
                EXPECT_FALSE(w.getView()->getName().startsWith("placeholder")) << "the real view";
                if (id == 5 || id == 6)
                {
                    QloPageModel& model = id == 5 ? static_cast<QloPageModel&>(context->favourites)
                                                  : static_cast<QloPageModel&>(context->dragHistory);
                    ASSERT_TRUE(pumpUntil(
                        [&] { return model.getState() == QloPageModel::loaded && allDrawn(model.getPage()); },
                        10000));
                    EXPECT_EQ(model.getPage()->matches.size(), id == 5 ? 3u : 2u);
                    auto* list = dynamic_cast<PaginatedFilterableResultsView*>(w.getView());
                    ASSERT_NE(list, nullptr);
                    ASSERT_TRUE(pumpUntil([&] { return list->isPageShown(); }, 3000));
                }
                // Lets the lists lay out their rows and take the waveform pictures.
                pumpUntil([] { return false; }, 200);
            }
            const auto image = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
            tls::uitest::savePng(image, juce::String("mainui-view") + juce::String(id) + "-" + scheme.name);

            if (id == 1)
            {
                // The banner's background is opaque entry 79 at its top left.
                EXPECT_TRUE(near(image.getPixelAt(3, 3), palette[QloColour::notificationBackground]))
                    << image.getPixelAt(3, 3).toString();
                w.dismissBanner();
                for (int tick = 0; tick < 14; ++tick)
                    w.timerCallback();
            }
            if (id == 2)
            {
                // An error banner: the red disc (entry 78) behind the icon, inside its ring.
                w.showNotification({"Login failed", 0, {}, {}});
                const auto withError = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
                tls::uitest::savePng(withError, juce::String("mainui-error-banner-") + scheme.name);
                EXPECT_TRUE(near(withError.getPixelAt(30, 35), palette[QloColour::errorRed], 8))
                    << withError.getPixelAt(30, 35).toString();
                w.dismissBanner();
                for (int tick = 0; tick < 14; ++tick)
                    w.timerCallback();
            }
            if (id == 4)
            {
                // Without header, menu or bands, the top left is the gradient's start colour.
                EXPECT_TRUE(near(image.getPixelAt(0, 0), palette[QloColour::windowBackground1]))
                    << image.getPixelAt(0, 0).toString();
            }
            if (id == 3)
            {
                // The matches view's 96 px band (entry 43) lies over the gradient.
                const auto expected = over(palette[QloColour::topBand], image.getPixelAt(0, 200));
                EXPECT_TRUE(near(image.getPixelAt(2, 90),
                                 over(palette[QloColour::topBand], palette[QloColour::windowBackground1]), 6))
                    << image.getPixelAt(2, 90).toString() << " " << expected.toString();
            }
        }
    }
}

TEST_F(MainUiFixture, MenuBarColoursAtKnownPoints)
{
    logIn(false);
    auto& w = openWindow();
    w.getSchemeManager().stopTimer();
    const auto& palette = w.getPalette();
    const auto withMenu = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
    w.setView(QloMainUIInterface::FilterView); // no menu: the bare background at the same points
    const auto bare = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
    tls::uitest::savePng(withMenu, "mainui-known-points");

    // The bar (entry 44) over the background, away from the icons.
    const auto background = bare.getPixelAt(5, 700);
    EXPECT_TRUE(near(withMenu.getPixelAt(5, 700), over(palette[QloColour::menuBackground], background)))
        << withMenu.getPixelAt(5, 700).toString() << " "
        << over(palette[QloColour::menuBackground], background).toString();
    // Start is selected: its selection bar (entry 46) over the top line (45) over the bar (44).
    const auto barBackground = bare.getPixelAt(60, 656);
    const auto expected =
        over(palette[QloColour::menuSelected],
             over(palette[QloColour::barSeparator], over(palette[QloColour::menuBackground], barBackground)));
    EXPECT_TRUE(near(withMenu.getPixelAt(60, 656), expected))
        << withMenu.getPixelAt(60, 656).toString() << " " << expected.toString();
    // Beside the buttons the top line shows without a selection bar.
    const auto line = over(palette[QloColour::barSeparator],
                           over(palette[QloColour::menuBackground], bare.getPixelAt(5, 656)));
    EXPECT_TRUE(near(withMenu.getPixelAt(5, 656), line));
}
