#pragma once
// Small helpers shared by the widgets: plug-in fonts, safe SVG parsing, the disabled look.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qlo
{
/** A font of the plug-in typeface ("FIXED_PJSR"), which the look-and-feel maps to the embedded
    faces: style "Bold" (medium face) or "Regular". */
juce::Font font(float height, bool bold);

/** Parses SVG text into a drawable. Text that is not SVG is logged and gives none. */
std::unique_ptr<juce::Drawable> parseSvg(const juce::String& svgText);

/** True when the component or its parent is disabled. */
bool isDisabledHere(const juce::Component& component);
} // namespace qlo
