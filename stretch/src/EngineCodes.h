#pragma once

// The engine's integer result codes (also documented in CWarpProV3If.h).
enum : int
{
    kWarpOk = 0,
    kWarpFactorRefused = 2,
    kWarpErrMemory = 1000001,
    kWarpErrState = 5000002,
    kWarpErrArgument = 5000003,
    kWarpErrSampleRate = 5000004,
    kWarpErrChannels = 5000005,
};
