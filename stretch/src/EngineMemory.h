// Engine memory: every engine allocation goes through three process-wide hooks, so that a
// host (or a test) can count or fail them. A failed allocation throws std::bad_alloc, which
// the static factories turn into 1000001; nothing else in the engine throws.
#pragma once

#include <cstddef>
#include <new>

using EngineAllocHook = void* (*)(int size, int alignment);
using EngineReallocHook = void* (*)(void* block, int size, int alignment);
using EngineFreeHook = void (*)(void* block);

// The hooks; the program never replaces them, tests do (single-threaded, between objects).
extern EngineAllocHook engine_alloc_hook;
extern EngineReallocHook engine_realloc_hook;
extern EngineFreeHook engine_free_hook;

// The default hooks (aligned, header-tagged blocks so realloc knows the old size).
void* engine_default_alloc(int size, int alignment);
void* engine_default_realloc(void* block, int size, int alignment);
void engine_default_free(void* block);

// Throws std::bad_alloc when the hook returns null or the size is negative.
void* engine_alloc(int size, int alignment);
void* engine_realloc(void* block, int size, int alignment);
void engine_free(void* block);
void engine_delete(void* block);

// Byte count of n elements of T as int; throws std::bad_alloc when it does not fit.
template <typename T> int engine_bytes(long long n)
{
    const long long bytes = n * static_cast<long long>(sizeof(T));
    if (n < 0 || bytes > 0x7fffffffLL)
        throw std::bad_alloc();
    return static_cast<int>(bytes);
}

// Gives a class engine-hook allocation for new/delete (alignment 8).
#define TLS_ENGINE_ALLOCATED                                                                                 \
    static void* operator new(std::size_t size)                                                              \
    {                                                                                                        \
        if (size > 0x7fffffffu)                                                                              \
            throw std::bad_alloc();                                                                          \
        return engine_alloc(static_cast<int>(size), 8);                                                      \
    }                                                                                                        \
    static void operator delete(void* block) noexcept                                                        \
    {                                                                                                        \
        engine_delete(block);                                                                                \
    }

// Polymorphic base of the objects that the table's generic destroy slot deletes.
class CEngineObject
{
public:
    TLS_ENGINE_ALLOCATED
    virtual ~CEngineObject() = default;
};
