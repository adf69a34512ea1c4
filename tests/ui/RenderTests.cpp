// Renders every widget, the popup menu and the tooltip headless with the software renderer, keeps
// the images as PNG artefacts and checks palette colours at known points.
#include "QloEmbeddedResources.h"
#include "QloImageButtons.h"
#include "QloSettingWidgets.h"
#include "QloTextWidgets.h"
#include "QloUiHelpers.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using qlo::EmbeddedImage;
using tls::uitest::Backdrop;
using tls::uitest::countPixelsNear;
using tls::uitest::pixelIs;
using tls::uitest::Scheme;

namespace
{
// lnf is declared before scheme, so it is constructed first and destroyed last, outliving every
// widget the scheme feeds.
class Render : public ::testing::Test
{
protected:
    // The colour expected where a translucent entry is drawn over the backdrop's background, bg1.
    juce::Colour over(QloColour entry) const
    {
        return scheme[QloColour::windowBackground1].overlaidWith(scheme[entry]);
    }
    juce::Colour bg() const { return scheme[QloColour::windowBackground1]; }

    /** Some text drawn in `colour` inside `area` (glyph pixels are found by colour). */
    ::testing::AssertionResult hasText(const juce::Image& image, juce::Rectangle<int> area,
                                       juce::Colour colour)
    {
        const auto n = countPixelsNear(image, area, colour, 40);
        if (n >= 15)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "only " << n << " pixels near " << colour.toDisplayString(true);
    }

    tls::uitest::DefaultLookAndFeel lnf;
    Scheme scheme{tls::uitest::defaultColours()};
};
} // namespace

// The button sits at (10, 10) in the rendered image, hence the added 10 in the coordinates; pixel
// (1, 1) lies outside it on the background. Its centre pixel is the icon's dot. When the button is
// disabled, the dot is drawn in the icon tint at 0.6 alpha over the disc.
TEST_F(Render, ImageButton)
{
    QloImageButton button("Start", scheme, true, 6.0f, qlo::getSvgText(EmbeddedImage::menuStart));
    Backdrop backdrop(scheme, button, 48, 48);
    auto image = backdrop.render("image-button");
    EXPECT_TRUE(pixelIs(image, 1, 1, bg()));
    EXPECT_TRUE(
        pixelIs(image, 10 + 24, 10 + 15, over(QloColour::iconButtonFill)));     // disc, between dot and ring
    EXPECT_TRUE(pixelIs(image, 10 + 24, 10 + 24, scheme[QloColour::iconTint])); // the icon's centre dot

    button.setEnabled(false);
    image = backdrop.render("image-button-disabled");
    EXPECT_TRUE(
        pixelIs(image, 10 + 24, 10 + 24,
                over(QloColour::iconButtonFill).overlaidWith(scheme[QloColour::iconTint].withAlpha(0.6f))));
}

TEST_F(Render, ImageAndTextButton)
{
    QloImageAndTextButton button("btnRefresh", scheme, "REFRESH", qlo::font(15.0f, true));
    Backdrop backdrop(scheme, button, 160, 36);
    const auto image = backdrop.render("image-and-text-button");
    EXPECT_TRUE(pixelIs(image, 10 + 80, 10 + 2, over(QloColour::iconButtonFill)));
    // The widget's text and icon rectangles are in its own coordinates, so they are shifted by
    // (10, 10) to match the image.
    EXPECT_TRUE(hasText(image, button.getTextRect().toNearestInt() + juce::Point<int>(10, 10),
                        scheme[QloColour::text]));
    EXPECT_TRUE(hasText(image, button.getIconRect().toNearestInt() + juce::Point<int>(10, 10),
                        scheme[QloColour::iconTint]));
}

// While off, the box shows only its outline, so a point just inside the top edge shows the
// background. While on, the box is filled and a tick is drawn in the text colour.
TEST_F(Render, ToggleAndTextButton)
{
    QloToggleAndTextButton button(scheme, "APPLY FILTERS", qlo::font(15.0f, true));
    Backdrop backdrop(scheme, button, 200, 30);
    auto image = backdrop.render("toggle-and-text-button-off");
    const auto box = button.getBoxRect().toNearestInt() + juce::Point<int>(10, 10);
    EXPECT_TRUE(pixelIs(image, box.getCentreX(), box.getY() + 4, bg())); // outline only
    EXPECT_TRUE(hasText(image, button.getTextRect().toNearestInt() + juce::Point<int>(10, 10),
                        scheme[QloColour::text]));

    button.setToggleState(true, juce::dontSendNotification);
    image = backdrop.render("toggle-and-text-button-on");
    EXPECT_TRUE(pixelIs(image, box.getCentreX(), box.getY() + 4, over(QloColour::iconButtonFill)));
    EXPECT_TRUE(hasText(image, box, scheme[QloColour::text])); // the tick
}

// State 1 shows the idle fill and record text. States 2 to 4 show the busy fill and busy text.
// State 5 shows the busy fill with no text at all.
TEST_F(Render, RecordButtonStates)
{
    QloRecordButton button("record", scheme);
    Backdrop backdrop(scheme, button, 200, 200);
    const juce::Rectangle<int> textArea(10, 85, 220, 50);
    for (int state = 1; state <= 5; ++state)
    {
        SCOPED_TRACE(state);
        button.setState(state);
        const auto image = backdrop.render("record-button-" + juce::String(state));
        EXPECT_TRUE(pixelIs(image, 110, 30,
                            state == 1 ? scheme[QloColour::recordButtonFill]
                                       : over(QloColour::recordButtonBusyFill)));
        EXPECT_TRUE(pixelIs(image, 12, 12, bg()));
        if (state == 1)
            EXPECT_TRUE(hasText(image, textArea, scheme[QloColour::recordButtonText]));
        else if (state <= 4)
            EXPECT_TRUE(hasText(image, textArea, scheme[QloColour::recordButtonBusyText]));
        else
            EXPECT_EQ(countPixelsNear(image, textArea, scheme[QloColour::recordButtonBusyText], 40), 0);
    }

    // A light scheme: black disc text on the mid colour.
    Scheme light(tls::uitest::lightColours());
    // On the light scheme the disc at (110, 30) is black.
    QloRecordButton lightButton("record", light);
    Backdrop lightBackdrop(light, lightButton, 200, 200);
    const auto image = lightBackdrop.render("record-button-light");
    EXPECT_TRUE(pixelIs(image, 110, 30, juce::Colours::black));
    EXPECT_TRUE(hasText(image, textArea, light[QloColour::recordButtonText]));
}

// The link's text colour is translucent, so it is expected over the background. Pixel (205, 25)
// lies past the button's 200 width.
TEST_F(Render, TextButtonBubbleAndChoices)
{
    QloTextButton link("Show Log Folder...", scheme, "Show Log Folder...", 15.0f,
                       juce::Justification::centredLeft);
    Backdrop linkBackdrop(scheme, link, 200, 30);
    auto image = linkBackdrop.render("text-button");
    EXPECT_TRUE(hasText(image, {10, 10, 200, 30}, over(QloColour::textButtonText)));
    EXPECT_TRUE(pixelIs(image, 205, 25, bg()));

    QloTextBubbleButton bubble("Save", scheme);
    Backdrop bubbleBackdrop(scheme, bubble, 120, 40);
    image = bubbleBackdrop.render("text-bubble-button");
    EXPECT_TRUE(pixelIs(image, 10 + 25, 10 + 20, over(QloColour::bubbleFill)));
    // Pixel (11, 11) falls outside the pill's rounded corner and shows the background.
    EXPECT_TRUE(pixelIs(image, 11, 11, bg())); // the pill's rounded corner
    EXPECT_TRUE(hasText(image, {50, 10, 60, 40}, scheme[QloColour::bubbleText]));

    bubble.setEnabled(false);
    image = bubbleBackdrop.render("text-bubble-button-disabled");
    // Disabling the bubble halves its fill alpha.
    EXPECT_TRUE(pixelIs(image, 10 + 25, 10 + 20,
                        scheme[QloColour::windowBackground1].overlaidWith(
                            scheme[QloColour::bubbleFill].withMultipliedAlpha(0.5f))));

    QloChoiceButton on("Harmony", true, false, scheme), off("Rhythm", false, false, scheme);
    on.setToggleState(true, juce::dontSendNotification);
    Backdrop onBackdrop(scheme, on, 116, 26), offBackdrop(scheme, off, 116, 26);
    image = onBackdrop.render("choice-button-on");
    EXPECT_TRUE(pixelIs(image, 10 + 6, 10 + 13, scheme[QloColour::pillFill]));
    EXPECT_TRUE(hasText(image, {30, 10, 76, 26}, scheme[QloColour::pillText]));
    image = offBackdrop.render("choice-button-off");
    EXPECT_TRUE(pixelIs(image, 10 + 6, 10 + 13, over(QloColour::pillFillOff)));
    // A point on the off pill's top edge, where the outline is drawn over the off fill. The
    // tolerance of 12 allows for anti-aliasing.
    EXPECT_TRUE(pixelIs(image, 10 + 60, 10,
                        scheme[QloColour::windowBackground1]
                            .overlaidWith(scheme[QloColour::pillFillOff])
                            .overlaidWith(scheme[QloColour::pillOutlineOff]),
                        12));
    EXPECT_TRUE(hasText(image, {30, 10, 76, 26}, over(QloColour::pillTextOff)));
}

// showMissingInput redraws the field's icon in missingInputTint, leaving no pixel near the normal
// icon tint.
TEST_F(Render, TextEditorNormalAndMissingInput)
{
    QloTextEditor editor(scheme, qlo::getSvgText(EmbeddedImage::fieldEmail), "EMAIL ADDRESS");
    Backdrop backdrop(scheme, editor, 300, 50);
    auto image = backdrop.render("text-editor");
    const auto icon = editor.getIconRect().toNearestInt() + juce::Point<int>(10, 10);
    EXPECT_TRUE(pixelIs(image, 10 + 150, 10 + 3, over(QloColour::fieldBackground)));
    EXPECT_TRUE(pixelIs(image, 11, 11, bg())); // rounded corner
    EXPECT_TRUE(hasText(image, icon, scheme[QloColour::iconTint]));

    editor.showMissingInput();
    image = backdrop.render("text-editor-missing-input");
    EXPECT_TRUE(hasText(image, icon, scheme[QloColour::missingInputTint]));
    EXPECT_EQ(countPixelsNear(image, icon, scheme[QloColour::iconTint], 20), 0);
}

// The spinner is hidden after rendering.
TEST_F(Render, LoadingSpinner)
{
    QloLoadingSpinner spinner(scheme);
    Backdrop backdrop(scheme, spinner, 220, 220);
    for (int i = 0; i < 12; ++i) // arc from a quarter turn to 0.9 of a half turn
        spinner.step();
    const auto image = backdrop.render("loading-spinner");
    spinner.setVisible(false);

    const auto pi = juce::MathConstants<double>::pi;
    const int cx = 10 + 110, cy = 10 + 110;
    EXPECT_TRUE(
        pixelIs(image, cx, cy - 90, scheme[QloColour::progressRing])); // ring at the top: no arc there
    // The point at 0.7π clockwise from the top, at radius 90, lies on the arc, while the top
    // itself shows only the ring. The text is drawn in the centre.
    const auto a = 0.7 * pi;
    EXPECT_TRUE(pixelIs(image, cx + juce::roundToInt(90 * std::sin(a)),
                        cy - juce::roundToInt(90 * std::cos(a)), scheme[QloColour::progressArc]));
    EXPECT_TRUE(hasText(image, {cx - 80, cy - 25, 160, 50}, scheme[QloColour::text]));
}

// The stored value is true, so the toggle's knob is on the right and the track shows the off fill
// to its left. The divider runs along the row's last line at y = 115.
TEST_F(Render, SettingRows)
{
    auto props = std::make_unique<juce::PropertySet>();
    props->setValue("normaliseMatches", true);

    QloToggleSetting toggle(scheme, *props, "normaliseMatches", "Normalise Matches",
                            "Play previews at a matched loudness");
    Backdrop toggleBackdrop(scheme, toggle, 400, 116);
    auto image = toggleBackdrop.render("setting-toggle");
    EXPECT_TRUE(pixelIs(image, 10 + 200, 10 + 115, over(QloColour::divider))); // divider
    EXPECT_TRUE(
        pixelIs(image, 10 + 342 + 8, 10 + 15 + 14, over(QloColour::pillFillOff))); // track left of the knob
    EXPECT_TRUE(pixelIs(image, 10 + 342 + 36, 10 + 15 + 5, scheme[QloColour::pillFill])); // knob on the right
    EXPECT_TRUE(hasText(image, {10, 25, 200, 29}, scheme[QloColour::heading]));
    EXPECT_TRUE(hasText(image, {10, 63, 400, 53}, over(QloColour::descriptionText)));

    QloTwoWaySetting twoWay(scheme, *props, "barsToMatch", {"4 Bars", "8 Bars"}, {"4", "8"}, "Bars to Match",
                            "How many bars are recorded", true);
    Backdrop twoWayBackdrop(scheme, twoWay, 400, 116);
    image = twoWayBackdrop.render("setting-two-way");
    // In the two-way setting the left half is filled as chosen, and the right end shows the off
    // fill.
    EXPECT_TRUE(pixelIs(image, 10 + 256 + 6, 10 + 15 + 14, scheme[QloColour::pillFill])); // chosen left half
    EXPECT_TRUE(pixelIs(image, 10 + 400 - 6, 10 + 15 + 14, over(QloColour::pillFillOff)));

    QloNumericSliderSetting slider(scheme, *props, "playVolume", "Play Volume", "Preview level in dBFS", -32,
                                   0, 1, -6);
    Backdrop sliderBackdrop(scheme, slider, 400, 116);
    image = sliderBackdrop.render("setting-slider");
    // The slider's value text appears in the right-hand 150 pixels of the row.
    EXPECT_TRUE(hasText(image, {10 + 250, 25, 150, 29}, scheme[QloColour::text]));
}

// Six rows, using JUCE's argument order (separator, active, highlighted, ticked, has submenu): an
// item with the profile icon, a highlighted item, a disabled item, a separator, a ticked item with
// a shortcut, and an item with a submenu.
TEST_F(Render, PopupMenu)
{
    const auto& p = lnf->getPalette();
    const int border = lnf->getPopupMenuBorderSize(), itemHeight = 28, width = 240;
    const int items = 6;
    juce::Image image(juce::Image::ARGB, width, 2 * border + items * itemHeight, true);
    QloImageComponentBase icon(scheme, qlo::getSvgText(EmbeddedImage::menuProfile));
    {
        juce::Graphics g(image);
        lnf->drawPopupMenuBackground(g, image.getWidth(), image.getHeight());
        auto row = [&](int i)
        { return juce::Rectangle<int>(border, border + i * itemHeight, width - 2 * border, itemHeight); };
        lnf->drawPopupMenuItem(g, row(0), false, true, false, false, false, "Profile", {},
                               icon.getTintedDrawable(), nullptr);
        lnf->drawPopupMenuItem(g, row(1), false, true, true, false, false, "Settings", {}, nullptr, nullptr);
        lnf->drawPopupMenuItem(g, row(2), false, false, false, false, false, "Disabled", {}, nullptr,
                               nullptr);
        lnf->drawPopupMenuItem(g, row(3), true, true, false, false, false, {}, {}, nullptr, nullptr);
        lnf->drawPopupMenuItem(g, row(4), false, true, false, true, false, "Ticked", "Ctrl+T", nullptr,
                               nullptr);
        lnf->drawPopupMenuItem(g, row(5), false, true, false, false, true, "More", {}, nullptr, nullptr);
    }
    tls::uitest::savePng(image, "popup-menu");

    // Inside the left border, the menu background colour shows.
    EXPECT_TRUE(pixelIs(image, 3, 60, p[QloColour::popupMenuBackground]));
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha() < 255, true); // rounded corner
    const int y1 = border + itemHeight;
    // The highlighted row is filled with the background made 10 % darker.
    EXPECT_TRUE(pixelIs(image, width - border - 4, y1 + 3,
                        p[QloColour::popupMenuBackground].darker(0.1f))); // highlight fill
    EXPECT_TRUE(hasText(image, {40, border, 120, itemHeight}, p[QloColour::popupMenuText]));
    EXPECT_TRUE(hasText(image, {border, border, 30, itemHeight}, scheme[QloColour::iconTint])); // the icon
    // Disabled text is drawn at half alpha over the menu background.
    EXPECT_TRUE(hasText(image, {20, border + 2 * itemHeight, 120, itemHeight},
                        p[QloColour::popupMenuBackground].overlaidWith(
                            p[QloColour::popupMenuText].withMultipliedAlpha(0.5f))));
    EXPECT_TRUE(hasText(image, {border, border + 4 * itemHeight, 30, itemHeight},
                        p[QloColour::popupMenuText])); // tick
}

// The tooltip is drawn into a transparent image. Its corner pixel is less opaque than the
// background because the shape is rounded.
TEST_F(Render, Tooltip)
{
    const auto& p = lnf->getPalette();
    juce::Image image(juce::Image::ARGB, 220, 40, true);
    {
        juce::Graphics g(image);
        lnf->drawTooltip(g, "Google Login", image.getWidth(), image.getHeight());
    }
    tls::uitest::savePng(image, "tooltip");
    EXPECT_TRUE(pixelIs(image, 4, 20, p[QloColour::tooltipBackground]));
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(),
              p[QloColour::tooltipBackground].getAlpha()); // rounded corner
    EXPECT_TRUE(hasText(image, {40, 5, 140, 30}, p[QloColour::tooltipText]));
}

// The number of rows is a ceiling division: 30 images in 6 columns need 5 rows, and 31 would need
// 6. Each icon is drawn centred in its 56-pixel cell, inset by 6.
TEST_F(Render, EmbeddedImagesSheet)
{
    const auto& images = qlo::getEmbeddedImages();
    const int cell = 56, columns = 6, rows = ((int)images.size() + columns - 1) / columns;
    juce::Image sheet(juce::Image::ARGB, columns * cell, rows * cell, true);
    {
        juce::Graphics g(sheet);
        g.fillAll(bg());
        for (size_t i = 0; i < images.size(); ++i)
        {
            QloImageComponentBase icon(scheme, qlo::getSvgText(images[i].image));
            ASSERT_NE(icon.getTintedDrawable(), nullptr) << images[i].resourceName;
            const auto area =
                juce::Rectangle<float>((float)((int)i % columns * cell), (float)((int)i / columns * cell),
                                       (float)cell, (float)cell)
                    .reduced(6.0f);
            icon.getTintedDrawable()->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
        }
    }
    tls::uitest::savePng(sheet, "embedded-images");

    for (size_t i = 0; i < images.size(); ++i)
    {
        const juce::Rectangle<int> area((int)i % columns * cell, (int)i / columns * cell, cell, cell);
        // Tinted icons show the tint; the grip shows as a faint grey.
        const auto expected = images[i].tinted ? scheme[QloColour::iconTint]
                                               : bg().overlaidWith(juce::Colours::white.withAlpha(0.25f));
        // Each cell must hold at least 15 pixels within 30 of its expected colour: the icon tint
        // for tinted icons, and for the untinted image white at 0.25 over the background.
        EXPECT_GE(countPixelsNear(sheet, area, expected, 30), 15) << images[i].resourceName;
    }
}
