# For the -P check scripts: sets <out> to what `nm <options> <file>` prints; a failing nm ends
# the check (an empty listing would pass it trivially).
function(tls_nm_symbols out file)
    execute_process(COMMAND ${NM} ${ARGN} ${file}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${file}: ${errors}")
    endif()
    set(${out} "${symbols}" PARENT_SCOPE)
endfunction()
