/*
 * Converts SVG text into drawables and into fixed 48x48 icon images, and builds fonts in the
 * shared UI typeface.
 */
#include "QloUiUtilities.h"

#include "QloConstants.h"

std::unique_ptr<juce::Drawable> drawableFromSvg(const char* svgText)
{
    if (svgText == nullptr)
        return nullptr;
    if (const auto xml = juce::XmlDocument::parse(juce::String::fromUTF8(svgText)))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}

juce::Image renderSvgIcon(const char* svgText)
{
    // Created cleared, so an SVG that is null or fails to parse yields a blank 48x48 image rather
    // than an error.
    juce::Image image(juce::Image::ARGB, 48, 48, true);
    if (const auto drawable = drawableFromSvg(svgText))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, 48.0f, 48.0f),
                             juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}

juce::Font makeUiFont(float height, int styleFlags)
{
    return juce::Font(QloConstants::typefaceName, height, styleFlags);
}
