#pragma once
// The plug-in's one look-and-feel, shared by every open editor of the process through
// juce::SharedResourcePointer<QloLookAndFeel>. Message thread only.
#include "QloColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Scroll bars, popup menus, tooltips and label fonts drawn in palette colours, and the two
    embedded typefaces standing in for the plug-in's typeface name "FIXED_PJSR" (regular for plain,
    medium for bold text).

    Fonts are resolved through JUCE's default look-and-feel, so each main window calls
    attachWindow when built and detachWindow when destroyed.

    The overrides paint with the palette of the most recently bound main window that is still
    open, or with an own palette of the default colours while none is bound. The look-and-feel is
    not a palette listener: it reads the entries each time it draws. */
class QloLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QloLookAndFeel();
    ~QloLookAndFeel() override;

    /** A main window opens: binds its palette and makes this JUCE's default look-and-feel (fonts
        resolve through the default), clearing JUCE's typeface cache when the default changes. */
    void attachWindow(const QloColourScheme& windowPalette);
    /** A main window closes: unbinds its palette; JUCE's default is reset only when it is still this
        instance and no other window is bound, so the windows left open keep palette and faces. */
    void detachWindow(const QloColourScheme& windowPalette);

    /** A main window's palette becomes the one the overrides paint with. */
    void bindPalette(const QloColourScheme& windowPalette);
    /** Forgets a window's palette (its window is closing). The palette of another window that is
        still bound takes over, else the own palette; nothing happens for an unknown palette. */
    void unbindPalette(const QloColourScheme& windowPalette);

    /** The palette the overrides paint with now. */
    const QloColourScheme& getPalette() const noexcept;
    const QloColourScheme& getOwnPalette() const noexcept { return ownPalette; }

    juce::Typeface::Ptr getRegularTypeface() const { return regularTypeface; }
    juce::Typeface::Ptr getMediumTypeface() const { return mediumTypeface; }

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSize() override;

    juce::Font getLabelFont(juce::Label&) override;

    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    QloColourScheme ownPalette;
    // Bound window palettes, oldest first; the last one paints.
    std::vector<const QloColourScheme*> boundPalettes;
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr mediumTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloLookAndFeel)
};
