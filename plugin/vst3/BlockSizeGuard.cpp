// The module's factory: JUCE's VST3 factory behind a thin guard on the audio component.
//
// JUCE's VST3 wrapper copies every block into scratch buffers sized for the maximum block the
// host announced in setupProcessing, and writes past them when a host sends a larger block.
// The guard splits such a block into pieces no larger than the announced maximum, so the
// plug-in sees only blocks it was prepared for. Nothing else changes: every other call is
// passed straight through, and no allocation happens while processing.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <atomic>

#undef GetPluginFactory
extern "C" Steinberg::IPluginFactory* PLUGIN_API tlsJuceGetPluginFactory();

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

class GuardedComponent final : public IComponent, public IAudioProcessor
{
public:
    GuardedComponent(IComponent* componentToWrap, IAudioProcessor* processorOfComponent)
        : component(componentToWrap), processor(processorOfComponent)
    {
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid.toTUID())
            || FUnknownPrivate::iidEqual(iid, IComponent::iid.toTUID()))
        {
            addRef();
            *obj = static_cast<IComponent*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid.toTUID()))
        {
            addRef();
            *obj = static_cast<IAudioProcessor*>(this);
            return kResultOk;
        }
        return component->queryInterface(iid, obj);
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase and IComponent: passed through.
    tresult PLUGIN_API initialize(FUnknown* context) override { return component->initialize(context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return component->getControllerClassId(classId); }
    tresult PLUGIN_API setIoMode(IoMode mode) override { return component->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override { return component->getBusCount(type, dir); }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        return component->getBusInfo(type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo(inInfo, outInfo);
    }
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus(type, dir, index, state);
    }
    tresult PLUGIN_API setActive(TBool state) override { return component->setActive(state); }
    tresult PLUGIN_API setState(IBStream* state) override { return component->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return component->getState(state); }

    // IAudioProcessor: passed through, except that process() splits oversized blocks.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement(dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return processor->canProcessSampleSize(size); }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }
    tresult PLUGIN_API setProcessing(TBool state) override { return processor->setProcessing(state); }

    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        const auto result = processor->setupProcessing(setup);
        if (result == kResultOk)
        {
            maxBlock.store(setup.maxSamplesPerBlock);
            sampleRate = setup.sampleRate;
        }
        return result;
    }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        const int32 limit = maxBlock.load();
        if (limit <= 0 || data.numSamples <= limit || data.numInputs > maxBuses || data.numOutputs > maxBuses
            || !fitsPointerTables(data))
            return processor->process(data);
        return processInPieces(data, limit);
    }

private:
    static constexpr int32 maxBuses = 8;
    static constexpr int32 maxChannels = 32;

    bool fitsPointerTables(const ProcessData& data) const
    {
        for (int32 i = 0; i < data.numInputs; ++i)
            if (data.inputs[i].numChannels > maxChannels)
                return false;
        for (int32 i = 0; i < data.numOutputs; ++i)
            if (data.outputs[i].numChannels > maxChannels)
                return false;
        return true;
    }

    // Points each bus of `piece` at the samples from `offset` on.
    static void offsetBuses(const AudioBusBuffers* source, AudioBusBuffers* target, void* (*pointers)[maxChannels],
                            int32 count, int32 offset, bool doubles)
    {
        for (int32 bus = 0; bus < count; ++bus)
        {
            target[bus] = source[bus];
            target[bus].silenceFlags = 0;
            for (int32 ch = 0; ch < source[bus].numChannels; ++ch)
            {
                if (doubles)
                    pointers[bus][ch] = source[bus].channelBuffers64 != nullptr && source[bus].channelBuffers64[ch] != nullptr
                                            ? static_cast<void*>(source[bus].channelBuffers64[ch] + offset)
                                            : nullptr;
                else
                    pointers[bus][ch] = source[bus].channelBuffers32 != nullptr && source[bus].channelBuffers32[ch] != nullptr
                                            ? static_cast<void*>(source[bus].channelBuffers32[ch] + offset)
                                            : nullptr;
            }
            if (doubles)
                target[bus].channelBuffers64 = reinterpret_cast<Sample64**>(pointers[bus]);
            else
                target[bus].channelBuffers32 = reinterpret_cast<Sample32**>(pointers[bus]);
        }
    }

    tresult processInPieces(ProcessData& data, int32 limit)
    {
        const bool doubles = data.symbolicSampleSize == kSample64;
        ProcessData piece = data;
        piece.inputs = inputBuses;
        piece.outputs = outputBuses;
        uint64 outputSilence[maxBuses];
        std::fill(std::begin(outputSilence), std::end(outputSilence), ~uint64 { 0 });

        for (int32 done = 0; done < data.numSamples;)
        {
            const int32 length = std::min(limit, data.numSamples - done);
            piece.numSamples = length;
            offsetBuses(data.inputs, inputBuses, inputPointers, data.numInputs, done, doubles);
            offsetBuses(data.outputs, outputBuses, outputPointers, data.numOutputs, done, doubles);
            for (int32 bus = 0; bus < data.numInputs; ++bus)
                inputBuses[bus].silenceFlags = data.inputs[bus].silenceFlags;

            if (done > 0)
            {
                // Events and parameter changes are timed within the block: they go with the
                // first piece only.
                piece.inputParameterChanges = nullptr;
                piece.outputParameterChanges = nullptr;
                piece.inputEvents = nullptr;
                piece.outputEvents = nullptr;
            }
            if (data.processContext != nullptr)
            {
                context = *data.processContext;
                advance(context, done);
                piece.processContext = &context;
            }

            const auto result = processor->process(piece);
            if (result != kResultOk)
                return result;
            for (int32 bus = 0; bus < data.numOutputs; ++bus)
                outputSilence[bus] &= outputBuses[bus].silenceFlags;
            done += length;
        }
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
            data.outputs[bus].silenceFlags = outputSilence[bus];
        return kResultOk;
    }

    void advance(ProcessContext& c, int32 samples) const
    {
        c.projectTimeSamples += samples;
        c.continousTimeSamples += samples;
        const double rate = c.sampleRate > 0.0 ? c.sampleRate : sampleRate;
        if ((c.state & ProcessContext::kProjectTimeMusicValid) != 0 && (c.state & ProcessContext::kTempoValid) != 0
            && rate > 0.0)
            c.projectTimeMusic += samples / rate * c.tempo / 60.0;
    }

    ~GuardedComponent()
    {
        processor->release();
        component->release();
    }

    IComponent* component;
    IAudioProcessor* processor;
    std::atomic<uint32> references { 1 };
    std::atomic<int32> maxBlock { 0 };
    double sampleRate = 0.0;
    AudioBusBuffers inputBuses[maxBuses] {};
    AudioBusBuffers outputBuses[maxBuses] {};
    void* inputPointers[maxBuses][maxChannels] {};
    void* outputPointers[maxBuses][maxChannels] {};
    ProcessContext context {};
};

class GuardedFactory final : public IPluginFactory3
{
public:
    explicit GuardedFactory(IPluginFactory* factoryToWrap) : factory(factoryToWrap)
    {
        factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2));
        factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3));
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid.toTUID())
            || (factory2 != nullptr && FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid.toTUID()))
            || (factory3 != nullptr && FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid.toTUID())))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // The module keeps one factory for its lifetime, as JUCE's does.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return factory->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return factory->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override { return factory->getClassInfo(index, info); }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return factory2 != nullptr ? factory2->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return factory3 != nullptr ? factory3->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return factory3 != nullptr ? factory3->setHostContext(context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        const auto result = factory->createInstance(cid, iid, obj);
        if (result != kResultOk || *obj == nullptr || !FUnknownPrivate::iidEqual(iid, IComponent::iid.toTUID()))
            return result;

        auto* component = static_cast<IComponent*>(*obj);
        IAudioProcessor* processor = nullptr;
        if (component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk
            || processor == nullptr)
            return result;
        *obj = static_cast<IComponent*>(new GuardedComponent(component, processor));
        return kResultOk;
    }

private:
    IPluginFactory* factory;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    static GuardedFactory guarded(tlsJuceGetPluginFactory());
    return &guarded;
}
