// Test seam of the vector runtime: replaces the processor's identification (CPUID) and
// extended-state (XGETBV) queries and the memory hooks, so that vendor, feature and cache cases
// run on any machine. Tests only: these functions exist only in the test library
// tls_vector_test_seam (link it before tls_vector), never in the product library. Not
// thread-safe against queries running at the same time.
#pragma once

#include "vec_runtime.h"

// A simulated processor. cpuid fills *out for (leaf, subleaf); xgetbv answers extended control
// register `xcr`; available = 0 simulates a processor without the identification instruction.
struct VecCpuidSeam
{
    void (*cpuid)(void* context, std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs* out);
    std::uint64_t (*xgetbv)(void* context, std::uint32_t xcr);
    std::int32_t available;
    void* context;
};

// Routes every identification query of the library to `seam`; null restores the processor.
// Also forgets the feature and cache-size caches, so the next query runs again.
void vec_test_set_cpuid_seam(const VecCpuidSeam* seam);

// Replaces the memory hooks; null restores the C runtime's. The record must outlive its use.
void vec_test_set_memory_hooks(const VecMemoryHooks* hooks);
