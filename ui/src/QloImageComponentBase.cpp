/*
 * Holds an SVG drawable parsed once as a master and a tinted copy that the owning component
 * paints. The copy is rebuilt from the master whenever the colour scheme changes or a colour is
 * set. The base registers as a scheme listener only when it has SVG text, and it removes itself on
 * destruction only in that case.
 */
#include "QloImageComponentBase.h"

#include "QloUiHelpers.h"

QloImageComponentBase::QloImageComponentBase(QloColourScheme& scheme, const juce::String& svgText)
    : palette(&scheme)
{
    // Empty SVG text leaves master null: no listener is registered and tint() does nothing, so
    // getTintedDrawable stays null.
    if (svgText.isEmpty())
        return;

    master = qlo::parseSvg(svgText);
    palette->addListener(this);
    registered = true;
    colourSchemeChanged();
}

QloImageComponentBase::~QloImageComponentBase()
{
    if (registered)
        palette->removeListener(this);
}

void QloImageComponentBase::colourSchemeChanged()
{
    tint((*palette)[QloColour::iconTint]);
}

void QloImageComponentBase::setImageColour(juce::Colour colour)
{
    // The colour holds only until the next scheme change, which tints back to iconTint.
    tint(colour);
}

void QloImageComponentBase::tint(juce::Colour colour)
{
    // A fresh copy each time, so the master keeps its white.
    if (master == nullptr)
        return;
    tinted = master->createCopy();
    tinted->replaceColour(juce::Colours::white, colour);
}
