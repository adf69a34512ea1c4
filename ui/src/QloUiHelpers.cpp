/*
 * Small drawing helpers shared by the UI: a font in the app's typeface, an SVG parser that logs
 * and returns null when parsing fails, and a check for whether a component or its direct parent is
 * disabled.
 */
#include "QloUiHelpers.h"

#include "QloConstants.h"

namespace qlo
{
juce::Font font(float height, bool bold)
{
    return juce::Font(QloConstants::typefaceName, height, bold ? juce::Font::bold : juce::Font::plain);
}

std::unique_ptr<juce::Drawable> parseSvg(const juce::String& svgText)
{
    // Never dereference a failed parse: a broken image is drawn as nothing.
    auto xml = juce::XmlDocument::parse(svgText);
    std::unique_ptr<juce::Drawable> drawable;
    if (xml != nullptr)
        drawable = juce::Drawable::createFromSVG(*xml);
    if (drawable == nullptr)
        juce::Logger::writeToLog("SVG image could not be parsed (" + juce::String(svgText.length()) +
                                 " characters); it is not drawn");
    return drawable;
}

bool isDisabledHere(const juce::Component& component)
{
    const auto* parent = component.getParentComponent();
    // Only one level up is checked; a disabled grandparent or higher ancestor is not seen here.
    return !component.isEnabled() || (parent != nullptr && !parent->isEnabled());
}
} // namespace qlo
