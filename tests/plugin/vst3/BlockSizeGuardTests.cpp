// The VST3 module's factory guard, around a recording stand-in for JUCE's component: whatever a
// host asks for, it gets the guarded object, and no block larger than the announced maximum
// reaches the plug-in.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// Entry point of the guarded module under test; since FakeComponent is only reachable through
// FakeFactory, the counts below show it obtained its inner factory from tlsJuceGetPluginFactory.
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// An interface only the plug-in's own classes know (JUCE has such private ones), handed out by
// the component as itself, and one handed out as a separate helper object.
const TUID privateSelfIid = INLINE_UID(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const TUID privateHelperIid = INLINE_UID(0x55555555, 0x66666666, 0x77777777, 0x88888888);
// A separate object that answers no query at all, not even for its identity (as JUCE's private
// processor object, which its edit controller asks the connection point for).
const TUID privateOpaqueIid = INLINE_UID(0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC);
// The only class ID FakeFactory creates; any other yields kNoInterface.
const TUID componentClass = INLINE_UID(0x0A0B0C0D, 0x01020304, 0x05060708, 0x090A0B0C);

// Lives inside the global recorder, so release never deletes it. The count starts at 1 and each
// successful query adds one, which the test balances with release.
struct Helper : FUnknown
{
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, privateHelperIid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    std::atomic<uint32> refs{1};
};

// Answers kNotImplemented to every IID, FUnknown included, so a wrapper cannot learn its identity
// by querying it.
struct OpaqueHelper : FUnknown
{
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    std::atomic<uint32> refs{1};
};

// Shared by the fake component and the tests. buses and channels set the layout the component
// reports. calls, largestBlock and samples accumulate over process calls until resetRecorder.
// instancesAlive counts live components.
struct Recorder
{
    int32 buses = 1;
    int32 channels = 2;
    int32 calls = 0;
    int32 largestBlock = 0;
    int32 samples = 0;
    int32 instancesAlive = 0;
    Helper helper;
    OpaqueHelper opaque;
};
Recorder recorder;

class FakeComponent final : public IComponent, public IAudioProcessor, public IConnectionPoint
{
public:
    FakeComponent() { ++recorder.instancesAlive; }
    ~FakeComponent() { --recorder.instancesAlive; }

    // The component's own IIDs, privateSelfIid among them, yield the IComponent pointer and add a
    // reference at the end. The helper and opaque IIDs return other objects, each with its own
    // reference added. Anything else yields null with kNoInterface.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IComponent::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IPluginBase::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, privateSelfIid))
            *obj = static_cast<IComponent*>(this);
        else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid.toTUID()))
            *obj = static_cast<IAudioProcessor*>(this);
        else if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid.toTUID()))
            *obj = static_cast<IConnectionPoint*>(this);
        else if (FUnknownPrivate::iidEqual(iid, privateHelperIid))
            return recorder.helper.queryInterface(iid, obj);
        else if (FUnknownPrivate::iidEqual(iid, privateOpaqueIid))
        {
            recorder.opaque.addRef();
            *obj = &recorder.opaque;
            return kResultOk;
        }
        if (*obj == nullptr)
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    // Deletes itself when the count, which starts at 1, reaches zero; instancesAlive drops in the
    // destructor.
    uint32 PLUGIN_API release() override
    {
        const auto left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
    // Reports recorder.buses audio buses in either direction and no event buses.
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection) override
    {
        return type == kAudio ? recorder.buses : 0;
    }
    tresult PLUGIN_API getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kResultOk; }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override
    {
        return kResultOk;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection, int32, SpeakerArrangement& arrangement) override
    {
        // One set bit per channel: 2 channels give 0b11, 40 give 2^40 − 1. From 64 channels on,
        // all bits are set, because shifting the 64-bit SpeakerArrangement by 64 or more is
        // undefined.
        arrangement = recorder.channels >= 64 ? ~SpeakerArrangement{0}
                                              : (SpeakerArrangement{1} << recorder.channels) - 1;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32) override { return kResultOk; }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    // Fills each output channel with 1.0 over numSamples frames from its current pointer. When the
    // guard splits a block, counting the 1.0s afterwards shows whether every sample of the host's
    // buffer was covered.
    tresult PLUGIN_API process(ProcessData& data) override
    {
        ++recorder.calls;
        recorder.largestBlock = std::max(recorder.largestBlock, data.numSamples);
        recorder.samples += data.numSamples;
        // Writes the whole block, as a plug-in does: the first sample of each piece marks it.
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
            for (int32 ch = 0; ch < data.outputs[bus].numChannels; ++ch)
                std::fill(data.outputs[bus].channelBuffers32[ch],
                          data.outputs[bus].channelBuffers32[ch] + data.numSamples, 1.0f);
        return kResultOk;
    }

    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }

private:
    std::atomic<uint32> refs{1};
};

class FakeFactory final : public IPluginFactory
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory::iid.toTUID()))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory is a static object, so reference counting does nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo*) override { return kResultOk; }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32, PClassInfo*) override { return kResultOk; }
    // As JUCE's: a new instance, handed out under the asked interface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        if (!FUnknownPrivate::iidEqual(cid, componentClass))
            return kNoInterface;
        auto* instance = new FakeComponent;
        // The new instance starts at one reference and a successful query adds another. Releasing
        // the creation reference leaves the caller holding the only one, while after a failed
        // query it deletes the instance.
        const auto result = instance->queryInterface(iid, obj);
        instance->release();
        return result;
    }
};
} // namespace

// Static, so the same factory serves every call for the life of the process.
extern "C" IPluginFactory* PLUGIN_API tlsJuceGetPluginFactory()
{
    static FakeFactory factory;
    return &factory;
}

namespace
{
// A prepared instance and one oversized block through the interface it was asked for.
struct Session
{
    // Creates through the guarded factory under the given interface and takes the processor and
    // component from the result. It announces maxBlock (64 by default) as the maximum at 48 kHz
    // before activating. Finally it drops the creation reference, leaving processor and component
    // with the remaining references.
    explicit Session(const TUID iid, int32 maxBlock = 64)
    {
        EXPECT_EQ(GetPluginFactory()->createInstance(componentClass, iid, &object), kResultOk);
        auto* unknown = static_cast<FUnknown*>(object);
        EXPECT_EQ(unknown->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)),
                  kResultOk);
        EXPECT_EQ(unknown->queryInterface(IComponent::iid, reinterpret_cast<void**>(&component)), kResultOk);
        // Fields in order: process mode, sample size, maximum samples per block, sample rate.
        ProcessSetup setup{kRealtime, kSample32, maxBlock, 48000.0};
        processor->setupProcessing(setup);
        component->setActive(true);
        unknown->release();
    }
    // Releasing both remaining references deletes the fake component, which the first test checks
    // through instancesAlive.
    ~Session()
    {
        component->release();
        processor->release();
    }

    // Builds buses·channels zeroed vectors, a flat pointer table, and one AudioBusBuffers per bus
    // whose channelBuffers32 starts at b·channels in that table; 10 buses of 40 channels give 400
    // vectors. Reassigning on each call clears earlier output, so silence can be checked
    // afterwards.
    tresult process(int32 samples, int32 buses, int32 channels)
    {
        storage.assign((size_t)(buses * channels), std::vector<float>((size_t)samples, 0.0f));
        pointers.assign((size_t)(buses * channels), nullptr);
        busData.assign((size_t)buses, AudioBusBuffers{});
        for (int32 b = 0; b < buses; ++b)
        {
            for (int32 c = 0; c < channels; ++c)
                pointers[(size_t)(b * channels + c)] = storage[(size_t)(b * channels + c)].data();
            busData[(size_t)b].numChannels = channels;
            busData[(size_t)b].channelBuffers32 = pointers.data() + b * channels;
        }
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = samples;
        // Only outputs are set up; the component reads no input buffers.
        data.numInputs = 0;
        data.numOutputs = buses;
        data.outputs = busData.data();
        return processor->process(data);
    }

    void* object = nullptr;
    IAudioProcessor* processor = nullptr;
    IComponent* component = nullptr;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::vector<AudioBusBuffers> busData;
};

// Leaves instancesAlive untouched, so an instance leaked by an earlier test still shows.
void resetRecorder(int32 buses, int32 channels)
{
    recorder.buses = buses;
    recorder.channels = channels;
    recorder.calls = recorder.largestBlock = recorder.samples = 0;
}
} // namespace

// With 64 announced as the maximum, a 256-sample block must reach the component in pieces of at
// most 64 that sum to 256, whichever interface the host asked for first.
TEST(BlockSizeGuard, EveryInterfaceTheFactoryHandsOutIsGuarded)
{
    for (const auto* iid : {IComponent::iid.toTUID(), IAudioProcessor::iid.toTUID(), FUnknown::iid.toTUID(),
                            IPluginBase::iid.toTUID(), IConnectionPoint::iid.toTUID()})
    {
        resetRecorder(1, 2);
        {
            Session session(iid);
            ASSERT_EQ(session.process(256, 1, 2), kResultOk);
        }
        EXPECT_EQ(recorder.largestBlock, 64);
        EXPECT_EQ(recorder.samples, 256);
        EXPECT_EQ(recorder.instancesAlive, 0) << "released";
    }
}

TEST(BlockSizeGuard, UnknownRequestsNeverYieldTheUnguardedObject)
{
    resetRecorder(1, 2);
    Session session(IComponent::iid.toTUID());
    void* other = nullptr;
    // Handing out the raw component under a private IID would bypass the guard, so the guard
    // refuses it and leaves the pointer null.
    EXPECT_EQ(session.component->queryInterface(privateSelfIid, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);

    // A separate object of the plug-in's is passed on.
    EXPECT_EQ(session.component->queryInterface(privateHelperIid, &other), kResultOk);
    EXPECT_EQ(other, static_cast<void*>(&recorder.helper));
    // These releases balance the references the helpers added when they were handed out.
    recorder.helper.release();
    EXPECT_EQ(session.component->queryInterface(privateOpaqueIid, &other), kResultOk);
    EXPECT_EQ(other, static_cast<void*>(&recorder.opaque));
    recorder.opaque.release();

    // The connection point is the guard too: its processor is the guarded one.
    IConnectionPoint* connection = nullptr;
    ASSERT_EQ(session.component->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&connection)),
              kResultOk);
    IAudioProcessor* processor = nullptr;
    ASSERT_EQ(connection->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)),
              kResultOk);
    EXPECT_EQ(processor, session.processor);
    processor->release();
    connection->release();
}

TEST(BlockSizeGuard, WideLayoutsAreSplitToo)
{
    // More than 8 buses and 32 channels, as the host set them up.
    resetRecorder(10, 40);
    Session session(IComponent::iid.toTUID());
    // 200 samples at a maximum of 64 are split with a largest piece of 64, and each of the 400
    // channels must then hold 200 ones.
    ASSERT_EQ(session.process(200, 10, 40), kResultOk);
    EXPECT_EQ(recorder.largestBlock, 64);
    EXPECT_EQ(recorder.samples, 200);
    for (const auto& channel : session.storage)
        EXPECT_EQ(std::count(channel.begin(), channel.end(), 1.0f), 200);

    // A layout wider than the one set up is refused whole, its outputs silent.
    const auto before = recorder.calls;
    // One bus or one channel more than was set up is refused with kInvalidArgument before the
    // component runs, so the fresh storage stays all zeros.
    EXPECT_EQ(session.process(200, 11, 40), kInvalidArgument);
    EXPECT_EQ(session.process(200, 10, 41), kInvalidArgument);
    EXPECT_EQ(recorder.calls, before);
    for (const auto& channel : session.storage)
        EXPECT_EQ(std::count(channel.begin(), channel.end(), 0.0f), 200);

    // Blocks within the maximum pass unchanged whatever their layout.
    EXPECT_EQ(session.process(64, 11, 40), kResultOk);
    EXPECT_EQ(recorder.calls, before + 1);
}
