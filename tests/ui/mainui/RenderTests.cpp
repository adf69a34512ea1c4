// Every view rendered headless in the main window, for the default dark scheme and a light
// scheme, kept as PNG artefacts; colours checked at known points.
#include "MainUiTestSupport.h"

#include "QloLoginView.h"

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
} // namespace

TEST_F(MainUiFixture, EveryViewRendersInDarkAndLightSchemes)
{
    const SchemeCase schemes[] = {{"dark", tls::uitest::defaultColours()},
                                  {"light", tls::uitest::lightColours()}};
    logIn(false);
    core.issueMessage = "The matching service could not be reached. Please try again.";
    for (const auto& scheme : schemes)
    {
        SCOPED_TRACE(scheme.name);
        window.reset();
        if (!context->userControl.isLoggedIn())
            logIn(false);
        auto& w = openWindow();
        w.getSchemeManager().stopTimer();
        w.getPalette().setColours(scheme.colours, scheme.colours, 1.0f);
        const auto& palette = w.getPalette();

        for (int id = 1; id <= 9; ++id)
        {
            SCOPED_TRACE(id);
            w.setView(id);
            if (id == 9)
            {
                // The form as a logged-out user sees it.
                context->userControl.logoutUser();
                dynamic_cast<QloLoginView&>(*w.getView()).updateForUserState();
            }
            if (id == 1)
                w.showNotification({"Free account required to store favourites", 1, "Sign Up", "register"});
            const auto image = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
            tls::uitest::savePng(image, juce::String("mainui-view") + juce::String(id) + "-" + scheme.name);

            if (id == 1)
            {
                // The banner's background is opaque entry 79 at its top left.
                EXPECT_TRUE(near(image.getPixelAt(3, 3), palette[79])) << image.getPixelAt(3, 3).toString();
                w.dismissBanner();
                for (int tick = 0; tick < 14; ++tick)
                    w.timerCallback();
            }
            if (id == 2)
            {
                // An error banner: the red disc (entry 78) behind the icon, inside its ring.
                w.showNotification({ "Login failed", 0, {}, {} });
                const auto withError = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
                tls::uitest::savePng(withError, juce::String("mainui-error-banner-") + scheme.name);
                EXPECT_TRUE(near(withError.getPixelAt(30, 35), palette[78], 8))
                    << withError.getPixelAt(30, 35).toString();
                w.dismissBanner();
                for (int tick = 0; tick < 14; ++tick)
                    w.timerCallback();
            }
            if (id == 4)
            {
                // Without header, menu or bands, the top left is the gradient's start colour.
                EXPECT_TRUE(near(image.getPixelAt(0, 0), palette[40])) << image.getPixelAt(0, 0).toString();
            }
            if (id == 3)
            {
                // The matches view's 96 px band (entry 43) lies over the gradient.
                const auto expected = over(palette[43], image.getPixelAt(0, 200));
                EXPECT_TRUE(near(image.getPixelAt(2, 90), over(palette[43], palette[40]), 6))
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
    w.setView(4); // no menu: the bare background at the same points
    const auto bare = w.createComponentSnapshot(w.getLocalBounds(), true, 1.0f);
    tls::uitest::savePng(withMenu, "mainui-known-points");

    // The bar (entry 44) over the background, away from the icons.
    const auto background = bare.getPixelAt(5, 700);
    EXPECT_TRUE(near(withMenu.getPixelAt(5, 700), over(palette[44], background)))
        << withMenu.getPixelAt(5, 700).toString() << " " << over(palette[44], background).toString();
    // Start is selected: its selection bar (entry 46) over the top line (45) over the bar (44).
    const auto barBackground = bare.getPixelAt(60, 656);
    const auto expected = over(palette[46], over(palette[45], over(palette[44], barBackground)));
    EXPECT_TRUE(near(withMenu.getPixelAt(60, 656), expected))
        << withMenu.getPixelAt(60, 656).toString() << " " << expected.toString();
    // Beside the buttons the top line shows without a selection bar.
    const auto line = over(palette[45], over(palette[44], bare.getPixelAt(5, 656)));
    EXPECT_TRUE(near(withMenu.getPixelAt(5, 656), line));
}
