/*
 * Reads named members from a JSON object with lenient typing and fixed fallbacks. A missing
 * member, or a value that is not an object, gives zero, false or empty; a member of the wrong type
 * is logged by name and gives a fallback value. Integer reads take numbers, booleans and numeric
 * strings and saturate to the int32 range, while boolean and string reads take only their own
 * type. Every lookup goes through one helper, so a member holding null counts as present and is
 * logged.
 */
#include "JsonAccess.h"

#include <cmath>
#include <cstdlib>

namespace
{
const nlohmann::json* member(const nlohmann::json& value, const char* name)
{
    // Arrays and scalars read as if the member were missing.
    if (!value.is_object())
        return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// Out-of-range numbers saturate instead of overflowing.
juce::int32 toInt32(double value)
{
    if (std::isnan(value))
        return 0;
    // Clamps and truncates: 3e9 gives 2147483647, -1e12 gives -2147483648, 2.9 gives 2; NaN is
    // handled first because it would pass through the clamp.
    return (juce::int32)juce::jlimit(-2147483648.0, 2147483647.0, value);
}

void logUnreadable(const char* name, const char* what)
{
    juce::Logger::writeToLog(juce::String(name) + " could not be read as a " + what);
}
} // namespace

juce::int32 jsonGetInt(const nlohmann::json& value, const char* name)
{
    const auto* m = member(value, name);
    if (m == nullptr)
        return 0;
    if (m->is_string())
        return toInt32((double)std::atol(m->get_ref<const std::string&>().c_str()));
    if (m->is_boolean())
        return m->get<bool>() ? 1 : 0;
    if (m->is_number_integer())
        return m->is_number_unsigned() ? toInt32((double)m->get<juce::uint64>())
                                       : toInt32((double)m->get<juce::int64>());
    if (m->is_number())
        return toInt32(m->get<double>());
    logUnreadable(name, "number");
    // A wrong type gives -1, unlike the 0 of a missing member.
    return -1;
}

double jsonGetDouble(const nlohmann::json& value, const char* name)
{
    const auto* m = member(value, name);
    if (m == nullptr)
        return 0.0;
    if (m->is_string())
        return juce::String::fromUTF8(m->get_ref<const std::string&>().c_str()).getDoubleValue();
    if (m->is_number())
        return m->get<double>();
    logUnreadable(name, "number");
    return 0.0;
}

bool jsonGetTuned(const nlohmann::json& value)
{
    const auto* m = member(value, "Tuned");
    // A missing "Tuned" counts as true, unlike jsonGetBool; a present non-boolean counts as false.
    if (m == nullptr)
        return true;
    if (m->is_boolean())
        return m->get<bool>();
    logUnreadable("Tuned", "string");
    return false;
}

bool jsonGetBool(const nlohmann::json& value, const char* name)
{
    const auto* m = member(value, name);
    if (m == nullptr)
        return false;
    if (m->is_boolean())
        return m->get<bool>();
    logUnreadable(name, "string");
    return false;
}

juce::String jsonGetString(const nlohmann::json& value, const char* name)
{
    const auto* m = member(value, name);
    if (m == nullptr)
        return {};
    if (m->is_string())
        return juce::String::fromUTF8(m->get_ref<const std::string&>().c_str());
    logUnreadable(name, "string");
    return {};
}

juce::String jsonGetStringEither(const nlohmann::json& value, const char* first, const char* second)
{
    // The first name wins whenever it is present, even with the wrong type; the second is then
    // never tried.
    return jsonGetString(value, member(value, first) != nullptr ? first : second);
}
