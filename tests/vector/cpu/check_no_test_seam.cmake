# Fails when LIBRARY defines any symbol of the test seams (vec_test_*).
include(${CMAKE_CURRENT_LIST_DIR}/../nm_symbols.cmake)
tls_nm_symbols(symbols ${LIBRARY} --defined-only)
string(REGEX MATCHALL "[^\n]*vec_test_[^\n]*" seams "${symbols}")
if(seams)
    message(FATAL_ERROR "the product library defines test seams:\n${seams}")
endif()
# A library that defines nothing would pass trivially: insist on the runtime being there.
if(NOT symbols MATCHES "vec_cpu_features")
    message(FATAL_ERROR "no vec_cpu_features in ${LIBRARY}: wrong library?")
endif()
message(STATUS "no test seam in ${LIBRARY}")
