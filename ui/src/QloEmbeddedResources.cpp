/*
 * Builds one static table that links each EmbeddedImage value to an SVG blob and its byte size in
 * QloBinaryData, and serves it through lookups. getEmbeddedImages exposes only the info part of
 * each row. getSvgText decodes the bytes of the matching row into text. Two further functions hand
 * out the raw bytes of the regular and medium TrueType faces. The table is built on first use and
 * lives for the rest of the program, so the references returned here never dangle.
 */
#include "QloEmbeddedResources.h"

#include "QloBinaryData.h"

namespace qlo
{
namespace
{
// One row of the table: the public info plus a pointer to the embedded bytes and their length.
struct Entry
{
    EmbeddedImageInfo info;
    const char* data;
    // Byte count of data; getSvgText decodes exactly this many bytes, so the blob needs no
    // terminator.
    int size;
};

// Function-local static, so the table is built once on the first call from any of the lookups
// below, never before.
const std::vector<Entry>& entries()
{
    using namespace QloBinaryData;
    // The filter menu's plain and active entries draw the same funnel: one file serves both.
    static const std::vector<Entry> table{
        {{EmbeddedImage::logo, "Logo_svg", true}, Logo_svg, Logo_svgSize},
        {{EmbeddedImage::emptyFavourites, "EmptyFavourites_svg", true},
         EmptyFavourites_svg,
         EmptyFavourites_svgSize},
        {{EmbeddedImage::emptyDragHistory, "EmptyDragHistory_svg", true},
         EmptyDragHistory_svg,
         EmptyDragHistory_svgSize},
        {{EmbeddedImage::emptyFilteredOut, "EmptyFilteredOut_svg", true},
         EmptyFilteredOut_svg,
         EmptyFilteredOut_svgSize},
        {{EmbeddedImage::userGuest, "UserGuest_svg", true}, UserGuest_svg, UserGuest_svgSize},
        {{EmbeddedImage::userSignedIn, "UserSignedIn_svg", true}, UserSignedIn_svg, UserSignedIn_svgSize},
        {{EmbeddedImage::menuLogin, "MenuLogin_svg", true}, MenuLogin_svg, MenuLogin_svgSize},
        {{EmbeddedImage::menuSettings, "MenuSettings_svg", true}, MenuSettings_svg, MenuSettings_svgSize},
        {{EmbeddedImage::menuSounds, "MenuSounds_svg", true}, MenuSounds_svg, MenuSounds_svgSize},
        {{EmbeddedImage::menuProfile, "MenuProfile_svg", true}, MenuProfile_svg, MenuProfile_svgSize},
        {{EmbeddedImage::menuLogout, "MenuLogout_svg", true}, MenuLogout_svg, MenuLogout_svgSize},
        {{EmbeddedImage::menuStart, "MenuStart_svg", true}, MenuStart_svg, MenuStart_svgSize},
        {{EmbeddedImage::menuMatches, "MenuMatches_svg", true}, MenuMatches_svg, MenuMatches_svgSize},
        {{EmbeddedImage::menuFavourites, "MenuFavourites_svg", true},
         MenuFavourites_svg,
         MenuFavourites_svgSize},
        {{EmbeddedImage::menuFilter, "MenuFilter_svg", true}, MenuFilter_svg, MenuFilter_svgSize},
        {{EmbeddedImage::menuFilterActive, "MenuFilter_svg", true}, MenuFilter_svg, MenuFilter_svgSize},
        {{EmbeddedImage::fieldPassword, "IconPassword_svg", true}, IconPassword_svg, IconPassword_svgSize},
        {{EmbeddedImage::fieldEmail, "IconEmail_svg", true}, IconEmail_svg, IconEmail_svgSize},
        {{EmbeddedImage::loginGoogle, "LoginGoogle_svg", true}, LoginGoogle_svg, LoginGoogle_svgSize},
        {{EmbeddedImage::loginFacebook, "LoginFacebook_svg", true}, LoginFacebook_svg, LoginFacebook_svgSize},
        {{EmbeddedImage::notification, "Notification_svg", true}, Notification_svg, Notification_svgSize},
        {{EmbeddedImage::pageLeft, "PageLeft_svg", true}, PageLeft_svg, PageLeft_svgSize},
        {{EmbeddedImage::pageRight, "PageRight_svg", true}, PageRight_svg, PageRight_svgSize},
        {{EmbeddedImage::refresh, "Refresh_svg", true}, Refresh_svg, Refresh_svgSize},
        {{EmbeddedImage::dragHandle, "DragHandle_svg", false}, DragHandle_svg, DragHandle_svgSize},
        {{EmbeddedImage::favouriteOn, "FavouriteOn_svg", true}, FavouriteOn_svg, FavouriteOn_svgSize},
        {{EmbeddedImage::favouriteOff, "FavouriteOff_svg", true}, FavouriteOff_svg, FavouriteOff_svgSize},
        {{EmbeddedImage::backArrow, "BackArrow_svg", true}, BackArrow_svg, BackArrow_svgSize},
        {{EmbeddedImage::chevronUp, "ChevronUp_svg", true}, ChevronUp_svg, ChevronUp_svgSize},
        {{EmbeddedImage::chevronDown, "ChevronDown_svg", true}, ChevronDown_svg, ChevronDown_svgSize},
    };
    // Rows keep the declared order; getEmbeddedImages reports them in this order, and getSvgText
    // returns the first row whose image matches.
    return table;
}
} // namespace

// Copies the info of every row into a second static vector on first call; later calls return the
// same vector without scanning again.
const std::vector<EmbeddedImageInfo>& getEmbeddedImages()
{
    static const std::vector<EmbeddedImageInfo> infos = []
    {
        std::vector<EmbeddedImageInfo> result;
        for (const auto& entry : entries())
            result.push_back(entry.info);
        return result;
    }();
    return infos;
}

// Linear scan of the table. For example, menuFilterActive and menuFilter both land on
// MenuFilter_svg and give identical text. An image with no row trips jassertfalse in debug builds
// and yields an empty string, which QloImageComponentBase treats as "no icon".
juce::String getSvgText(EmbeddedImage image)
{
    for (const auto& entry : entries())
        if (entry.info.image == image)
            return juce::String::fromUTF8(entry.data, entry.size);
    jassertfalse;
    return {};
}

EmbeddedData getRegularTypefaceData()
{
    // The int size from QloBinaryData is cast to size_t to fit EmbeddedData; the bytes themselves
    // stay in the binary data.
    return {QloBinaryData::TypefaceRegular_ttf, (size_t)QloBinaryData::TypefaceRegular_ttfSize};
}

EmbeddedData getMediumTypefaceData()
{
    return {QloBinaryData::TypefaceMedium_ttf, (size_t)QloBinaryData::TypefaceMedium_ttfSize};
}
} // namespace qlo
