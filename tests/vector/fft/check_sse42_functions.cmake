# The SSE4.2 copy's instruction audit, per function: its objects pass their rules (every function
# SSE2 but those the rules name, each within its extensions); and on a fixture whose functions
# carry the copy's names, the same rules reject exactly the kernel with an SSE4.1 blend, the
# inverse real split with one (above its SSE3) and the kernels with SSE4.2's popcnt, crc32 and
# pcmpgtq, and a rule for a function that does not exist. Audited as a copy without rules is (the
# whole unit held to the sse42 level), the fixture passes but for those three SSE4.2 kernels.
#   cmake -DPYTHON=<python3> -DAUDIT=<tls_audit_copy.py> -DOBJDUMP=<objdump> -DBASE=<level>
#         "-DRULES=<function=ext,...;...>" "-DOBJECTS=<copy objects>" -DFIXTURE=<fixture object>
#         -DSTAMP=<scratch file> -P check_sse42_functions.cmake
set(allow)
foreach(rule ${RULES})
    list(APPEND allow --allow ${rule})
endforeach()
set(audit ${PYTHON} ${AUDIT} --level sse42 --base ${BASE} --objdump ${OBJDUMP} --stamp ${STAMP})

execute_process(COMMAND ${audit} ${allow} --list ${OBJECTS} RESULT_VARIABLE result OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the SSE4.2 copy breaks its per-function rules:\n${errors}")
endif()
# the listing names every function of the copy; those beyond SSE2 must carry a rule
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
    if(line MATCHES ": SSE2$" OR line STREQUAL "")
        continue()
    endif()
    set(ruled FALSE)
    foreach(rule ${RULES})
        string(REGEX REPLACE "=.*" "" name "${rule}")
        if(line MATCHES "${name}\\(")
            set(ruled TRUE)
        endif()
    endforeach()
    if(NOT ruled)
        message(FATAL_ERROR "a function without a rule uses more than SSE2: ${line}")
    endif()
endforeach()

execute_process(COMMAND ${audit} ${allow} ${FIXTURE} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
    message(FATAL_ERROR "the audit passed kernels above SSE2")
endif()
foreach(expected "vec_fft_complex_order3_fwd_sse42\\(.*is SSE4\\.1; this function may use nothing above SSE2"
                 "vec_fft_real_split_inv_sse42\\(.*is SSE4\\.1; this function may use SSE3\n"
                 "vec_fft_radix_forward_sse42\\([^\n]*'popcnt[^']*' is SSE4\\.2; this function may use nothing above SSE2"
                 "vec_fft_radix_inverse_sse42\\([^\n]*'crc32[^']*' is SSE4\\.2; this function may use nothing above SSE2"
                 "vec_fft_complex_order4_fwd_sse42\\([^\n]*'pcmpgtq[^']*' is SSE4\\.2; this function may use nothing above SSE2")
    if(NOT errors MATCHES "${expected}")
        message(FATAL_ERROR "the audit did not report '${expected}':\n${errors}")
    endif()
endforeach()
foreach(allowed vec_fft_real_split_fwd_sse42 vec_copy_bytes_nt_sse42 vec_fft_sine_table_build_sse42
                vec_fft_complex_order2_fwd_sse42)
    if(errors MATCHES "${allowed}\\(")
        message(FATAL_ERROR "the audit rejected ${allowed}, which keeps to its rule:\n${errors}")
    endif()
endforeach()

execute_process(COMMAND ${audit} ${allow} --allow vec_fft_renamed_sse42=sse3 ${OBJECTS} RESULT_VARIABLE result
                ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "rule for vec_fft_renamed_sse42: no such function")
    message(FATAL_ERROR "the audit took a rule that names no function:\n${errors}")
endif()

# the sse42 level itself stops below SSE4.2
execute_process(COMMAND ${PYTHON} ${AUDIT} --level sse42 --objdump ${OBJDUMP} --stamp ${STAMP} ${FIXTURE}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
    message(FATAL_ERROR "the sse42 level took SSE4.2 instructions")
endif()
foreach(expected "vec_fft_radix_forward_sse42\\([^\n]*'popcnt[^']*' is SSE4\\.2; this function may use SSE3, SSE4\\.1, SSSE3\n"
                 "vec_fft_radix_inverse_sse42\\([^\n]*'crc32[^']*' is SSE4\\.2; this function may use SSE3, SSE4\\.1, SSSE3\n"
                 "vec_fft_complex_order4_fwd_sse42\\([^\n]*'pcmpgtq[^']*' is SSE4\\.2; this function may use SSE3, SSE4\\.1, SSSE3\n")
    if(NOT errors MATCHES "${expected}")
        message(FATAL_ERROR "the sse42 level did not refuse '${expected}':\n${errors}")
    endif()
endforeach()
foreach(allowed vec_fft_real_split_fwd_sse42 vec_fft_real_split_inv_sse42 vec_copy_bytes_nt_sse42
                vec_fft_sine_table_build_sse42 vec_fft_complex_order3_fwd_sse42 vec_fft_complex_order2_fwd_sse42)
    if(errors MATCHES "${allowed}\\(")
        message(FATAL_ERROR "the sse42 level refused ${allowed}, which keeps within it:\n${errors}")
    endif()
endforeach()
