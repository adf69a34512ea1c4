# Fails when a copy's object does not define (as a global function) one of the pieces the copy
# is built from, under the copy's suffix: the set-up builders, the real split, the large order's
# transforms, levels (with their set-up), passes and helpers, the streaming copy, and (SSE
# copies) the whole-array reversals.
#   cmake -DNM=<nm> -DOBJECTS=<avx;sse42;sse3> -P check_exported_pieces.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../nm_symbols.cmake)
set(pieces spec_clear sine_table_build split_twiddles_fwd split_twiddles_inv large_sizes
    large_sizes_level large_init large_level_init real_split_fwd real_split_inv large_forward large_inverse
    large_level_forward large_level_inverse column_radix4_fwd column_radix4_inv column_radix8_fwd
    column_radix8_inv bitrev_swap_pairs gather_rows scatter_rows copy radix_twiddles
    radix_forward radix_inverse)
foreach(object ${OBJECTS})
    if(object MATCHES "fft_avx")
        set(copy avx)
        set(extra)
    elseif(object MATCHES "fft_sse42")
        set(copy sse42)
        set(extra bitrev_inplace bitrev_copy)
    else()
        set(copy sse3)
        set(extra bitrev_inplace bitrev_copy)
    endif()
    tls_nm_symbols(defined ${object} --defined-only -C)
    foreach(name IN LISTS pieces extra)
        list(APPEND names vec_fft_${name}_${copy})
    endforeach()
    list(APPEND names vec_copy_bytes_nt_${copy})
    foreach(name ${names})
        if(NOT defined MATCHES " T ${name}\\(")
            message(FATAL_ERROR "${object} does not export ${name}")
        endif()
    endforeach()
    set(names)
endforeach()
