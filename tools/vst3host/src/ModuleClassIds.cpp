/*
 * Lists a VST3 module's classes by opening the library itself, fetching its factory through the
 * exported GetPluginFactory and asking for each class's category, name and identifier. Identifier
 * bytes go through fuidWords, with the layout fixed at compile time by COM_COMPATIBLE, and then
 * through fuidToHex. A class whose info cannot be read is skipped silently.
 */
#include "ModuleClassIds.h"
#include "HostSupport.h"

#include <pluginterfaces/base/ipluginbase.h>

namespace tlshost
{

namespace
{
// The factory's texts fill fixed arrays and need not end with a zero.
juce::String fromFixedText(const char* text, size_t capacity)
{
    // Reads at most capacity bytes, so a full array is never read past its end.
    size_t length = 0;
    while (length < capacity && text[length] != 0)
        ++length;
    return juce::String::fromUTF8(text, (int)length);
}
} // namespace

juce::Array<ModuleClass> readModuleClasses(const juce::File& module, juce::String& error)
{
    juce::Array<ModuleClass> classes;
    juce::DynamicLibrary library;
    if (!library.open(module.getFullPathName()))
    {
        error = "cannot open " + module.getFullPathName();
        return classes;
    }

    auto getFactory = reinterpret_cast<GetFactoryProc>(library.getFunction("GetPluginFactory"));
    Steinberg::IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
    {
        error = "the module has no plug-in factory";
        return classes;
    }

#if COM_COMPATIBLE
    constexpr bool comLayout = true;
#else
    constexpr bool comLayout = false;
#endif

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) != Steinberg::kResultOk)
            continue;
        ModuleClass c;
        c.category = fromFixedText(info.category, sizeof info.category);
        c.name = fromFixedText(info.name, sizeof info.name);
        c.fuidHex = fuidToHex(fuidWords(reinterpret_cast<const unsigned char*>(info.cid), comLayout));
        classes.add(c);
    }
    // The factory reference obtained above is released once the list is read; the library handle
    // closes when it goes out of scope.
    factory->release();
    return classes;
}

} // namespace tlshost
