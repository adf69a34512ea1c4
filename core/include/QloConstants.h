/*
 * Holds the service API and web bases for the four environments, the API version and path parts,
 * the default typeface and colours, the version text and the product, log and save-folder names,
 * plus the names of the setting keys. Each host is a macro with a built-in default that the build
 * may predefine. The juce::String copies are made from those macros at static initialisation, so a
 * host chosen at build time reaches every user of QloConstants.
 */
#pragma once
// Plug-in-wide text constants. Every translation unit holds its own copy (internal linkage);
// none is ever written after static initialisation.
#include <juce_core/juce_core.h>

#ifndef TLS_API_BASE_DEV
// Applies only when the build leaves this macro undefined; a predefined value replaces it without
// touching this file.
#define TLS_API_BASE_DEV "https://api.dev.tovralin.example/"
#endif
#ifndef TLS_API_BASE_STAGING
#define TLS_API_BASE_STAGING "https://api.staging.tovralin.example/"
#endif
#ifndef TLS_API_BASE_BETA
#define TLS_API_BASE_BETA "https://api.beta.tovralin.example/"
#endif
#ifndef TLS_API_BASE_PROD
#define TLS_API_BASE_PROD "https://api.tovralin.example/"
#endif
#ifndef TLS_WEB_BASE_DEV
#define TLS_WEB_BASE_DEV "https://dev.tovralin.example/"
#endif
#ifndef TLS_WEB_BASE_STAGING
#define TLS_WEB_BASE_STAGING "https://staging.tovralin.example/"
#endif
#ifndef TLS_WEB_BASE_BETA
#define TLS_WEB_BASE_BETA "https://beta.tovralin.example/"
#endif
#ifndef TLS_WEB_BASE_PROD
#define TLS_WEB_BASE_PROD "https://www.tovralin.example/"
#endif
#ifndef TLS_UPDATE_PAGE_ADDRESS
#define TLS_UPDATE_PAGE_ADDRESS "www.tovralin.example/plugin-versions/"
#endif

/** The service environment: 1 development, 2 staging, 3 beta, 4 production. */
using Environment = int;

namespace QloConstants
{
// Short environment names, in the same order as the numeric Environment values 1 to 4.
static const juce::String envDev{"dev"};
static const juce::String envStaging{"staging"};
static const juce::String envBeta{"beta"};
static const juce::String envProd{"prod"};

// The hosts are deployment configuration (CMake cache variables TLS_API_BASE_* etc.).
static const juce::String apiBaseDev{TLS_API_BASE_DEV};
static const juce::String apiBaseStaging{TLS_API_BASE_STAGING};
static const juce::String apiBaseBeta{TLS_API_BASE_BETA};
static const juce::String apiBaseProd{TLS_API_BASE_PROD};
static const juce::String webBaseDev{TLS_WEB_BASE_DEV};
static const juce::String webBaseStaging{TLS_WEB_BASE_STAGING};
static const juce::String webBaseBeta{TLS_WEB_BASE_BETA};
static const juce::String webBaseProd{TLS_WEB_BASE_PROD};

// API version text, kept apart from the per-environment bases.
static const juce::String apiVersion{"v5"};
static const juce::String updatePageAddress{TLS_UPDATE_PAGE_ADDRESS};
static const juce::String subscriptionsPath{"subscriptions"};
static const juce::String registerPath{"register"};

// A name kept as it stands; nothing in this header resolves it to a font.
static const juce::String typefaceName{"FIXED_PJSR"};
// Eight hex digits, the AARRGGBB form juce::Colour strings take; read that way, the leading FF is
// full opacity.
static const juce::String defaultColourBg1{"FF361F44"};
static const juce::String defaultColourBg2{"FF102832"};
static const juce::String defaultColourAccent{"FF00C2A2"};

// Two forms of the same version; both must change together.
static const juce::String pluginVersion{"2.0.5"};
static const juce::String pluginVersionText{"v2.0.5"};

// logFileName matches the "Tovralin.log" of QloLogger, and saveFolderName matches the "Tovralin"
// save folder of QloFiles.
static const juce::String productName{"TovralinLoopScout"};
static const juce::String logFileName{"Tovralin.log"};
static const juce::String saveFolderName{"Tovralin"};
} // namespace QloConstants

/** Names of the setting keys (case-sensitive); also reachable as QloSettings::Keys. */
struct QloSettingsKeys
{
    // The string values, not the member names, are the keys themselves and are case-sensitive.
    static constexpr const char* barsToMatch = "barsToMatch";
    static constexpr const char* syncToMatchPoint = "syncToMatchPoint";
    static constexpr const char* playVolume = "playVolume";
    static constexpr const char* normaliseMatches = "normaliseMatches";
    static constexpr const char* shiftDown = "shiftDown";
    static constexpr const char* shiftUp = "shiftUp";
    static constexpr const char* autoMultiplyBpm = "autoMultiplyBpm";
    static constexpr const char* platformOverride = "platformOverride";
    static constexpr const char* apiOverride = "apiOverride";
    static constexpr const char* user = "user";
    static constexpr const char* pass = "pass";
    static constexpr const char* colourBg1 = "colourBg1";
    static constexpr const char* colourBg2 = "colourBg2";
    static constexpr const char* colourAccent = "colourAccent";
    // These four stored keys are short texts that differ from their member names; always refer to
    // them through the members.
    static constexpr const char* lastMatchTime = "ulm";
    static constexpr const char* matchCount = "umc";
    static constexpr const char* lastMatchDay = "ulmd";
    static constexpr const char* dailyMatchCount = "udmc";
    // Development only: the service's API and web bases, so a local service can stand in.
    static constexpr const char* apiBase = "apiBase";
    static constexpr const char* webBase = "webBase";
};
