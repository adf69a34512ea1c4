// Test hooks over the engine's allocation hooks: count allocations, track live blocks and
// fail the k-th allocation. Restores the default hooks when it goes out of scope.
#pragma once

#include "EngineMemory.h"

#include <unordered_map>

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

// Puts test hooks in place for its lifetime, the default hooks back after.
class ScopedEngineHooks
{
public:
    ScopedEngineHooks(EngineAllocHook alloc, EngineReallocHook realloc, EngineFreeHook free)
    {
        engine_alloc_hook = alloc;
        engine_realloc_hook = realloc;
        engine_free_hook = free;
    }
    ~ScopedEngineHooks()
    {
        engine_alloc_hook = engine_default_alloc;
        engine_realloc_hook = engine_default_realloc;
        engine_free_hook = engine_default_free;
    }
    ScopedEngineHooks(const ScopedEngineHooks&) = delete;
    ScopedEngineHooks& operator=(const ScopedEngineHooks&) = delete;
};

class ScopedAllocProbe : private ScopedEngineHooks
{
public:
    explicit ScopedAllocProbe(int failAt = 0, bool failAll = false)
        : ScopedEngineHooks(AllocProbe::Alloc, AllocProbe::Realloc, AllocProbe::Free)
    {
        AllocProbe::allocations = 0;
        AllocProbe::live = 0;
        AllocProbe::failAt = failAt;
        AllocProbe::failAll = failAll;
    }

    int Allocations() const { return AllocProbe::allocations; }
    int Live() const { return AllocProbe::live; }
    void FailFromNowOn() { AllocProbe::failAll = true; }
};

// Measures the engine's memory through its hooks: the bytes of the blocks alive now, the most
// alive at once and the bytes asked in all. Blocks above `largestBlock` are refused (and
// noted). Restores the default hooks when it goes out of scope.
class ScopedByteMeter : private ScopedEngineHooks
{
public:
    explicit ScopedByteMeter(int largestBlock = 0x7fffffff) : ScopedEngineHooks(Alloc, Realloc, Free)
    {
        Sizes().clear();
        s_live = s_peak = s_asked = 0;
        s_largest = largestBlock;
        s_refused = false;
    }

    long long Live() const { return s_live; }
    long long Peak() const { return s_peak; }
    long long Asked() const { return s_asked; }
    bool RefusedABlock() const { return s_refused; }

private:
    static std::unordered_map<void*, long long>& Sizes()
    {
        static std::unordered_map<void*, long long> sizes;
        return sizes;
    }
    static void Took(void* block, int size)
    {
        Sizes()[block] = size;
        s_live += size;
        s_asked += size;
        s_peak = s_live > s_peak ? s_live : s_peak;
    }
    static void Gave(void* block)
    {
        const auto it = Sizes().find(block);
        if (it == Sizes().end())
            return;
        s_live -= it->second;
        Sizes().erase(it);
    }
    static void* Alloc(int size, int alignment)
    {
        if (size > s_largest)
        {
            s_refused = true;
            return nullptr;
        }
        void* block = engine_default_alloc(size, alignment);
        if (block != nullptr)
            Took(block, size);
        return block;
    }
    static void* Realloc(void* block, int size, int alignment)
    {
        if (size > s_largest)
        {
            s_refused = true;
            return nullptr;
        }
        void* grown = engine_default_realloc(block, size, alignment);
        if (grown != nullptr)
        {
            Gave(block);
            Took(grown, size);
        }
        return grown;
    }
    static void Free(void* block)
    {
        Gave(block);
        engine_default_free(block);
    }

    static inline long long s_live = 0, s_peak = 0, s_asked = 0;
    static inline int s_largest = 0x7fffffff;
    static inline bool s_refused = false;
};
