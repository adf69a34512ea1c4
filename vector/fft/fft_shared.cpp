// Pieces of the real FFT that every processor copy shares: the static quarter-wave sine
// table, the bit-reverse table builder, the work-buffer allocation and the order-0 kernels.
// Compiled with the baseline flags only.
#include <cstdint>

#include "vec_fft.h"

// sin(2 pi j / 1024), j = 0..256, evaluated in double and rounded to float32.
const float vec_fft_sine_table[257] = {
    0.0f,          0.00613588467f, 0.0122715384f, 0.0184067301f, 0.024541229f,  0.030674804f,  0.0368072242f,
    0.0429382585f, 0.0490676761f,  0.0551952459f, 0.061320737f,  0.0674439222f, 0.0735645667f, 0.0796824396f,
    0.0857973099f, 0.0919089541f,  0.0980171412f, 0.104121633f,  0.110222206f,  0.116318628f,  0.122410677f,
    0.128498107f,  0.134580702f,   0.140658244f,  0.146730468f,  0.152797192f,  0.15885815f,   0.164913118f,
    0.170961887f,  0.177004218f,   0.183039889f,  0.18906866f,   0.195090324f,  0.201104641f,  0.207111374f,
    0.213110313f,  0.219101235f,   0.225083917f,  0.231058106f,  0.237023607f,  0.242980182f,  0.248927608f,
    0.254865646f,  0.260794103f,   0.266712755f,  0.272621363f,  0.27851969f,   0.284407526f,  0.290284663f,
    0.296150893f,  0.302005947f,   0.307849646f,  0.313681751f,  0.319502026f,  0.32531029f,   0.331106305f,
    0.336889863f,  0.342660725f,   0.348418683f,  0.354163527f,  0.359895051f,  0.365612984f,  0.371317208f,
    0.377007425f,  0.382683426f,   0.388345033f,  0.393992037f,  0.399624199f,  0.405241311f,  0.410843164f,
    0.416429549f,  0.422000259f,   0.427555084f,  0.433093816f,  0.438616246f,  0.444122136f,  0.449611336f,
    0.455083579f,  0.460538715f,   0.465976506f,  0.471396744f,  0.47679922f,   0.482183784f,  0.487550169f,
    0.492898196f,  0.498227656f,   0.50353837f,   0.50883013f,   0.514102757f,  0.519356012f,  0.524589658f,
    0.529803634f,  0.534997642f,   0.540171444f,  0.545324981f,  0.550457954f,  0.555570245f,  0.560661554f,
    0.565731823f,  0.570780754f,   0.575808167f,  0.580813944f,  0.585797846f,  0.590759695f,  0.59569931f,
    0.600616455f,  0.605511069f,   0.610382795f,  0.615231574f,  0.620057225f,  0.624859512f,  0.629638255f,
    0.634393275f,  0.639124453f,   0.643831551f,  0.64851439f,   0.653172851f,  0.657806695f,  0.662415802f,
    0.666999936f,  0.671558976f,   0.676092684f,  0.680601001f,  0.685083687f,  0.689540565f,  0.693971455f,
    0.698376238f,  0.702754736f,   0.707106769f,  0.711432219f,  0.715730846f,  0.720002532f,  0.724247098f,
    0.728464365f,  0.732654274f,   0.736816585f,  0.740951121f,  0.745057762f,  0.749136388f,  0.753186822f,
    0.757208824f,  0.761202395f,   0.765167236f,  0.769103348f,  0.773010433f,  0.77688849f,   0.780737221f,
    0.784556568f,  0.78834641f,    0.792106569f,  0.795836926f,  0.799537241f,  0.803207517f,  0.806847572f,
    0.81045717f,   0.81403631f,    0.817584813f,  0.8211025f,    0.824589312f,  0.82804507f,   0.831469595f,
    0.834862888f,  0.838224709f,   0.841554999f,  0.84485358f,   0.848120332f,  0.851355195f,  0.854557991f,
    0.857728601f,  0.860866964f,   0.863972843f,  0.867046237f,  0.870086968f,  0.873094976f,  0.876070082f,
    0.879012227f,  0.881921291f,   0.884797096f,  0.887639642f,  0.890448749f,  0.893224299f,  0.895966232f,
    0.898674488f,  0.901348829f,   0.903989315f,  0.906595707f,  0.909168005f,  0.91170603f,   0.914209783f,
    0.916679084f,  0.919113874f,   0.921514034f,  0.923879504f,  0.926210225f,  0.928506076f,  0.93076694f,
    0.932992816f,  0.935183525f,   0.937339008f,  0.939459205f,  0.941544056f,  0.943593442f,  0.945607305f,
    0.947585583f,  0.949528158f,   0.95143503f,   0.953306019f,  0.955141187f,  0.956940353f,  0.958703458f,
    0.960430503f,  0.962121427f,   0.963776052f,  0.965394437f,  0.966976464f,  0.968522072f,  0.970031261f,
    0.971503913f,  0.972939968f,   0.974339366f,  0.975702107f,  0.977028131f,  0.97831738f,   0.979569793f,
    0.980785251f,  0.981963873f,   0.983105481f,  0.984210074f,  0.985277653f,  0.986308098f,  0.987301409f,
    0.988257587f,  0.989176512f,   0.990058184f,  0.990902662f,  0.991709769f,  0.992479563f,  0.993211925f,
    0.993906975f,  0.994564593f,   0.99518472f,   0.995767415f,  0.996312618f,  0.996820271f,  0.997290432f,
    0.997723043f,  0.998118103f,   0.998475552f,  0.99879545f,   0.999077737f,  0.999322355f,  0.999529421f,
    0.999698818f,  0.999830604f,   0.999924719f,  0.999981165f,  1.0f,
};

// Fills table[i] with twice the (m-2)-bit reversal of i for count = 2^(m-2) entries, adds a zero
// terminator and returns the first 32-byte boundary after it. The caller must leave room for
// count+1 entries plus up to 31 bytes of padding. Example m = 4: count = 4, so the entries are 0,
// 4, 2, 6, then the terminator 0.
int32_t* vec_fft_bitrev_table(int m, int32_t* table)
{
    // Orders below 2 write nothing and return table unaligned.
    if (m < 2)
        return table;
    const int32_t count = int32_t{1} << (m - 2);
    table[0] = 0;
    int32_t j = 0;
    for (int32_t i = 1; i < count; ++i)
    {
        int32_t b = count / 2;
        // j holds the reversal of i-1. Adding 1 to a reversed number carries from the top bit
        // down: set bits are cleared until a clear one is found. Example count = 4, j = 2: 2 is
        // cleared, then b = 1 is added, giving 1 = rev(2).
        while (b <= j)
        {
            j -= b;
            b /= 2;
        }
        j += b;
        table[i] = 2 * j;
    }
    table[count] = 0; // terminator
    // Rounding the end up to 32 bytes lets the next table in the same buffer start aligned.
    const auto end = reinterpret_cast<std::uintptr_t>(table + count + 1);
    return reinterpret_cast<int32_t*>((end + 31) & ~std::uintptr_t{31});
}

void* vec_fft_buffer_alloc(int bytes)
{
    // Zero or negative sizes return null without calling vec_malloc.
    return bytes > 0 ? vec_malloc(bytes) : nullptr;
}

void vec_fft_buffer_free(void* buffer)
{
    vec_free(buffer);
}

void vec_fft_real_order0_kernel(const float* src, float* dst)
{
    dst[0] = src[0];
}

// Both floats are read before either is written, so src may equal dst.
void vec_fft_complex_order0_kernel(const float* src, float* dst)
{
    const float re = src[0];
    const float im = src[1];
    dst[0] = re;
    dst[1] = im;
}

namespace
{

// Rounds up to a multiple of 32 bytes; an already aligned p is returned unchanged. Example: 0x1004
// becomes 0x1020.
int32_t* alignedAfter(int32_t* p)
{
    const auto end = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<int32_t*>((end + 31) & ~std::uintptr_t{31});
}

// The next index of a bits-bit reversed counter (the carry runs from the top bit down).
int32_t nextReversed(int32_t j, int32_t top)
{
    // The b != 0 test ends the carry when every bit of j is set. Example top = 4: from j = 6, 4
    // and then 2 are cleared, and 1 is returned (rev3(4) after rev3(3)).
    int32_t b = top;
    while (b != 0 && b <= j)
    {
        j -= b;
        b /= 2;
    }
    return j + b;
}

} // namespace

// For count = 2^(bits-2), writes each pair k < rev(k) as 4k, 4rev(k), then a 0. It then writes
// each self-reverse k >= 1 as 4k in decreasing order, then another 0, and returns the 32-byte
// boundary after that. Since k = 0 is never listed, 0 can serve as the terminator. Example bits =
// 5: the pairs are 4,16, 12,24 and the self list is 28, 20, 8.
int32_t* vec_fft_bitrev_pairs(int bits, int32_t* table)
{
    if (bits < 2)
        return table;
    const int32_t count = int32_t{1} << (bits - 2);
    // pairs from the front; self-reverse values collected from the back of the room first
    int32_t* out = table;
    int32_t selfCount = 0;
    int32_t c = 0;
    for (int32_t k = 1; k < count; ++k)
    {
        c = nextReversed(c, count / 2);
        if (k < c)
        {
            *out++ = 4 * k;
            *out++ = 4 * c;
        }
        else if (k == c)
        {
            ++selfCount;
        }
    }
    *out++ = 0;
    c = 0;
    // The first pass only counts the self-reverse values. Here they are filled from the last slot
    // backwards, so k, which rises, ends up stored in decreasing order.
    int32_t* self = out + selfCount - 1;
    for (int32_t k = 1; k < count; ++k)
    {
        c = nextReversed(c, count / 2);
        if (k == c)
            *self-- = 4 * k; // decreasing k
    }
    // Steps past the self-reverse entries so the second terminator follows them.
    out += selfCount;
    *out++ = 0;
    return alignedAfter(out);
}

// Needs m >= 12. It writes count = 2^(m-12) reversed block indices shifted left by shift, and
// then, directly behind them without alignment, the 12-bit pair list. Example m = 12: one entry,
// 0.
int32_t* vec_fft_bitrev_block_table(int m, int shift, int32_t* table)
{
    const int32_t count = int32_t{1} << (m - 12);
    int32_t j = 0;
    table[0] = 0;
    for (int32_t i = 1; i < count; ++i)
    {
        j = nextReversed(j, count / 2);
        table[i] = j << shift;
    }
    // The returned pointer is the aligned end of the pair list, which follows the block entries.
    return vec_fft_bitrev_pairs(12, table + count);
}
