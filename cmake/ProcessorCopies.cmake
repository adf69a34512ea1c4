# Per-processor copies of a kernel: each copy is its own object library compiled with exactly
# its level's flags, so that no instruction above the level can leak into it. Nothing inline
# or templated may be shared across copies (the linker could keep one instance for all);
# each copy uses its own namespace or internal linkage.
#
#   tls_add_processor_copy(<name> LEVEL avx|sse42|sse3|sse2 SOURCES ... [INCLUDES ...] [INTO <lib>]
#                          [CLANG] [BASE <level> [FUNCTIONS <function>=<ext>[,<ext>...] ...]])
#
# The object library <name> is created. With INTO, its objects go into <lib> and <lib> waits
# for the copy's instruction audit; without it, link <name> (PRIVATE) into the area's library
# yourself. Every copy is audited: the build fails when its object code holds an instruction
# above its level (see tls_audit_processor_copy).
#
# BASE: a copy whose processor has LEVEL but whose functions keep to a lower level, all but a
# named few: the unit is compiled with BASE's flags, each function named in FUNCTIONS raises
# itself with a target attribute to the extensions its rule names (sse3, ssse3, sse4.1, sse4.2,
# avx; within LEVEL), and the audit holds every function to BASE and each named one to BASE
# plus its extensions. The rules stay on the target (TLS_PROCESSOR_BASE and
# TLS_PROCESSOR_FUNCTIONS) for other builds of the same sources.
#
# CLANG: clang++ compiles the copy (same flags, same target, Windows included), where the
# build machine has it. For the FFT copies its code runs 2-11 % faster than GCC 12's; the
# arithmetic stays the same (no contraction, no fast math), and so do the results.
#
set(TLS_COPY_FLAGS_avx   -mavx -mno-avx2 -mno-fma -mno-f16c -mno-bmi -mno-bmi2 -mno-avx512f)
set(TLS_COPY_FLAGS_sse42 -msse4.1 -mno-sse4.2 -mno-popcnt -mno-avx)
set(TLS_COPY_FLAGS_sse3  -msse3 -mno-ssse3 -mno-sse4.1 -mno-avx)
set(TLS_COPY_FLAGS_sse2  -msse2 -mno-sse3 -mno-avx)

if(MINGW)
    # GCC does not realign the Win64 stack for 32-byte spills; unaligned moves keep AVX code
    # from faulting on them (same speed on aligned data).
    list(APPEND TLS_COPY_FLAGS_avx -Wa,-muse-unaligned-vector-move)
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
set(TLS_COPY_AUDIT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tls_audit_copy.py)
if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP objdump)
endif()
if(NOT Python3_Interpreter_FOUND OR NOT CMAKE_OBJDUMP)
    message(STATUS "processor copy audit off (needs python3 and objdump)")
endif()

find_program(TLS_COPY_CLANG NAMES clang++-14 clang++)
if(TLS_COPY_CLANG AND Python3_Interpreter_FOUND)
    set(TLS_COPY_CLANG_LAUNCHER ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tls_clang_copy.py
                                --clang ${TLS_COPY_CLANG})
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        list(APPEND TLS_COPY_CLANG_LAUNCHER --ccache ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    if(MINGW)
        list(APPEND TLS_COPY_CLANG_LAUNCHER --target ${TLS_MINGW_TRIPLE})
        foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
            if(dir MATCHES "/include/c\\+\\+")
                list(APPEND TLS_COPY_CLANG_LAUNCHER --cxx-include ${dir})
            endif()
        endforeach()
    endif()
    list(APPEND TLS_COPY_CLANG_LAUNCHER --)
else()
    message(STATUS "processor copies marked CLANG use ${CMAKE_CXX_COMPILER} (needs clang++ and python3)")
endif()

function(tls_add_processor_copy name)
    cmake_parse_arguments(C "CLANG" "LEVEL;INTO;BASE" "SOURCES;INCLUDES;FUNCTIONS" ${ARGN})
    if(NOT DEFINED TLS_COPY_FLAGS_${C_LEVEL})
        message(FATAL_ERROR "unknown processor level '${C_LEVEL}'")
    endif()
    if(NOT C_BASE)
        set(C_BASE ${C_LEVEL})
        if(C_FUNCTIONS)
            message(FATAL_ERROR "FUNCTIONS needs BASE")
        endif()
    elseif(NOT DEFINED TLS_COPY_FLAGS_${C_BASE})
        message(FATAL_ERROR "unknown processor level '${C_BASE}'")
    endif()
    add_library(${name} OBJECT ${C_SOURCES})
    target_compile_options(${name} PRIVATE ${TLS_COPY_FLAGS_${C_BASE}} -fno-fast-math -ffp-contract=off)
    target_include_directories(${name} PRIVATE ${C_INCLUDES})
    set_target_properties(${name} PROPERTIES TLS_PROCESSOR_LEVEL ${C_LEVEL} TLS_PROCESSOR_BASE ${C_BASE}
                                             TLS_PROCESSOR_FUNCTIONS "${C_FUNCTIONS}")
    if(C_CLANG AND TLS_COPY_CLANG_LAUNCHER)
        set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${TLS_COPY_CLANG_LAUNCHER}")
    endif()
    tls_audit_processor_copy(${name} LEVEL ${C_LEVEL} BASE ${C_BASE} FUNCTIONS ${C_FUNCTIONS})
    if(C_INTO)
        target_sources(${C_INTO} PRIVATE $<TARGET_OBJECTS:${name}>)
        if(TARGET ${name}_audit)
            add_dependencies(${C_INTO} ${name}_audit)
        endif()
    endif()
endfunction()

# Disassembles the objects of <target> and fails the build when any instruction lies above
# LEVEL (a leaked AVX2/FMA instruction in the AVX copy, an SSE4.1 blend in the SSE3 copy, a
# VEX encoding below AVX ...), or, with BASE, when a function uses more than BASE and the
# extensions its FUNCTIONS rule names (or a rule names no function). Creates the target
# <target>_audit, part of ALL. Usable for any object library, also one not made by
# tls_add_processor_copy.
#
#   tls_audit_processor_copy(<target> LEVEL <level> [BASE <level>] [FUNCTIONS <function>=<ext>,... ...])
function(tls_audit_processor_copy target)
    cmake_parse_arguments(A "" "LEVEL;BASE" "FUNCTIONS" ${ARGN})
    if(NOT Python3_Interpreter_FOUND OR NOT CMAKE_OBJDUMP)
        return()
    endif()
    set(rules)
    if(A_BASE)
        list(APPEND rules --base ${A_BASE})
    endif()
    foreach(rule ${A_FUNCTIONS})
        list(APPEND rules --allow ${rule})
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.audit.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${Python3_EXECUTABLE} ${TLS_COPY_AUDIT_SCRIPT} --level ${A_LEVEL} ${rules}
                --objdump ${CMAKE_OBJDUMP} --stamp ${stamp} $<TARGET_OBJECTS:${target}>
        DEPENDS $<TARGET_OBJECTS:${target}> ${TLS_COPY_AUDIT_SCRIPT}
        COMMENT "Auditing instructions of ${target} (${A_LEVEL})"
        COMMAND_EXPAND_LISTS
        VERBATIM)
    add_custom_target(${target}_audit ALL DEPENDS ${stamp})
endfunction()
