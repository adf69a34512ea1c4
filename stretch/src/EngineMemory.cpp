/*
 * Default hooks over malloc: each block is over-allocated by the alignment plus a header, its
 * start is rounded up to that alignment, and the header just below the start records malloc's
 * pointer and the requested size. The engine_ wrappers call through the replaceable hook pointers.
 * They turn a null result or a negative size into std::bad_alloc.
 */
#include "EngineMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Stored just before every default block: where malloc's block starts and the user size.
struct BlockHeader
{
    void* raw;
    std::size_t size;
};

std::size_t effectiveAlignment(int alignment)
{
    // Rounded up to a power of two between 16 and 4096: 8 gives 16, 100 gives 128, and anything
    // above 4096 gives 4096.
    std::size_t a = 16;
    while (a < static_cast<std::size_t>(alignment) && a < 4096)
        a <<= 1;
    return a;
}
} // namespace

void* engine_default_alloc(int size, int alignment)
{
    if (size < 0)
        return nullptr;
    const std::size_t align = effectiveAlignment(alignment);
    const std::size_t total = static_cast<std::size_t>(size) + align + sizeof(BlockHeader);
    void* raw = std::malloc(total);
    if (raw == nullptr)
        return nullptr;
    // Starting past the header keeps it inside the malloc block, and the extra align bytes in
    // total cover the rounding up, so start + size stays inside the block too.
    auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(BlockHeader);
    start = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    auto* header = reinterpret_cast<BlockHeader*>(start) - 1;
    header->raw = raw;
    header->size = static_cast<std::size_t>(size);
    return reinterpret_cast<void*>(start);
}

void* engine_default_realloc(void* block, int size, int alignment)
{
    if (block == nullptr)
        return engine_default_alloc(size, alignment);
    // Always a fresh block holding a copy of the smaller of the two sizes; the old size comes from
    // the header, so block must come from engine_default_alloc.
    void* fresh = engine_default_alloc(size, alignment);
    if (fresh == nullptr)
        return nullptr; // the old block stays valid, as with realloc
    const std::size_t oldSize = (reinterpret_cast<BlockHeader*>(block) - 1)->size;
    std::memcpy(fresh, block,
                oldSize < static_cast<std::size_t>(size) ? oldSize : static_cast<std::size_t>(size));
    engine_default_free(block);
    return fresh;
}

void engine_default_free(void* block)
{
    if (block != nullptr)
        std::free((reinterpret_cast<BlockHeader*>(block) - 1)->raw);
}

EngineAllocHook engine_alloc_hook = engine_default_alloc;
EngineReallocHook engine_realloc_hook = engine_default_realloc;
EngineFreeHook engine_free_hook = engine_default_free;

void* engine_alloc(int size, int alignment)
{
    // A negative size never reaches the hook and is reported like a failed allocation.
    void* block = size >= 0 ? engine_alloc_hook(size, alignment) : nullptr;
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void* engine_realloc(void* block, int size, int alignment)
{
    void* grown = size >= 0 ? engine_realloc_hook(block, size, alignment) : nullptr;
    if (grown == nullptr)
        throw std::bad_alloc();
    return grown;
}

void engine_free(void* block)
{
    engine_free_hook(block);
}

void engine_delete(void* block)
{
    engine_free(block);
}
