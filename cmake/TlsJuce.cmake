# JUCE is compiled exactly once: into the plug-in's shared-code static library. The plug-in
# wrappers, the standalone app and every test executable link that one library through
# `tls_juce`, which also carries JUCE's include paths and configuration defines so that
# every translation unit sees the same JUCE configuration.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

set(TLS_VENDOR_WEBSITE "https://www.tovralin.example" CACHE STRING "Vendor web address in the plug-in factory")
set(TLS_VENDOR_EMAIL "support@tovralin.example" CACHE STRING "Vendor e-mail in the plug-in factory")

if(WIN32)
    set(TLS_PLUGIN_FORMATS VST3)
else()
    set(TLS_PLUGIN_FORMATS VST3 Standalone)
endif()

juce_add_plugin(TovralinLoopScout
    COMPANY_NAME "Tovralin"
    COMPANY_WEBSITE "${TLS_VENDOR_WEBSITE}"
    COMPANY_EMAIL "${TLS_VENDOR_EMAIL}"
    PRODUCT_NAME "TovralinLoopScout"
    VERSION 2.0.5
    PLUGIN_MANUFACTURER_CODE Tovr
    PLUGIN_CODE Qlox
    FORMATS ${TLS_PLUGIN_FORMATS}
    VST3_CATEGORIES Fx Analyzer
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_CURL TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

set(TLS_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_compile_definitions(TovralinLoopScout PUBLIC ${TLS_JUCE_CONFIG})
target_link_libraries(TovralinLoopScout
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_cryptography
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

if(NOT WIN32)
    pkg_check_modules(TLS_CODECS REQUIRED IMPORTED_TARGET zlib flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(TovralinLoopScout PUBLIC PkgConfig::TLS_CODECS)
else()
    # Static Windows builds of the codec and image libraries Debian's JUCE leaves out, made by
    # tools/windows/build-deps.sh into TLS_WIN_DEPS_PREFIX (on the toolchain's find-root).
    set(ZLIB_USE_STATIC_LIBS ON)
    find_package(ZLIB REQUIRED)
    find_path(TLS_WIN_DEPS_INCLUDE_DIR jpegint.h REQUIRED)
    set(tls_win_deps_libs)
    foreach(lib vorbisenc vorbisfile vorbis ogg FLAC png16 jpeg)
        find_library(TLS_WIN_LIB_${lib} NAMES ${lib} REQUIRED)
        list(APPEND tls_win_deps_libs ${TLS_WIN_LIB_${lib}})
    endforeach()
    # Also linked by the other JUCE programs (the VST3 host) for the same reason.
    add_library(tls_windows_deps INTERFACE)
    target_include_directories(tls_windows_deps INTERFACE ${TLS_WIN_DEPS_INCLUDE_DIR})
    # FLAC's headers would otherwise declare its functions as DLL imports.
    target_compile_definitions(tls_windows_deps INTERFACE FLAC__NO_DLL)
    # FLAC is built with stack protection, whose runtime mingw keeps in libssp.
    target_link_libraries(tls_windows_deps INTERFACE ${tls_win_deps_libs} ZLIB::ZLIB ssp)
    target_link_libraries(TovralinLoopScout PUBLIC tls_windows_deps)
endif()

# Everything that includes JUCE headers links this.
add_library(tls_juce INTERFACE)
target_include_directories(tls_juce INTERFACE
    $<TARGET_PROPERTY:TovralinLoopScout,INCLUDE_DIRECTORIES>)
target_compile_definitions(tls_juce INTERFACE
    $<FILTER:$<TARGET_PROPERTY:TovralinLoopScout,COMPILE_DEFINITIONS>,EXCLUDE,JUCE_SHARED_CODE>)
target_link_libraries(tls_juce INTERFACE TovralinLoopScout)

# The area libraries reach the product wrappers (VST3, Standalone) only here, after they
# exist, so that the shared-code library never depends on them.
function(tls_link_plugin_product)
    foreach(format IN LISTS TLS_PLUGIN_FORMATS)
        target_link_libraries(TovralinLoopScout_${format} PRIVATE tls_plugin)
    endforeach()
    # No test runs the standalone app: it is built when asked for
    # (cmake --build <build> --target TovralinLoopScout_Standalone).
    if(TARGET TovralinLoopScout_Standalone)
        set_target_properties(TovralinLoopScout_Standalone PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()

    # The VST3 module exports a factory that guards JUCE's against oversized host blocks:
    # JUCE's own factory function is renamed and kept private in its wrapper.
    get_target_property(client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set_source_files_properties("${client_path}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
        PROPERTIES
            COMPILE_DEFINITIONS GetPluginFactory=tlsJuceGetPluginFactory
            COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/plugin/vst3/HideJuceFactoryExport.h")
    target_sources(TovralinLoopScout_VST3 PRIVATE ${PROJECT_SOURCE_DIR}/plugin/vst3/BlockSizeGuard.cpp)
endfunction()
