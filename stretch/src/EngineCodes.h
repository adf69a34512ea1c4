#pragma once

#include "CWarpProV3If.h"

// The public result codes as the int constants the engine's layers return.
enum : int
{
    kWarpOk = static_cast<int>(CWarpProV3If::Result::ok),
    kWarpFactorRefused = static_cast<int>(CWarpProV3If::Result::factorRefused),
    kWarpErrMemory = static_cast<int>(CWarpProV3If::Result::errMemory),
    kWarpErrState = static_cast<int>(CWarpProV3If::Result::errState),
    kWarpErrArgument = static_cast<int>(CWarpProV3If::Result::errArgument),
    kWarpErrSampleRate = static_cast<int>(CWarpProV3If::Result::errSampleRate),
    kWarpErrChannels = static_cast<int>(CWarpProV3If::Result::errChannels),
};

// The create operations' common shape: *out = make(), or 5000003 for a null out and the memory
// code when the allocation throws (nothing kept, *out null).
template <typename T, typename Make> int CreateEngineObject(T** out, Make make)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    try
    {
        *out = make();
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
    return kWarpOk;
}
