#include "FuzzTargets.h"
#include "QloSafeText.h"

int tls::fuzz::localXmlFile(const uint8_t* data, size_t size)
{
    // What the settings and credential readers do with a file's bytes: screen, then parse,
    // then read the values the way each reader does.
    const auto* text = reinterpret_cast<const char*>(data);
    if (screenXmlText(text, size, {64 * 1024, 32}).isNotEmpty())
        return 0;
    if (!isValidUtf8Text(text, size))
        fuzzFailure("screen passed malformed UTF-8");
    auto root = juce::parseXML(juce::String::fromUTF8(text, (int)size));
    if (root == nullptr)
        return 0;
    root->getStringAttribute("username");
    root->getStringAttribute("refreshToken");
    for (auto* value : root->getChildWithTagNameIterator("VALUE"))
    {
        const auto name = value->getStringAttribute("name");
        if (auto* child = value->getFirstChildElement())
            child->toString();
        else
            value->getStringAttribute("val").getIntValue();
        (void)name;
    }
    return 0;
}
