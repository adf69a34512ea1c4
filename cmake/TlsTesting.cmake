# One GoogleTest executable per area. Each becomes one CTest test; LABELS mark slow or
# display-bound ones so a run can select them (ctest -L / -LE).
#
#   tls_add_gtest(NAME test_vector SOURCES a.cpp b.cpp LIBS vector [LABELS slow] [JUCE_MAIN])
#
# JUCE_MAIN links the shared test main that initialises JUCE once; otherwise gtest_main is used.
find_package(GTest REQUIRED)

function(tls_add_gtest)
    cmake_parse_arguments(T "JUCE_MAIN" "NAME" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest)
    if(T_JUCE_MAIN)
        target_link_libraries(${T_NAME} PRIVATE tls_juce_test_main)
    else()
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# A further CTest entry over an existing test executable (for example a gtest filter under
# its own label, or the same binary under an emulator).
function(tls_add_test_run)
    cmake_parse_arguments(T "" "NAME;TARGET" "ARGS;LABELS;LAUNCHER" ${ARGN})
    add_test(NAME ${T_NAME} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# Sanitizer builds compile sources again with other flags; only `ctest -L sanitize` runs them.
# Their targets stay out of ALL, and the test sanitize_build (label sanitize, tests/CMakeLists.txt)
# builds them as the fixture that the named tests require.
#
#   tls_sanitize_only(TARGETS test_x_asan obj_copy_asan ... TESTS test_x_asan ...)
function(tls_sanitize_only)
    cmake_parse_arguments(S "" "" "TARGETS;TESTS" ${ARGN})
    foreach(target ${S_TARGETS})
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        set_property(GLOBAL APPEND PROPERTY TLS_SANITIZE_TARGETS ${target})
        if(TARGET ${target}_audit)
            set_target_properties(${target}_audit PROPERTIES EXCLUDE_FROM_ALL TRUE)
            set_property(GLOBAL APPEND PROPERTY TLS_SANITIZE_TARGETS ${target}_audit)
        endif()
    endforeach()
    foreach(test ${S_TESTS})
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED sanitize_binaries)
    endforeach()
endfunction()
