// The per-level operation sets of the vector-operation table: levels 3 (SSE2), 4 (SSE3),
// 5 (SSE4.2) and 6 (AVX) over the vector library's kernels. Most slots are thin adapters (the
// table passes destination first and the count last, the kernels sources first); a few add a
// step, and two have loops of their own. Results agree with the generic slots except where the
// table's contract allows otherwise: the first of equal maxima, NaN replaced by the threshold
// and floor-log slots, and pi kept as -pi by the vector part of the phase wrap.
#pragma once

#include "VecOps.h"

// The best level this processor supports: 6, 5, 4, 3, or 0 when it cannot be identified.
// AVX needs the feature mask, leaf 1's AVX and OSXSAVE bits and the operating system saving the
// AVX state; the SSE levels need their leaf-1 bits.
int vecop_supported_level();

// Writes level `level`'s implementations into every slot that differs from the generic one and
// returns true, when the processor supports that level; otherwise leaves the table alone and
// returns false. Levels other than 3 to 6 return false.
bool vecop_install_level(int level, VecOpTable& table);

// Loops of their own (no kernel of the library fits). The AVX one is built as an AVX copy, the
// SSE ones use SSE2 only (the level-5 phase wrap also serves levels 4 and 3).
void vecop_wrap_phase_avx(float* dst, const float* src, int n);
void vecop_wrap_phase_sse42(float* dst, const float* src, int n);
// dst += c at level 3: the SSE4.2 copy of the library's kernel uses an SSE3 instruction.
void vecop_add_const_sse2(float* dst, float c, int n);
// dst += a x b on packed spectra of n bins (DC and Nyquist as reals); n should be even.
void vecop_add_product_packed_simd(float* dst, const float* a, const float* b, int n);
