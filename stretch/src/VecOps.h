// The engine's table of forty vector operations. Every array operation of the engine goes
// through one indirect call of this table; the processor level chosen once per process
// decides which implementation sits in each slot. The generic functions installed here are
// the reference semantics that every level's set must reproduce.
#pragma once

#include "EngineMemory.h"

class CwlfFFT_If;
class CwlfCcf_If;

// kGenericTable fills these members positionally, so reordering them changes which function each
// slot holds.
struct VecOpTable
{
    // The generic version allocates n floats through engine_alloc with 8-byte alignment.
    float* (*alloc)(int n);                                                            // 0
    // Takes the pointer's address so it can null it afterwards; the generic version accepts a null
    // block.
    void (*free)(float** block);                                                       // 1
    void (*zero)(float* dst, int n);                                                   // 2
    // Generically, ties pick the last index here and the first index in min_index.
    void (*max_index)(const float* src, float* max, int* index, int n);                // 3
    void (*min_index)(const float* src, float* min, int* index, int n);                // 4
    void (*mean)(const float* src, float* out, int n);                                 // 5
    // The generic version divides by n - 1, which gives the sample deviation.
    void (*std_dev)(const float* src, float* out, int n);                              // 6
    void (*rms)(const float* src, float* out, int n);                                  // 7
    void (*max_every)(float* dst, const float* src, int n);                            // 8
    void (*add)(float* dst, const float* src, int n);                                  // 9
    void (*add_const)(float* dst, float c, int n);                                     // 10
    void (*sub)(float* dst, const float* src, int n);                                  // 11
    void (*mul)(float* dst, const float* src, int n);                                  // 12
    void (*mul_const)(float* dst, float c, int n);                                     // 13
    void (*div)(float* dst, const float* src, int n);                                  // 14
    void (*add_product)(float* dst, const float* a, const float* b, int n);            // 15
    void (*abs)(float* dst, int n);                                                    // 16
    void (*exp)(float* dst, int n);                                                    // 17
    void (*sqrt)(float* dst, int n);                                                   // 18
    // The generic semantics are ln(dst[i]), after entries below floor are replaced by value.
    void (*floor_ln)(float* dst, float floor, float value, int n);                     // 19
    // The sum of products is written to *out rather than returned.
    void (*dot)(const float* a, const float* b, float* out, int n);                    // 20
    // Entries strictly below level become value; threshold_gt_val replaces entries strictly above
    // level instead.
    void (*threshold_lt_val)(float* dst, float level, float value, int n);             // 21
    void (*threshold_gt_val)(float* dst, float level, float value, int n);             // 22
    // N is the FFT length: re holds N/2+1 values, im holds N/2-1 (bins 1 to N/2-1), and dst holds
    // N floats.
    void (*pack_spectrum)(float* dst, const float* re, const float* im, int N);        // 23
    void (*unpack_spectrum)(float* re, float* im, const float* src, int N);            // 24
    // Here and in the packed slots below, n counts bins (2n floats); conjugate_packed takes the
    // FFT length N instead.
    void (*complex_add)(float* dst, const float* src, int n);                          // 25
    void (*mul_packed)(float* dst, const float* src, int n);                           // 26
    void (*nop)();                                                                     // 27
    // Writes n floats, one angle per bin in (-pi, pi], with bin 0 generically set to pi.
    void (*phase)(float* dst, const float* src, int n);                                // 28
    void (*add_product_packed)(float* dst, const float* a, const float* b, int n);     // 29
    // Writes n magnitudes; bin 0 is the absolute DC value, and the Nyquist slot is not read.
    void (*magnitude)(float* dst, const float* src, int n);                            // 30
    void (*conjugate_packed)(float* dst, int N);                                       // 31
    // Generically each entry is read before it is written, so dst may equal src.
    void (*wrap_phase)(float* dst, const float* src, int n);                           // 32
    void (*sin_cos)(float* sinDst, float* cosDst, const float* src, int n);            // 33
    // These map bin k to its float slots in the packed layout: 2k and 2k+1 in the generic set.
    int (*re_index)(int k);                                                            // 34
    int (*im_index)(int k);                                                            // 35
    int (*fft_create)(CwlfFFT_If** out, int frameLength, int zeroPad, int windowType); // 36
    int (*fft_destroy)(CwlfFFT_If** object);                                           // 37
    int (*ccf_create)(CwlfCcf_If** out, int length, int normalisation);                // 38
    // The generic version deletes through the virtual destructor and nulls *object; a null handle
    // or object gives an argument error.
    int (*destroy)(CEngineObject** object);                                            // 39
};
// Catches a member added or removed without updating the count, but cannot catch a reordering.
static_assert(sizeof(VecOpTable) == 40 * sizeof(void (*)()), "the table has forty slots");

// Process-wide table; read-only once the first selection has filled it.
extern VecOpTable g_vecOps;

// Fills the table once (thread-safe for concurrent first use). A negative maximum means 6 (AVX).
// A later call with a maximum at or above the selected level changes nothing.
void vecop_select_level(int maximumLevel);
// -1 before the first selection, then 0 (generic), 3 (SSE2), 4 (SSE3), 5 (SSE4.2), 6 (AVX).
int vecop_current_level();

// The generic set, for the level sets (which keep the slots that are the same at every level)
// and for tests.
const VecOpTable& vecop_generic_table();

// Engine-facing names: one indirect call each.
inline float* vecop_alloc(int n)
{
    // g_vecOps is read on every call, so wrappers used before any selection run the generic set,
    // and a later selection takes effect at the next call.
    return g_vecOps.alloc(n);
}
inline void vecop_free(float** block)
{
    g_vecOps.free(block);
}
inline void vecop_zero(float* dst, int n)
{
    g_vecOps.zero(dst, n);
}
inline void vecop_max_index(const float* s, float* m, int* i, int n)
{
    g_vecOps.max_index(s, m, i, n);
}
inline void vecop_min_index(const float* s, float* m, int* i, int n)
{
    g_vecOps.min_index(s, m, i, n);
}
inline void vecop_mean(const float* s, float* o, int n)
{
    g_vecOps.mean(s, o, n);
}
inline void vecop_std_dev(const float* s, float* o, int n)
{
    g_vecOps.std_dev(s, o, n);
}
inline void vecop_rms(const float* s, float* o, int n)
{
    g_vecOps.rms(s, o, n);
}
inline void vecop_max_every(float* d, const float* s, int n)
{
    g_vecOps.max_every(d, s, n);
}
inline void vecop_add(float* d, const float* s, int n)
{
    g_vecOps.add(d, s, n);
}
inline void vecop_add_const(float* d, float c, int n)
{
    g_vecOps.add_const(d, c, n);
}
inline void vecop_sub(float* d, const float* s, int n)
{
    g_vecOps.sub(d, s, n);
}
inline void vecop_mul(float* d, const float* s, int n)
{
    g_vecOps.mul(d, s, n);
}
inline void vecop_mul_const(float* d, float c, int n)
{
    g_vecOps.mul_const(d, c, n);
}
inline void vecop_div(float* d, const float* s, int n)
{
    g_vecOps.div(d, s, n);
}
inline void vecop_add_product(float* d, const float* a, const float* b, int n)
{
    g_vecOps.add_product(d, a, b, n);
}
inline void vecop_abs(float* d, int n)
{
    g_vecOps.abs(d, n);
}
inline void vecop_exp(float* d, int n)
{
    g_vecOps.exp(d, n);
}
inline void vecop_sqrt(float* d, int n)
{
    g_vecOps.sqrt(d, n);
}
inline void vecop_floor_ln(float* d, float f, float v, int n)
{
    g_vecOps.floor_ln(d, f, v, n);
}
inline void vecop_dot(const float* a, const float* b, float* o, int n)
{
    g_vecOps.dot(a, b, o, n);
}
inline void vecop_threshold_lt_val(float* d, float l, float v, int n)
{
    g_vecOps.threshold_lt_val(d, l, v, n);
}
inline void vecop_threshold_gt_val(float* d, float l, float v, int n)
{
    g_vecOps.threshold_gt_val(d, l, v, n);
}
inline void vecop_pack_spectrum(float* d, const float* re, const float* im, int N)
{
    g_vecOps.pack_spectrum(d, re, im, N);
}
inline void vecop_unpack_spectrum(float* re, float* im, const float* s, int N)
{
    g_vecOps.unpack_spectrum(re, im, s, N);
}
inline void vecop_complex_add(float* d, const float* s, int n)
{
    g_vecOps.complex_add(d, s, n);
}
inline void vecop_mul_packed(float* d, const float* s, int n)
{
    g_vecOps.mul_packed(d, s, n);
}
inline void vecop_nop()
{
    g_vecOps.nop();
}
inline void vecop_phase(float* d, const float* s, int n)
{
    g_vecOps.phase(d, s, n);
}
inline void vecop_add_product_packed(float* d, const float* a, const float* b, int n)
{
    g_vecOps.add_product_packed(d, a, b, n);
}
inline void vecop_magnitude(float* d, const float* s, int n)
{
    g_vecOps.magnitude(d, s, n);
}
inline void vecop_conjugate_packed(float* d, int N)
{
    g_vecOps.conjugate_packed(d, N);
}
inline void vecop_wrap_phase(float* d, const float* s, int n)
{
    g_vecOps.wrap_phase(d, s, n);
}
inline void vecop_sin_cos(float* sn, float* cs, const float* s, int n)
{
    g_vecOps.sin_cos(sn, cs, s, n);
}
inline int vecop_re_index(int k)
{
    return g_vecOps.re_index(k);
}
inline int vecop_im_index(int k)
{
    return g_vecOps.im_index(k);
}
inline int vecop_fft_create(CwlfFFT_If** o, int len, int pad, int win)
{
    return g_vecOps.fft_create(o, len, pad, win);
}
inline int vecop_fft_destroy(CwlfFFT_If** o)
{
    return g_vecOps.fft_destroy(o);
}
inline int vecop_ccf_create(CwlfCcf_If** o, int len, int mode)
{
    return g_vecOps.ccf_create(o, len, mode);
}

// Deletes any engine object through the table's destroy slot and nulls the caller's pointer.
template <typename T> int vecop_destroy(T** object)
{
    // A null handle is still passed to the slot, so the slot picks the error code (an argument
    // error in the generic set).
    if (object == nullptr)
        return g_vecOps.destroy(nullptr);
    // Copied into a base-class pointer because T** does not convert to CEngineObject**.
    CEngineObject* base = *object;
    const int result = g_vecOps.destroy(&base);
    // The caller's pointer is cleared only when destroy nulled base, so a failed destroy leaves it
    // unchanged.
    if (base == nullptr)
        *object = nullptr;
    return result;
}
