/*
 * Tests the QloLookAndFeel shared through juce::SharedResourcePointer: mapping the plugin's
 * typeface name to the embedded faces, label and popup menu fonts, the stack of bound palettes,
 * scrollbar drawing, and attaching windows as the JUCE default look and feel. The instance is
 * shared, so tests that bind palettes or attach windows undo every binding before they end,
 * leaving later tests with the look and feel's own palette. The final test also clears JUCE's
 * typeface cache.
 */
#include "QloConstants.h"
#include "QloLookAndFeel.h"
#include "QloUiHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using tls::uitest::pixelIs;
using tls::uitest::Scheme;

// The plugin typeface name matches in any letter case. Styles containing "Bold" map to the medium
// face and all other styles to the regular one.
TEST(LookAndFeel, PluginFontsMapToTheEmbeddedFaces)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    ASSERT_NE(lnf->getRegularTypeface(), nullptr);
    ASSERT_NE(lnf->getMediumTypeface(), nullptr);
    EXPECT_NE(lnf->getRegularTypeface(), lnf->getMediumTypeface());
    EXPECT_EQ(lnf->getRegularTypeface()->getName(), "Plus Jakarta Sans");
    EXPECT_EQ(lnf->getRegularTypeface()->getStyle(), "Regular");
    EXPECT_EQ(lnf->getMediumTypeface()->getStyle(), "Medium");

    const struct
    {
        const char* name;
        const char* style;
        bool medium;
    } cases[] = {
        {"fixed_pjsr", "Bold", true},        {"FIXED_PJSR", "Bold", true},
        {"FIXED_PJSR", "Regular", false},    {"Fixed_Pjsr", "Italic", false},
        {"FIXED_PJSR", "Bold Italic", true},
    };
    for (const auto& c : cases)
    {
        const auto face = lnf->getTypefaceForFont(juce::Font(c.name, c.style, 16.0f));
        EXPECT_EQ(face, c.medium ? lnf->getMediumTypeface() : lnf->getRegularTypeface())
            << c.name << " " << c.style;
    }

    // Any other name is JUCE's business.
    const auto other = lnf->getTypefaceForFont(juce::Font("DejaVu Sans", "Bold", 16.0f));
    // A different name is not mapped, so JUCE resolves it to neither embedded face.
    EXPECT_NE(other, lnf->getMediumTypeface());
    EXPECT_NE(other, lnf->getRegularTypeface());
}

// qlo::font(size, true) resolves to the medium face and false to the regular one, through the
// default look and feel the helper installs.
TEST(LookAndFeel, FontsResolveThroughTheDefaultLookAndFeel)
{
    tls::uitest::DefaultLookAndFeel lnf;
    EXPECT_EQ(qlo::font(20.0f, true).getTypefacePtr(), lnf->getMediumTypeface());
    EXPECT_EQ(qlo::font(20.0f, false).getTypefacePtr(), lnf->getRegularTypeface());
    // The bold face's glyphs differ from the regular one's.
    EXPECT_NE(qlo::font(20.0f, true).getStringWidthFloat("Matching"),
              qlo::font(20.0f, false).getStringWidthFloat("Matching"));
}

// A label in another typeface is shown in FIXED_PJSR at the label's own height and boldness. A
// label already in the plugin typeface keeps its name as written, in its own case, and its italic
// style.
TEST(LookAndFeel, LabelsShowThePluginTypefaceAtTheirHeightAndStyle)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    juce::Label label;

    label.setFont(juce::Font("DejaVu Sans", 21.0f, juce::Font::bold));
    auto f = lnf->getLabelFont(label);
    EXPECT_EQ(f.getTypefaceName(), "FIXED_PJSR");
    EXPECT_FLOAT_EQ(f.getHeight(), 21.0f);
    EXPECT_TRUE(f.isBold());

    label.setFont(juce::Font("fixed_pjsr", 13.0f, juce::Font::italic));
    f = lnf->getLabelFont(label);
    EXPECT_EQ(f.getTypefaceName(), "fixed_pjsr"); // kept as it is
    EXPECT_TRUE(f.isItalic());
}

// The popup menu font is 18 high and not bold, and the border is 6. The background colour is fully
// transparent, so the visible menu shape comes from drawPopupMenuBackground alone.
TEST(LookAndFeel, PopupMenuMetricsAndColours)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    const auto font = lnf->getPopupMenuFont();
    EXPECT_EQ(font.getTypefaceName(), QloConstants::typefaceName);
    EXPECT_FLOAT_EQ(font.getHeight(), 18.0f);
    EXPECT_FALSE(font.isBold());
    EXPECT_EQ(lnf->getPopupMenuBorderSize(), 6);
    EXPECT_EQ(lnf->findColour(juce::PopupMenu::backgroundColourId).getARGB(), 0x00ffffffu);
}

// The look and feel's own palette uses the default colours and is dark.
TEST(LookAndFeel, OwnPaletteHasTheDefaultColours)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    const auto& p = lnf->getOwnPalette();
    EXPECT_TRUE(p.isDark());
    EXPECT_EQ(p[QloColour::windowBackground1].getARGB(), 0xff361f44u);
    EXPECT_EQ(p[QloColour::windowBackground2].getARGB(), 0xff102832u);
    EXPECT_EQ(p[QloColour::playButtonIcon].getARGB(), 0xff00c2a2u);
}

// Both pointers share one instance, with a reference count of 2. When the last holder goes, the
// instance is destroyed; a new pointer builds a fresh one with a count of 1 that paints with its
// own palette, so the earlier binding does not carry over.
TEST(LookAndFeel, OneSharedInstanceWhichIsRebuiltAfterTheLastHolderGoes)
{
    Scheme windowPalette(tls::uitest::lightColours());
    {
        juce::SharedResourcePointer<QloLookAndFeel> first;
        juce::SharedResourcePointer<QloLookAndFeel> second;
        EXPECT_EQ(&first.get(), &second.get());
        EXPECT_EQ(second.getReferenceCount(), 2);
        first->bindPalette(windowPalette);
        EXPECT_EQ(&second->getPalette(), &windowPalette);
    }
    // A new window after the last one closed starts from the default palette.
    juce::SharedResourcePointer<QloLookAndFeel> again;
    EXPECT_EQ(again.getReferenceCount(), 1);
    EXPECT_EQ(&again->getPalette(), &again->getOwnPalette());
}

// The palette bound most recently paints. Unbinding removes that palette wherever it sits in the
// order, and unbinding a palette that was never bound changes nothing. With nothing bound, the
// look and feel falls back to its own palette.
TEST(LookAndFeel, ClosingOneOfTwoWindowsKeepsTheOthersPalette)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    Scheme windowA(tls::uitest::defaultColours()), windowB(tls::uitest::lightColours());

    lnf->bindPalette(windowA);
    lnf->bindPalette(windowB);
    EXPECT_EQ(&lnf->getPalette(), &windowB); // the one built last paints

    lnf->unbindPalette(windowB);
    EXPECT_EQ(&lnf->getPalette(), &windowA);
    lnf->unbindPalette(windowA);
    EXPECT_EQ(&lnf->getPalette(), &lnf->getOwnPalette());

    // Closing in the other order, and a palette that was never bound.
    lnf->bindPalette(windowA);
    lnf->bindPalette(windowB);
    lnf->unbindPalette(windowA);
    EXPECT_EQ(&lnf->getPalette(), &windowB);
    Scheme stranger;
    lnf->unbindPalette(stranger);
    EXPECT_EQ(&lnf->getPalette(), &windowB);
    lnf->unbindPalette(windowB);
    EXPECT_EQ(&lnf->getPalette(), &lnf->getOwnPalette());
}

// The arguments after the graphics context are x, y, width, height, vertical, thumb start, thumb
// size, mouse over and mouse down. The vertical thumb spans rows 30 to 90 on a bar 20 wide.
TEST(LookAndFeel, ScrollbarThumbIsInsetBySpacing)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    const auto& p = lnf->getPalette();
    juce::ScrollBar bar(true);

    auto draw = [&](bool vertical, bool mouseOver)
    {
        juce::Image image(juce::Image::ARGB, 40, 120, true);
        juce::Graphics g(image);
        if (vertical)
            lnf->drawScrollbar(g, bar, 0, 0, 20, 120, true, 30, 60, mouseOver, false);
        else
            lnf->drawScrollbar(g, bar, 0, 0, 40, 20, false, 5, 30, mouseOver, false);
        return image;
    };

    // No "spacing": the thumb loses 1 on each side along both axes.
    auto image = draw(true, false);
    // The centre of the thumb, at column 10, row 60.
    EXPECT_TRUE(pixelIs(image, 10, 60, p[QloColour::scrollThumb]));
    EXPECT_TRUE(
        pixelIs(image, 1, 60, p[QloColour::scrollThumb], 40)); // edge pixel, partly covered by the rounding
    // With the 1-pixel inset, columns 0 and 19 and rows 29 and 90 stay clear.
    EXPECT_EQ(image.getPixelAt(0, 60).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(19, 60).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(10, 29).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(10, 90).getAlpha(), 0);

    // "spacing" 3 on a vertical bar: 6 narrower.
    bar.getProperties().set("spacing", 3);
    image = draw(true, true);
    EXPECT_TRUE(pixelIs(image, 10, 60, p[QloColour::scrollThumbHighlighted]));
    // A spacing of 3 pulls each side in by 3, so columns 2 and 17 are clear and column 3 is the
    // first covered one.
    EXPECT_EQ(image.getPixelAt(2, 60).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(17, 60).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(3, 60).getAlpha(), 0);

    // Horizontal: the spacing still insets left and right; top and bottom lose 1.
    image = draw(false, false);
    // The horizontal thumb starts at x = 5. Inset by the spacing of 3 it starts at 8, so x = 7 is
    // clear and x = 9 is covered; row 0 is clear because of the 1-pixel top inset.
    EXPECT_EQ(image.getPixelAt(7, 10).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(9, 10).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(20, 0).getAlpha(), 0);
    EXPECT_TRUE(pixelIs(image, 20, 10, p[QloColour::scrollThumb]));

    // A thumb 2 long has no height left: nothing visible.
    juce::Image tiny(juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g(tiny);
        // A thumb 2 long loses 1 at each end and has no length left. All 20 × 20 = 400 pixels stay
        // transparent.
        lnf->drawScrollbar(g, bar, 0, 0, 20, 20, true, 5, 2, false, false);
    }
    EXPECT_EQ(tls::uitest::countPixelsNear(tiny, tiny.getBounds(), juce::Colours::transparentBlack, 0), 400);
}

// attachWindow makes this look and feel the JUCE default and binds the window's palette. Detaching
// one of two windows keeps it as the default, with the other window's palette. Detaching the last
// restores a different default and the look and feel's own palette.
TEST(LookAndFeel, ClosingOneOfTwoWindowsKeepsTheDefaultLookAndFeel)
{
    juce::SharedResourcePointer<QloLookAndFeel> lnf;
    auto* ours = &lnf.get();
    Scheme windowA(tls::uitest::defaultColours()), windowB(tls::uitest::lightColours());

    lnf->attachWindow(windowA);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    EXPECT_EQ(qlo::font(12.0f, true).getTypefacePtr(), lnf->getMediumTypeface());
    lnf->attachWindow(windowB);

    lnf->detachWindow(windowA);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    EXPECT_EQ(&lnf->getPalette(), &windowB);
    EXPECT_EQ(qlo::font(12.0f, false).getTypefacePtr(), lnf->getRegularTypeface());

    lnf->detachWindow(windowB);
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    EXPECT_EQ(&lnf->getPalette(), &lnf->getOwnPalette());
    juce::Typeface::clearTypefaceCache();
}
