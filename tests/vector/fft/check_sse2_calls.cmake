# Fails when the SSE3 FFT copy's objects call a function of a copy built above the x86-64
# baseline (a name ending in _sse3, _sse42 or _avx that the objects do not define): the
# engine runs this copy on SSE2-only processors, and the instruction audit checks only the
# copy's own code, so everything it calls must be built at the SSE2 level too. Names that the
# BASELINE objects (built at the SSE2 level) define are allowed: the small kernels the two SSE
# copies share carry the _sse42 suffix but are built there.
#   cmake -DNM=<nm> -DOBJECTS=<a;b> [-DBASELINE=<c;d>] -P check_sse2_calls.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../nm_symbols.cmake)
set(baselineNames)
foreach(object ${BASELINE})
    tls_nm_symbols(defined ${object} --defined-only -C)
    string(REGEX MATCHALL "[A-Za-z0-9_]+_(sse3|sse42|avx)\\(" names "${defined}")
    list(APPEND baselineNames ${names})
endforeach()
foreach(object ${OBJECTS})
    tls_nm_symbols(undefined ${object} -u -C)
    string(REGEX MATCHALL "[A-Za-z0-9_]+_(sse3|sse42|avx)\\(" above "${undefined}")
    if(above AND baselineNames)
        list(REMOVE_ITEM above ${baselineNames})
    endif()
    if(above)
        message(FATAL_ERROR "${object} calls code built above SSE2: ${above}")
    endif()
endforeach()
