/*
 * Defines a generic scalar version of every table slot and gathers them into kGenericTable in slot
 * order. It also manages the process-wide g_vecOps that the inline wrappers call through. g_vecOps
 * starts as the generic set at constant initialisation. vecop_select_level later rewrites it under
 * a mutex with the highest level set that installs, and publishes the level through two atomics
 * that readers check without locking. The spectral functions use a packed real-FFT layout: DC real
 * at 0, Nyquist real at 1, then re/im pairs for bins 1 to N/2-1.
 */
#include "VecOps.h"

#include "EngineCodes.h"
#include "VecOpsLevels.h"
#include "WlfFFT.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kInvTwoPi = 0.159154937f;

float* genAlloc(int n)
{
    return static_cast<float*>(engine_alloc(engine_bytes<float>(n), 8));
}

void genFree(float** block)
{
    if (*block != nullptr)
        engine_free(*block);
    *block = nullptr;
}

void genZero(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = 0.0f;
}

// Because of >=, ties go to the last index; with n 0 the result is -1e37 at index 0.
void genMaxIndex(const float* src, float* max, int* index, int n)
{
    float best = -1e37f;
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (src[i] >= best)
        {
            best = src[i];
            at = i;
        }
    *max = best;
    *index = at;
}

// Unlike genMaxIndex, the strict < keeps the first index of a tie; with n 0 the result is 1e37 at
// index 0.
void genMinIndex(const float* src, float* min, int* index, int n)
{
    float best = 1e37f;
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (src[i] < best)
        {
            best = src[i];
            at = i;
        }
    *min = best;
    *index = at;
}

float sumOf(const float* src, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += src[i];
    return sum;
}

void genMean(const float* src, float* out, int n)
{
    *out = sumOf(src, n) / static_cast<float>(n);
}

void genStdDev(const float* src, float* out, int n)
{
    // This is the sample standard deviation, with squared deviations divided by n - 1, so {1, 3}
    // gives sqrt(2 / 1), about 1.414.
    const float mean = sumOf(src, n) / static_cast<float>(n);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += (src[i] - mean) * (src[i] - mean);
    *out = std::sqrt(sum / static_cast<float>(n - 1));
}

void genRms(const float* src, float* out, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += src[i] * src[i];
    *out = std::sqrt(sum / static_cast<float>(n));
}

void genMaxEvery(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = dst[i] > src[i] ? dst[i] : src[i];
}

void genAdd(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

void genAddConst(float* dst, float c, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += c;
}

void genSub(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] -= src[i];
}

void genMul(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] *= src[i];
}

void genMulConst(float* dst, float c, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] *= c;
}

void genDiv(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] /= src[i];
}

void genAddProduct(float* dst, const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] += a[i] * b[i];
}

void genAbs(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::fabs(dst[i]);
}

void genExp(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::exp(dst[i]);
}

void genSqrt(float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(dst[i]);
}

// Entries below floor are replaced by value before the log, so zeros give ln(value) instead of
// -infinity.
void genFloorLn(float* dst, float floor, float value, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::log(dst[i] < floor ? value : dst[i]);
}

void genDot(const float* a, const float* b, float* out, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    *out = sum;
}

void genThresholdLt(float* dst, float level, float value, int n)
{
    for (int i = 0; i < n; ++i)
        if (dst[i] < level)
            dst[i] = value;
}

void genThresholdGt(float* dst, float level, float value, int n)
{
    for (int i = 0; i < n; ++i)
        if (dst[i] > level)
            dst[i] = value;
}

// Example for N 8: dst becomes re0, re4, re1, im0, re2, im1, re3, im2. im is indexed from bin 1,
// so im[k-1] holds bin k's imaginary part.
void genPackSpectrum(float* dst, const float* re, const float* im, int N)
{
    if (N < 2)
        return;
    dst[0] = re[0];
    dst[1] = re[N / 2];
    for (int k = 1; k < N / 2; ++k)
    {
        dst[2 * k] = re[k];
        dst[2 * k + 1] = im[k - 1];
    }
}

void genUnpackSpectrum(float* re, float* im, const float* src, int N)
{
    if (N < 2)
        return;
    re[0] = src[0];
    re[N / 2] = src[1];
    for (int k = 1; k < N / 2; ++k)
    {
        re[k] = src[2 * k];
        im[k - 1] = src[2 * k + 1];
    }
}

void genComplexAdd(float* dst, const float* src, int n)
{
    // n counts complex pairs, so 2n floats are added through the table's add slot, which may be a
    // level's version.
    if (n > 0)
        vecop_add(dst, src, 2 * n);
}

void genMulPacked(float* dst, const float* src, int n)
{
    if (n <= 0)
        return;
    // Slots 0 and 1 are the real DC and Nyquist values, multiplied as scalars; bins 1 to n-1 get
    // full complex products.
    dst[0] *= src[0];
    dst[1] *= src[1];
    for (int k = 1; k < n; ++k)
    {
        const float ar = dst[2 * k], ai = dst[2 * k + 1];
        const float br = src[2 * k], bi = src[2 * k + 1];
        dst[2 * k] = ar * br - ai * bi;
        dst[2 * k + 1] = ar * bi + ai * br;
    }
}

void genNop() {}

void genPhase(float* dst, const float* src, int n)
{
    if (n <= 0)
        return;
    // Bin 0 is set to pi without reading src, and a bin whose two parts are both zero gives 0.
    dst[0] = kPi;
    for (int k = 1; k < n; ++k)
    {
        const float re = src[2 * k], im = src[2 * k + 1];
        if (re == 0.0f && im == 0.0f)
        {
            dst[k] = 0.0f;
            continue;
        }
        const float angle = std::atan2(im, re);
        dst[k] = angle == -kPi ? kPi : angle; // keep (-pi, pi]: -0 imaginary parts land on -pi
    }
}

void genAddProductPacked(float* dst, const float* a, const float* b, int n)
{
    if (n <= 0)
        return;
    dst[0] += a[0] * b[0];
    dst[1] += a[1] * b[1];
    for (int k = 1; k < n; ++k)
    {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        dst[2 * k] += ar * br - ai * bi;
        dst[2 * k + 1] += ar * bi + ai * br;
    }
}

void genMagnitude(float* dst, const float* src, int n)
{
    if (n <= 0)
        return;
    // Bin 0 takes only the absolute DC value; the Nyquist value in src[1] is not read.
    dst[0] = std::fabs(src[0]);
    for (int k = 1; k < n; ++k)
    {
        const float re = src[2 * k], im = src[2 * k + 1];
        dst[k] = std::sqrt(re * re + im * im);
    }
}

void genConjugatePacked(float* dst, int N)
{
    // The loop starts at k 1, so the DC and Nyquist slots keep their sign.
    for (int k = 1; k < N / 2; ++k)
        dst[2 * k + 1] = -dst[2 * k + 1];
}

void genWrapPhase(float* dst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float y = src[i] + kPi;
        // Wraps into (-pi, pi] by subtracting whole turns. Example x 3.5: y ≈ 6.642, floor(-1.057)
        // = -2, and the result ≈ 6.642 + 3.142 - 12.566 ≈ -2.783, which is 3.5 - 2pi.
        dst[i] = y + kPi + kTwoPi * std::floor(-y * kInvTwoPi);
    }
}

void genSinCos(float* sinDst, float* cosDst, const float* src, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float x = src[i]; // read first: a destination may alias the source
        sinDst[i] = std::sin(x);
        cosDst[i] = std::cos(x);
    }
}

// k 0 gives the DC slot. genImIndex(0) gives slot 1, which in this layout holds the Nyquist real
// value.
int genReIndex(int k)
{
    return 2 * k;
}

int genImIndex(int k)
{
    return 2 * k + 1;
}

int genDestroy(CEngineObject** object)
{
    // A null handle or null object returns an argument error and deletes nothing.
    if (object == nullptr || *object == nullptr)
        return kWarpErrArgument;
    delete *object;
    *object = nullptr;
    return kWarpOk;
}

// This is aggregate-initialised in declaration order, so each entry must sit at the same position
// as its member in VecOpTable.
constexpr VecOpTable kGenericTable = {
    genAlloc,
    genFree,
    genZero,
    genMaxIndex,
    genMinIndex,
    genMean,
    genStdDev,
    genRms,
    genMaxEvery,
    genAdd,
    genAddConst,
    genSub,
    genMul,
    genMulConst,
    genDiv,
    genAddProduct,
    genAbs,
    genExp,
    genSqrt,
    genFloorLn,
    genDot,
    genThresholdLt,
    genThresholdGt,
    genPackSpectrum,
    genUnpackSpectrum,
    genComplexAdd,
    genMulPacked,
    genNop,
    genPhase,
    genAddProductPacked,
    genMagnitude,
    genConjugatePacked,
    genWrapPhase,
    genSinCos,
    genReIndex,
    genImIndex,
    vecop_fft_create_generic,
    vecop_fft_destroy_generic,
    vecop_ccf_create_generic,
    genDestroy,
};

std::mutex g_selectMutex;
std::atomic<bool> g_filled{false};
std::atomic<int> g_level{-1};

// The per-level operation sets: true when the level's set was installed on this processor.
bool installLevel(int level, VecOpTable& table)
{
    return vecop_install_level(level, table);
}
} // namespace

// Constant-initialised: usable before any dynamic initialiser runs.
constinit VecOpTable g_vecOps = kGenericTable;

// Returns the constant generic set, which later selections never change.
const VecOpTable& vecop_generic_table()
{
    return kGenericTable;
}

void vecop_select_level(int maximumLevel)
{
    const int m = maximumLevel < 0 ? 6 : maximumLevel;
    // Fast path: instances on other threads only read the flag and the level.
    if (g_filled.load(std::memory_order_acquire) && g_level.load(std::memory_order_acquire) <= m)
        return;
    std::lock_guard<std::mutex> lock(g_selectMutex);
    if (g_filled.load(std::memory_order_relaxed) && g_level.load(std::memory_order_relaxed) <= m)
        return;
    // Resetting to the generic set first means any slot a level set leaves alone keeps generic
    // behaviour. It also means a maximum below the current level (say 3 after 6) reselects from
    // scratch.
    g_vecOps = kGenericTable;
    int level = 0;
    // Levels are tried from highest down, and the first one that installs wins. If none installs,
    // or the maximum is below 3, the level becomes 0 with the generic set.
    for (int candidate : {6, 5, 4, 3})
        if (candidate <= m && installLevel(candidate, g_vecOps))
        {
            level = candidate;
            break;
        }
    // The level is stored before the flag, so a fast-path reader that sees the flag set also sees
    // the matching level.
    g_level.store(level, std::memory_order_release);
    g_filled.store(true, std::memory_order_release);
}

int vecop_current_level()
{
    return g_level.load(std::memory_order_acquire);
}
