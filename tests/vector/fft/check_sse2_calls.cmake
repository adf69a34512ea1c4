# Fails when the SSE3 FFT copy's objects call a function of a copy built above the x86-64
# baseline (a name ending in _sse3, _sse42 or _avx that the objects do not define): the
# engine runs this copy on SSE2-only processors, and the instruction audit checks only the
# copy's own code, so everything it calls must be built at the SSE2 level too.
#   cmake -DNM=<nm> -DOBJECTS=<a;b> -P check_sse2_calls.cmake
foreach(object ${OBJECTS})
    execute_process(COMMAND ${NM} -u -C ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${object}")
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_]+_(sse3|sse42|avx)\\(" above "${undefined}")
    if(above)
        message(FATAL_ERROR "${object} calls code built above SSE2: ${above}")
    endif()
endforeach()
