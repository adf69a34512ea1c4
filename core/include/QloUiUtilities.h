#pragma once
// Icon and font helpers for the views. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The SVG document drawn into a transparent 48 x 48 image, scaled to fit and centred. An
    unreadable document gives the empty transparent image. */
juce::Image renderSvgIcon(const char* svgText);

/** A drawable of the SVG document; null for a null text, unparsable XML or a document that is
    not SVG. */
std::unique_ptr<juce::Drawable> drawableFromSvg(const char* svgText);

/** The plug-in's typeface ("FIXED_PJSR") at a height, with juce::Font style flags (1 bold,
    2 italic, 4 underlined). */
juce::Font makeUiFont(float height, int styleFlags);
