// Test hooks over the engine's allocation hooks: count allocations, track live blocks and
// fail the k-th allocation. Restores the default hooks when it goes out of scope.
#pragma once

#include "EngineMemory.h"

struct AllocProbe
{
    static inline int allocations = 0;
    static inline int live = 0;
    static inline int failAt = 0;       // 1-based index of the allocation to fail; 0: none
    static inline bool failAll = false; // every allocation fails

    static void* Alloc(int size, int alignment)
    {
        ++allocations;
        if (failAll || allocations == failAt)
            return nullptr;
        void* block = engine_default_alloc(size, alignment);
        if (block != nullptr)
            ++live;
        return block;
    }
    static void* Realloc(void* block, int size, int alignment)
    {
        ++allocations;
        if (failAll || allocations == failAt)
            return nullptr;
        void* grown = engine_default_realloc(block, size, alignment);
        if (grown != nullptr && block == nullptr)
            ++live;
        return grown;
    }
    static void Free(void* block)
    {
        if (block != nullptr)
            --live;
        engine_default_free(block);
    }
};

class ScopedAllocProbe
{
public:
    explicit ScopedAllocProbe(int failAt = 0, bool failAll = false)
    {
        AllocProbe::allocations = 0;
        AllocProbe::live = 0;
        AllocProbe::failAt = failAt;
        AllocProbe::failAll = failAll;
        engine_alloc_hook = AllocProbe::Alloc;
        engine_realloc_hook = AllocProbe::Realloc;
        engine_free_hook = AllocProbe::Free;
    }
    ~ScopedAllocProbe()
    {
        engine_alloc_hook = engine_default_alloc;
        engine_realloc_hook = engine_default_realloc;
        engine_free_hook = engine_default_free;
    }
    ScopedAllocProbe(const ScopedAllocProbe&) = delete;
    ScopedAllocProbe& operator=(const ScopedAllocProbe&) = delete;

    int Allocations() const { return AllocProbe::allocations; }
    int Live() const { return AllocProbe::live; }
    void FailFromNowOn() { AllocProbe::failAll = true; }
};
