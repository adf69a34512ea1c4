// Every float input of the exponential, the logarithm, the sine and the cosine in every copy the
// processor has, against double-precision references. DISABLED_ in the ordinary run; the CTest
// entry test_vector_math_exhaustive (label `exhaustive`) runs them on three threads.
#include "SweepSupport.h"

#include <cstdio>

using namespace vec_math_test;

namespace
{
constexpr int sweepThreads = 3;

void exhaustive(Kernel k, double bound, const char* name)
{
    for (const auto& copy : mathCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        const SweepResult r = sweep(copy.fn, k, 0, 1, sweepThreads);
        std::printf("%s %s: worst %.3f ulp at 0x%08X over %llu inputs; %llu wrong special results\n", name,
                    copy.name, r.worstUlp, r.worstInput, static_cast<unsigned long long>(r.measured),
                    static_cast<unsigned long long>(r.bad));
        EXPECT_LE(r.worstUlp, bound) << copy.name << " input 0x" << std::hex << r.worstInput;
        EXPECT_EQ(r.bad, 0u) << copy.name << " first at 0x" << std::hex << r.firstBad;
    }
}
} // namespace

TEST(MathSweep, DISABLED_ExhaustiveExp)
{
    exhaustive(Kernel::exp, expUlpBound, "exp");
}

TEST(MathSweep, DISABLED_ExhaustiveLn)
{
    exhaustive(Kernel::ln, lnUlpBound, "ln");
}

TEST(MathSweep, DISABLED_ExhaustiveSinCos)
{
    exhaustive(Kernel::sinCos, sinCosUlpBound, "sin and cos");
}
