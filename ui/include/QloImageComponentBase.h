#pragma once
// A mix-in owning one tinted icon: the SVG is parsed once into a white master; what the owner
// paints is a copy in which opaque white is replaced by palette entry 12 (or a given colour),
// renewed on every palette change. Message thread only.
#include "QloColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QloImageComponentBase : public QloColourScheme::Listener
{
public:
    /** With SVG text: parses it, registers with the palette and tints. Text that does not parse is
        logged and leaves no drawables (nothing is painted). With empty text nothing is parsed or
        registered. */
    QloImageComponentBase(QloColourScheme& palette, const juce::String& svgText);
    /** Unregisters from the palette if it registered. */
    ~QloImageComponentBase() override;

    /** Re-tints with palette entry 12 (the normal tint). */
    void colourSchemeChanged() override;
    /** Re-tints with the given colour (e.g. the missing-input red). */
    void setImageColour(juce::Colour colour);

    /** The drawable to paint, or none. */
    juce::Drawable* getTintedDrawable() const noexcept { return tinted.get(); }
    bool hasImage() const noexcept { return master != nullptr; }

protected:
    QloColourScheme* palette;

private:
    void tint(juce::Colour colour);

    std::unique_ptr<juce::Drawable> tinted;
    std::unique_ptr<juce::Drawable> master;
    bool registered = false;

    JUCE_DECLARE_NON_COPYABLE(QloImageComponentBase)
};
