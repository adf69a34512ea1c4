/*
 * Builds and tears down engine instances. CreateWarpInstance checks the arguments, then makes
 * either a CWarpSoloV3 (modes 3 and 4) or a mode core wrapped first in a CWarpV3 block layer and
 * then in a CWarpProV3 front end, and initialises the result. The front end forwards calls, and
 * its setters turn any exception into kWarpErrMemory. Ownership passes from the core to CWarpV3 to
 * CWarpProV3, so each failure path deletes only the outermost object made so far.
 */
#include "WarpProV3.h"

#include "EngineCodes.h"
#include "VecOps.h"
#include "WarpEffV3Core.h"
#include "WarpProCore.h"
#include "WarpSoloV3.h"

#include <cmath>
#include <typeinfo>

namespace
{
// The core of each mode.
CWarpCoreBase* makeModeCore(int mode, int channels, float sampleRate, float minimumFactor)
{
    // Mode 0 gets the pro core and mode 1 the efficient core; any other value gets the mobile
    // core.
    if (mode == 0)
        return new CWarpProCore(channels, sampleRate, minimumFactor);
    if (mode == 1)
        return new CWarpEffV3Core(channels, sampleRate, minimumFactor);
    return new CWarpEffV3mobileCore(channels, sampleRate, minimumFactor);
}
} // namespace

CWarpProV3::~CWarpProV3()
{
    delete m_warp;
}

int CWarpProV3::ReleaseCore()
{
    m_warp->ReleaseCore();
    return kWarpOk;
}

int CWarpProV3::ProcessBlock(float** input, int frames, float** output)
{
    return m_warp->ProcessBlock(input, frames, output);
}

int CWarpProV3::SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth)
{
    // An exception thrown while setting factors is reported as a memory error and does not reach
    // the caller.
    try
    {
        return m_warp->SetQuantizedStretchPitchFactor(stretch, pitch, smooth);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CWarpProV3::SetStretchPitchQFactor(float stretch, float& pitch, bool smooth)
{
    try
    {
        return m_warp->SetStretchPitchQFactor(stretch, pitch, smooth);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CWarpProV3::SetEnvelopeShiftFactor(float factor)
{
    try
    {
        return GetCore()->SetEnvelopeShiftFactor(factor);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CWarpProV3::SetEnvelopeOrder(int order)
{
    try
    {
        return GetCore()->SetEnvelopeOrder(order);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CreateWarpInstance(CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate, int mode,
                       float minimumFactor, WarpCoreMaker makeCore)
{
    if (instance == nullptr)
        return kWarpErrArgument;
    *instance = nullptr;
    if (maxBlockFrames > 1024 || maxBlockFrames < 1)
        return kWarpErrArgument;
    // NaN must be caught here: both range comparisons below are false for NaN, so it would pass
    // them.
    if (std::isnan(sampleRate))
        return kWarpErrArgument;
    if (sampleRate < 8000.0f || sampleRate > 384000.0f)
        return kWarpErrSampleRate;
    if (channels < 1 || channels > 48)
        return kWarpErrChannels;
    // Rejects NaN, both infinities, zero and negative factors.
    if (!std::isfinite(minimumFactor) || minimumFactor <= 0.0f)
        return kWarpErrArgument;

    CWarpCoreBase* core = nullptr;
    CWarpProV3* front = nullptr;
    try
    {
        vecop_select_level(-1);
        if (mode == 3 || mode == 4)
        {
            CWarpSoloV3* solo = new CWarpSoloV3(maxBlockFrames, channels, sampleRate, minimumFactor, mode);
            *instance = solo;
            if (solo->Initialise() != kWarpOk)
            {
                CWarpProV3If::DestroyInstance(solo);
                *instance = nullptr;
                return kWarpErrMemory;
            }
            return kWarpOk;
        }
        // A null maker and a maker returning null both report kWarpErrMemory.
        core = makeCore != nullptr ? makeCore(mode, channels, sampleRate, minimumFactor) : nullptr;
        if (core == nullptr)
            return kWarpErrMemory;
        // Hop times factor below one frame would give hops of zero frames.
        if (!(static_cast<double>(static_cast<float>(core->GetAnalysisHop()) * minimumFactor) >= 1.0))
        {
            delete core;
            return kWarpErrArgument;
        }
        CWarpV3* warp = new CWarpV3(core, maxBlockFrames, channels); // owns the core from here
        // Cleared so the catch below never deletes a core that the block layer now owns.
        core = nullptr;
        try
        {
            front = new CWarpProV3(warp);
        }
        catch (...)
        {
            // The block layer takes the core with it; the rethrow reaches the outer catch with
            // front and core both null.
            delete warp;
            throw;
        }
        *instance = front;
        if (front->Initialise() != kWarpOk)
        {
            CWarpProV3If::DestroyInstance(front);
            *instance = nullptr;
            return kWarpErrMemory;
        }
        return kWarpOk;
    }
    catch (...)
    {
        // DestroyInstance releases the core before deleting, so a partly built front end goes
        // through it rather than a plain delete.
        if (front != nullptr)
            CWarpProV3If::DestroyInstance(front);
        else if (core != nullptr)
            delete core;
        *instance = nullptr;
        return kWarpErrMemory;
    }
}

int CWarpProV3If::CreateInstance(CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate,
                                 int mode, float minimumFactor)
{
    return CreateWarpInstance(instance, maxBlockFrames, channels, sampleRate, mode, minimumFactor,
                              makeModeCore);
}

int CWarpProV3If::DestroyInstance(CWarpProV3If* instance)
{
    if (instance == nullptr)
        return kWarpOk;
    try
    {
        // An exact type match picks the front end; any CWarpSoloV3 is released instead.
        if (typeid(*instance) == typeid(CWarpProV3))
            static_cast<CWarpProV3*>(instance)->ReleaseCore();
        else if (auto* solo = dynamic_cast<CWarpSoloV3*>(instance))
            solo->Release();
    }
    catch (...)
    {
    }
    // Exceptions from the release steps are swallowed, so the delete always runs.
    delete instance;
    return kWarpOk;
}
