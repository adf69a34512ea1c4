// Forced into JUCE's VST3 wrapper only: its factory function is renamed there (see
// plugin/CMakeLists.txt) and must not be exported; the module exports the guarded factory of
// BlockSizeGuard.cpp under the standard name.
#pragma once
#include "juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/fplatform.h"
#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
