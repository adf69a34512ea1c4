#pragma once
// Shared fixtures of the user-interface tests: schemes, the look-and-feel made default, offscreen
// snapshots written as PNG artefacts, and colour checks at known points.
#include "QloColourScheme.h"
#include "QloLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace tls::uitest
{
inline QloSchemeColours defaultColours()
{
    return {QloSettings::parseColour("FF361F44"), QloSettings::parseColour("FF102832"),
            QloSettings::parseColour("FF00C2A2")};
}

inline QloSchemeColours lightColours()
{
    return {juce::Colour(0xffffffff), juce::Colour(0xffffffff), juce::Colour(0xff0070f0)};
}

/** A palette set once to the given colours. */
struct Scheme : QloColourScheme
{
    explicit Scheme(const QloSchemeColours& colours = defaultColours())
    {
        setColours(colours, colours, 1.0f);
    }
};

/** The shared look-and-feel as JUCE's default while it lives, as a main window makes it. */
struct DefaultLookAndFeel
{
    DefaultLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lnf.get());
        juce::Typeface::clearTypefaceCache();
    }
    ~DefaultLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::Typeface::clearTypefaceCache();
    }
    QloLookAndFeel* operator->() { return &lnf.get(); }

    juce::SharedResourcePointer<QloLookAndFeel> lnf;
};

/** Where rendered images go: $TLS_UI_ARTEFACT_DIR, else the build tree's folder. */
inline juce::File artefactFolder()
{
    if (const char* env = std::getenv("TLS_UI_ARTEFACT_DIR"); env != nullptr && *env != 0)
        return juce::File(juce::String::fromUTF8(env));
    return juce::File(TLS_UI_ARTEFACT_DIR);
}

inline void savePng(const juce::Image& image, const juce::String& name)
{
    const auto folder = artefactFolder();
    ASSERT_TRUE(folder.createDirectory().wasOk()) << folder.getFullPathName();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(image, out));
}

/** Paints background colour 1 (opaque) behind one child, so expected colours are plain blends. */
class Backdrop : public juce::Component
{
public:
    Backdrop(QloColourScheme& schemeToUse, juce::Component& child, int width, int height, int padding = 10)
        : scheme(schemeToUse)
    {
        setSize(width + 2 * padding, height + 2 * padding);
        addAndMakeVisible(child);
        child.setBounds(padding, padding, width, height);
    }

    void paint(juce::Graphics& g) override { g.fillAll(background()); }
    juce::Colour background() const { return scheme[QloColour::windowBackground1]; }

    /** Renders and saves the snapshot under `name`. */
    juce::Image render(const juce::String& name)
    {
        auto image = createComponentSnapshot(getLocalBounds(), true, 1.0f);
        savePng(image, name);
        return image;
    }

private:
    QloColourScheme& scheme;
};

inline bool coloursNear(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 3)
{
    const auto actual = image.getPixelAt(x, y);
    if (coloursNear(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString(true) << ", expected "
           << expected.toDisplayString(true);
}

/** Number of pixels in `area` within `tolerance` of `colour` (text is found this way). */
inline int countPixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                           int tolerance = 24)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear(image.getPixelAt(x, y), colour, tolerance))
                ++count;
    return count;
}

/** Draws a drawable into a transparent square image. */
inline juce::Image renderDrawable(const juce::Drawable& drawable, int size = 48)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    drawable.drawWithin(g, {0.0f, 0.0f, (float)size, (float)size}, juce::RectanglePlacement::centred, 1.0f);
    return image;
}
} // namespace tls::uitest
