#pragma once
// The images and typefaces compiled into the plug-in (resources/). Icons are white SVG texts,
// re-tinted at run time by replacing opaque white with a palette entry.
#include <juce_core/juce_core.h>

#include <vector>

namespace qlo
{
/** Every embedded SVG, by role. The comments give the item of the user interface's image table. */
enum class EmbeddedImage
{
    logo,            // 3: header logo
    emptyFavourites, // 4-6: empty-state pictures, 70 x 60
    emptyDragHistory,
    emptyFilteredOut,
    userGuest,        // 7: user button, guest
    userSignedIn,     // 8: user button, signed-in user
    menuLogin,        // 9: user-menu items
    menuSettings,     // 11
    menuSounds,       // 12
    menuProfile,      // 13
    menuLogout,       // 15
    menuStart,        // 16: bottom menu
    menuMatches,      // 17
    menuFavourites,   // 18
    menuFilter,       // 19: the funnel
    menuFilterActive, // 20: the same funnel, source of the active mark
    fieldPassword,    // 21: login form fields
    fieldEmail,       // 22
    loginGoogle,      // 23: social-login buttons
    loginFacebook,    // 24
    notification,     // 25: notification banner
    pageLeft,         // 26: paging arrows
    pageRight,        // 27
    refresh,          // 28
    dragHandle,       // 29: result-row grip, drawn without tinting (grey through its own opacity)
    favouriteOn,      // 30: favourite button, filled heart
    favouriteOff,     // 31: favourite button, outline heart
    backArrow,        // 32
    chevronUp,        // 33: filter-section open/close
    chevronDown       // 34
};

struct EmbeddedImageInfo
{
    EmbeddedImage image;
    const char* resourceName; // the binary-data name, e.g. "Logo_svg"
    bool tinted;              // drawn white and re-tinted by its users
};

/** All embedded images, in the order of the enum. */
const std::vector<EmbeddedImageInfo>& getEmbeddedImages();

/** The SVG text of an embedded image; never empty for a listed image. */
juce::String getSvgText(EmbeddedImage image);

/** The embedded typeface files (TrueType): regular for plain text, medium for bold text. */
struct EmbeddedData
{
    const void* data = nullptr;
    size_t size = 0;
};
EmbeddedData getRegularTypefaceData();
EmbeddedData getMediumTypefaceData();
} // namespace qlo
