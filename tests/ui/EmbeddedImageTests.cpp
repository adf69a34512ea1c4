/*
 * Checks the embedded SVG images against a fixed table of declared width, height and viewBox, and
 * checks that they use no style markup. Each tinted image must draw only in white, so that tinting
 * recolours every visible pixel; the one untinted image must draw at about quarter opacity. Both
 * typefaces must start with the TrueType tag. QloImageComponentBase must re-tint when its palette
 * changes. SVG that does not parse must be logged and draw no icon, and each listener an image
 * component registers must be removed when it is destroyed.
 */
#include "QloEmbeddedResources.h"
#include "QloImageButtons.h"
#include "QloImageComponentBase.h"
#include "QloUiHelpers.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using qlo::EmbeddedImage;
using tls::uitest::renderDrawable;
using tls::uitest::Scheme;

namespace
{
// Held as text because the attributes are compared as strings, such as "100%" or "9.143".
struct DeclaredSize
{
    const char* width;
    const char* height;
    const char* viewBox;
};

// The declared sizes of the user interface's image table.
const std::map<EmbeddedImage, DeclaredSize>& declaredSizes()
{
    // Must hold one entry for each embedded image, because its size is compared with the image
    // table's size.
    static const std::map<EmbeddedImage, DeclaredSize> sizes{
        {EmbeddedImage::logo, {"3355", "533", "0 0 3355 533"}},
        {EmbeddedImage::emptyFavourites, {"100%", "100%", "0 0 70 60"}},
        {EmbeddedImage::emptyDragHistory, {"100%", "100%", "0 0 70 60"}},
        {EmbeddedImage::emptyFilteredOut, {"100%", "100%", "0 0 70 60"}},
        {EmbeddedImage::userGuest, {"100%", "100%", "0 0 24 24"}},
        {EmbeddedImage::userSignedIn, {"100%", "100%", "0 0 24 24"}},
        {EmbeddedImage::menuLogin, {"12", "10", "0 0 12 10"}},
        {EmbeddedImage::menuSettings, {"14", "14", "0 0 14 14"}},
        {EmbeddedImage::menuSounds, {"8", "8", "0 0 8 8"}},
        {EmbeddedImage::menuProfile, {"8", "9.143", "0 0 8 9.143"}},
        {EmbeddedImage::menuLogout, {"8", "7", "0 0 8 7"}},
        {EmbeddedImage::menuStart, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::menuMatches, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::menuFavourites, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::menuFilter, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::menuFilterActive, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::fieldPassword, {"12.19", "16", "0 0 12.19 16"}},
        {EmbeddedImage::fieldEmail, {"15.393", "12.2", "0 0 15.393 12.2"}},
        {EmbeddedImage::loginGoogle, {"40", "40", "0 0 40 40"}},
        {EmbeddedImage::loginFacebook, {"40", "40", "0 0 40 40"}},
        {EmbeddedImage::notification, {"13", "13", "0 0 13 13"}},
        {EmbeddedImage::pageLeft, {"100%", "100%", "0 0 10 10"}},
        {EmbeddedImage::pageRight, {"100%", "100%", "0 0 10 10"}},
        {EmbeddedImage::refresh, {"10", "9", "0 0 10 9"}},
        {EmbeddedImage::dragHandle, {"100%", "100%", "0 0 9 21"}},
        {EmbeddedImage::favouriteOn, {"22", "20", "0 0 22 20"}},
        {EmbeddedImage::favouriteOff, {"24", "24", "0 0 24 24"}},
        {EmbeddedImage::backArrow, {"29", "23", "0 0 29 23"}},
        {EmbeddedImage::chevronUp, {"12", "8", "0 0 12 8"}},
        {EmbeddedImage::chevronDown, {"12", "7", "0 0 12 7"}},
    };
    return sizes;
}

// visible counts pixels with alpha above 64, and maxAlpha is the highest alpha over the whole
// image.
struct PixelStats
{
    int visible = 0;   // alpha above 64
    int offColour = 0; // visible but not the expected colour
    int maxAlpha = 0;
};

// Scans every pixel. Faint pixels at alpha 64 or below count only towards maxAlpha.
PixelStats statsFor(const juce::Image& image, juce::Colour expected)
{
    PixelStats s;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            s.maxAlpha = std::max(s.maxAlpha, (int)c.getAlpha());
            if (c.getAlpha() <= 64)
                continue;
            ++s.visible;
            // The alpha is set to opaque before comparing, so that anti-aliased edge pixels are
            // judged by their RGB alone, within a tolerance of 8.
            if (!tls::uitest::coloursNear(c.withAlpha((juce::uint8)255), expected, 8))
                ++s.offColour;
        }
    return s;
}
} // namespace

TEST(EmbeddedImages, EveryImageHasItsDeclaredSize)
{
    const auto& images = qlo::getEmbeddedImages();
    EXPECT_EQ(images.size(), declaredSizes().size());
    for (const auto& info : images)
    {
        const auto text = qlo::getSvgText(info.image);
        ASSERT_TRUE(text.isNotEmpty()) << info.resourceName;
        auto xml = juce::XmlDocument::parse(text);
        ASSERT_NE(xml, nullptr) << info.resourceName;
        // ASSERT first, so that an image missing from the table stops the loop before at() would
        // throw.
        ASSERT_TRUE(declaredSizes().count(info.image)) << info.resourceName;
        const auto& size = declaredSizes().at(info.image);
        EXPECT_EQ(xml->getStringAttribute("width"), size.width) << info.resourceName;
        EXPECT_EQ(xml->getStringAttribute("height"), size.height) << info.resourceName;
        EXPECT_EQ(xml->getStringAttribute("viewBox"), size.viewBox) << info.resourceName;
        // Inline attributes only: no style sheets, no style attributes.
        EXPECT_FALSE(text.contains("style")) << info.resourceName;
    }
}

// Tinted images must render only white, with more than 20 visible pixels. The tinted copy must
// cover the same pixels, all in the tint, so tinting changes colour but never coverage.
TEST(EmbeddedImages, EveryImageParsesAndItsWhiteIsReplacedByTheTint)
{
    Scheme scheme;
    const juce::Colour tint(0xff2080c0);
    for (const auto& info : qlo::getEmbeddedImages())
    {
        SCOPED_TRACE(info.resourceName);
        const auto master = qlo::parseSvg(qlo::getSvgText(info.image));
        ASSERT_NE(master, nullptr);

        if (!info.tinted)
        {
            // The grip is drawn as it is: white at a quarter opacity.
            const auto s = statsFor(renderDrawable(*master), juce::Colours::white);
            // White at a quarter opacity renders at about 0.25 × 255 = 64. Such pixels fall under
            // the visible threshold, so only maxAlpha is checked.
            EXPECT_NEAR(s.maxAlpha, 64, 2);
            continue;
        }

        const auto white = statsFor(renderDrawable(*master), juce::Colours::white);
        EXPECT_GT(white.visible, 20);
        EXPECT_EQ(white.offColour, 0); // nothing but white: no default black fills

        QloImageComponentBase icon(scheme, qlo::getSvgText(info.image));
        icon.setImageColour(tint);
        ASSERT_NE(icon.getTintedDrawable(), nullptr);
        const auto tinted = statsFor(renderDrawable(*icon.getTintedDrawable()), tint);
        // Equal counts mean the tint replaced the white without adding or losing pixels.
        EXPECT_EQ(tinted.visible, white.visible);
        EXPECT_EQ(tinted.offColour, 0);
    }
}

// 0x00010000 is the sfnt version tag that TrueType-outline fonts start with. More than 1000 bytes
// rules out empty data.
TEST(EmbeddedImages, TypefaceDataIsTrueType)
{
    for (const auto& data : {qlo::getRegularTypefaceData(), qlo::getMediumTypefaceData()})
    {
        ASSERT_NE(data.data, nullptr);
        ASSERT_GT(data.size, 1000u);
        EXPECT_EQ(juce::ByteOrder::bigEndianInt(data.data), 0x00010000u); // TrueType outlines
    }
}

// The icon registers one listener on the scheme. Its tint follows the palette's icon tint: white
// on the dark defaults, black on the light colours. An explicit setImageColour lasts only until
// the next palette change, which applies the palette tint again.
TEST(ImageComponentBase, APaletteChangeReTintsTheIcon)
{
    Scheme scheme(tls::uitest::defaultColours());
    QloImageComponentBase icon(scheme, qlo::getSvgText(EmbeddedImage::menuStart));
    EXPECT_EQ(scheme.getNumListeners(), 1);
    EXPECT_EQ(statsFor(renderDrawable(*icon.getTintedDrawable()), juce::Colours::white).offColour, 0);

    scheme.setColours(tls::uitest::lightColours(), tls::uitest::lightColours(), 1.0f);
    const auto s = statsFor(renderDrawable(*icon.getTintedDrawable()), juce::Colours::black);
    EXPECT_GT(s.visible, 20);
    EXPECT_EQ(s.offColour, 0);

    // A given colour, then the palette's tint again on the next change.
    icon.setImageColour(juce::Colour(0xffff0000));
    EXPECT_EQ(statsFor(renderDrawable(*icon.getTintedDrawable()), juce::Colour(0xffff0000)).offColour, 0);
    scheme.setColours(tls::uitest::defaultColours(), tls::uitest::defaultColours(), 1.0f);
    EXPECT_EQ(statsFor(renderDrawable(*icon.getTintedDrawable()), juce::Colours::white).offColour, 0);
}

// Each broken text is handed to a button built in an inner scope. While it lives, it has no image
// and no tinted drawable, but it does register one listener. Leaving the scope must remove that
// listener, and the logger must have captured the parse failure.
TEST(ImageComponentBase, SvgThatDoesNotParseIsLoggedAndDrawsNothing)
{
    Scheme scheme;
    for (const char* broken : {"not xml at all <", "<<<>>>", "<html><body/></html>"})
    {
        SCOPED_TRACE(broken);
        tls::test::CapturingLogger log;
        {
            QloImageButton button("Broken", scheme, true, 6.0f, broken);
            EXPECT_FALSE(button.hasImage());
            EXPECT_EQ(button.getTintedDrawable(), nullptr);
            EXPECT_EQ(scheme.getNumListeners(), 1);
            button.setBounds(0, 0, 40, 40);
            scheme.setColours(tls::uitest::defaultColours(), tls::uitest::defaultColours(), 1.0f);
            // The background disc still paints; the icon is simply absent.
            const auto image = button.createComponentSnapshot(button.getLocalBounds());
            // The centre of the 40 × 40 button still shows the icon button's fill.
            EXPECT_TRUE(tls::uitest::pixelIs(image, 20, 20, scheme[QloColour::iconButtonFill]));
        }
        EXPECT_EQ(scheme.getNumListeners(), 0);
        EXPECT_TRUE(log.contains("could not be parsed"));
    }

    // Without SVG text nothing is parsed or registered.
    QloImageComponentBase none(scheme, {});
    EXPECT_FALSE(none.hasImage());
    EXPECT_EQ(scheme.getNumListeners(), 0);
}
