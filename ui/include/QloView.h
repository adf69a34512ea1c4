#pragma once
// The base of every full-panel view of the main window: what the window shows around it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace qlo
{
class View : public juce::Component
{
public:
    /** Height of a band the main window fills at its top behind the view; 0 for none. */
    virtual int getTopBandHeight() const { return 0; }
    /** 0: no logo header, the view starts at the top; 1 or 2: the 70 px logo header above it. */
    virtual int getHeaderMode() const = 0;
    /** True when the 80 px bottom menu bar shows below the view. */
    virtual bool showsMenuBar() const = 0;
    /** True when the user button shows in the header. */
    virtual bool showsUserButton() const = 0;
};
} // namespace qlo
