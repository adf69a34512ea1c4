#pragma once
#include <juce_core/juce_core.h>

namespace tlshost
{

struct ModuleClass
{
    juce::String category; ///< "Audio Module Class", "Component Controller Class", ...
    juce::String name;
    juce::String fuidHex; ///< the four words of the class identifier
};

/** Reads the class list straight from the module's factory. The module must already be loaded
    and initialised by the VST3 loader (this only opens another reference to it). Empty with
    `error` set when the library or its factory cannot be reached. */
juce::Array<ModuleClass> readModuleClasses(const juce::File& module, juce::String& error);

} // namespace tlshost
