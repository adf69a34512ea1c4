// The module's factory: JUCE's VST3 factory behind a thin guard on the audio component.
//
// JUCE's VST3 wrapper copies every block into scratch buffers sized for the maximum block the
// host announced in setupProcessing, and writes past them when a host sends a larger block.
// The guard splits such a block into pieces no larger than the announced maximum, so the
// plug-in sees only blocks it was prepared for. Nothing else changes: every other call is
// passed straight through, and no allocation happens while processing (the split's tables are
// sized for the bus layout when processing is set up).
//
// The unguarded object never leaves the guard: the guard itself answers for every interface of
// the wrapped component that reaches it (component, processor, units, connection point,
// context requirements); any other request is answered only when it yields a different object.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#undef GetPluginFactory
// This entry point supplies the factory that GetPluginFactory below wraps; the exported symbol
// hands out only the guarded factory.
extern "C" Steinberg::IPluginFactory* PLUGIN_API tlsJuceGetPluginFactory();

namespace
{
using namespace Steinberg;
using namespace Steinberg::Vst;

// On success the returned pointer carries a reference the caller must release, and any failure
// yields nullptr.
template <typename Interface> Interface* queryOwn(FUnknown* object)
{
    Interface* result = nullptr;
    if (object->queryInterface(Interface::iid, reinterpret_cast<void**>(&result)) != kResultOk)
        return nullptr;
    return result;
}

// Stands in for one audio component and holds a reference on each of its interfaces that it
// forwards. Every call goes straight to the wrapped object except setActive and setupProcessing,
// which also size the split's tables, and process, which splits blocks longer than the announced
// maximum.
class GuardedComponent final : public IComponent,
                               public IAudioProcessor,
                               public IUnitInfo,
                               public IConnectionPoint,
                               public IProcessContextRequirements
{
public:
    // Takes over the references already held on componentToWrap and processorOfComponent, and
    // queries its own references for the optional interfaces and the identity; the destructor
    // releases all of them.
    GuardedComponent(IComponent* componentToWrap, IAudioProcessor* processorOfComponent)
        : component(componentToWrap), processor(processorOfComponent),
          units(queryOwn<IUnitInfo>(componentToWrap)),
          connection(queryOwn<IConnectionPoint>(componentToWrap)),
          contextRequirements(queryOwn<IProcessContextRequirements>(componentToWrap)),
          identity(queryOwn<FUnknown>(componentToWrap))
    {
    }

    // Every base name maps to the IComponent base, so FUnknown always yields the same pointer. The
    // optional interfaces are offered only when the wrapped component has them, because their
    // methods call through without a null check. A match adds a reference, and any other iid is
    // left to queryOther.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IPluginBase::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IComponent::iid.toTUID()))
            *obj = static_cast<IComponent*>(this);
        else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid.toTUID()))
            *obj = static_cast<IAudioProcessor*>(this);
        else if (units != nullptr && FUnknownPrivate::iidEqual(iid, IUnitInfo::iid.toTUID()))
            *obj = static_cast<IUnitInfo*>(this);
        else if (connection != nullptr && FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid.toTUID()))
            *obj = static_cast<IConnectionPoint*>(this);
        else if (contextRequirements != nullptr &&
                 FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid.toTUID()))
            *obj = static_cast<IProcessContextRequirements*>(this);
        if (*obj != nullptr)
        {
            addRef();
            return kResultOk;
        }
        return queryOther(iid, obj);
    }

    // The count starts at one for the creator, and release deletes the guard at zero, which drops
    // every wrapped reference.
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
    tresult PLUGIN_API getControllerClassId(TUID classId) override
    {
        return component->getControllerClassId(classId);
    }
    tresult PLUGIN_API setIoMode(IoMode mode) override { return component->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override
    {
        return component->getBusCount(type, dir);
    }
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
    tresult PLUGIN_API setActive(TBool state) override
    {
        // A new activation may follow a bus layout change, so the tables are resized before the
        // component starts running.
        if (state)
            sizeTables();
        return component->setActive(state);
    }
    tresult PLUGIN_API setState(IBStream* state) override { return component->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return component->getState(state); }

    // IUnitInfo, IConnectionPoint, IProcessContextRequirements: passed through (queried only
    // when the wrapped component has them).
    int32 PLUGIN_API getUnitCount() override { return units->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo(int32 index, UnitInfo& info) override
    {
        return units->getUnitInfo(index, info);
    }
    int32 PLUGIN_API getProgramListCount() override { return units->getProgramListCount(); }
    tresult PLUGIN_API getProgramListInfo(int32 index, ProgramListInfo& info) override
    {
        return units->getProgramListInfo(index, info);
    }
    tresult PLUGIN_API getProgramName(ProgramListID list, int32 program, String128 name) override
    {
        return units->getProgramName(list, program, name);
    }
    tresult PLUGIN_API getProgramInfo(ProgramListID list, int32 program, Vst::CString attribute,
                                      String128 value) override
    {
        return units->getProgramInfo(list, program, attribute, value);
    }
    tresult PLUGIN_API hasProgramPitchNames(ProgramListID list, int32 program) override
    {
        return units->hasProgramPitchNames(list, program);
    }
    tresult PLUGIN_API getProgramPitchName(ProgramListID list, int32 program, int16 pitch,
                                           String128 name) override
    {
        return units->getProgramPitchName(list, program, pitch, name);
    }
    UnitID PLUGIN_API getSelectedUnit() override { return units->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit(UnitID unit) override { return units->selectUnit(unit); }
    tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 bus, int32 channel,
                                    UnitID& unit) override
    {
        return units->getUnitByBus(type, dir, bus, channel, unit);
    }
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnit, int32 program, IBStream* data) override
    {
        return units->setUnitProgramData(listOrUnit, program, data);
    }
    tresult PLUGIN_API connect(IConnectionPoint* other) override { return connection->connect(other); }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override { return connection->disconnect(other); }
    tresult PLUGIN_API notify(IMessage* message) override { return connection->notify(message); }
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return contextRequirements->getProcessContextRequirements();
    }

    // IAudioProcessor: passed through, except that process() splits oversized blocks.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) override
    {
        return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement(dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override
    {
        return processor->canProcessSampleSize(size);
    }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }
    tresult PLUGIN_API setProcessing(TBool state) override { return processor->setProcessing(state); }

    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override
    {
        const auto result = processor->setupProcessing(setup);
        // The tables and the maximum are recorded only when the wrapped processor accepted the
        // setup; on failure the previous limit stays in force.
        if (result == kResultOk)
        {
            sizeTables();
            maxBlock.store(setup.maxSamplesPerBlock);
            sampleRate = setup.sampleRate;
        }
        return result;
    }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        const int32 limit = maxBlock.load();
        // With no setup yet (limit 0), or a block within the maximum, the call passes through
        // unchanged. With a limit of 512, a 1300-sample block goes through in pieces of 512, 512
        // and 276.
        if (limit <= 0 || data.numSamples <= limit)
            return processor->process(data);
        // An oversized block whose layout is larger than the one set up cannot be split
        // without allocating here; it must not reach the plug-in whole either.
        if (data.numInputs > (int32)inputBuses.size() || data.numOutputs > (int32)outputBuses.size() ||
            !fitsPointerTables(data))
        {
            // The host gets silence and an error instead of a block that could overrun the
            // plug-in's scratch buffers.
            silenceOutputs(data);
            return kInvalidArgument;
        }
        return processInPieces(data, limit);
    }

private:
    // Hands out another interface of the wrapped component only when it is a separate object:
    // the wrapped object itself, under any name, would let a caller process without the guard.
    tresult queryOther(const TUID iid, void** obj)
    {
        FUnknown* other = nullptr;
        if (component->queryInterface(iid, reinterpret_cast<void**>(&other)) != kResultOk || other == nullptr)
            return kNoInterface;
        // The wrapped object answers the identity query for every interface of its own, so an
        // object that refuses it (JUCE's private processor object does) is a separate one.
        FUnknown* otherIdentity = queryOwn<FUnknown>(other);
        // Both pointers come from an identity query, so equal pointers mean the same object
        // however it was reached.
        const bool sameObject = otherIdentity == identity;
        if (otherIdentity != nullptr)
            otherIdentity->release();
        // Refusing keeps the raw component from escaping the guard, and the reference just taken
        // is dropped.
        if (sameObject)
        {
            other->release();
            return kNoInterface;
        }
        *obj = other;
        return kResultOk;
    }

    static int32 channelsOf(SpeakerArrangement arrangement)
    {
        // A VST3 speaker arrangement has one bit per speaker, so the bit count is the bus's
        // channel count; stereo, for example, has two bits set.
        return (int32)std::popcount((uint64)arrangement);
    }

    // The split's tables for the present bus layout (never on the audio thread: called from
    // setupProcessing and setActive).
    void sizeTables()
    {
        // For one direction, this counts the audio buses, resets their structs and widens channels
        // to the largest arrangement found. A negative count is treated as no buses, and a bus
        // whose arrangement can't be read adds nothing.
        auto size = [this](BusDirection dir, std::vector<AudioBusBuffers>& buses, int32& channels)
        {
            const int32 count = std::max<int32>(0, component->getBusCount(kAudio, dir));
            buses.assign((size_t)count, AudioBusBuffers{});
            for (int32 i = 0; i < count; ++i)
            {
                SpeakerArrangement arrangement = 0;
                if (processor->getBusArrangement(dir, i, arrangement) == kResultOk)
                    channels = std::max(channels, channelsOf(arrangement));
            }
        };
        // One width serves every bus in both directions, so bus b's pointer table starts at b ×
        // channelsPerBus in its vector.
        int32 channels = 0;
        size(kInput, inputBuses, channels);
        size(kOutput, outputBuses, channels);
        channelsPerBus = channels;
        inputPointers.assign(inputBuses.size() * (size_t)channels, nullptr);
        outputPointers.assign(outputBuses.size() * (size_t)channels, nullptr);
    }

    // Each bus the host sends must fit the per-bus width of the tables, or offsetBuses would write
    // past them.
    bool fitsPointerTables(const ProcessData& data) const
    {
        for (int32 i = 0; i < data.numInputs; ++i)
            if (data.inputs[i].numChannels > channelsPerBus)
                return false;
        for (int32 i = 0; i < data.numOutputs; ++i)
            if (data.outputs[i].numChannels > channelsPerBus)
                return false;
        return true;
    }

    static void silenceOutputs(ProcessData& data)
    {
        // The sample size decides which pointer array holds the buffers, and null arrays or
        // channels are skipped.
        const bool doubles = data.symbolicSampleSize == kSample64;
        for (int32 bus = 0; bus < data.numOutputs && data.outputs != nullptr; ++bus)
        {
            auto& b = data.outputs[bus];
            for (int32 ch = 0; ch < b.numChannels; ++ch)
            {
                if (doubles && b.channelBuffers64 != nullptr && b.channelBuffers64[ch] != nullptr)
                    std::fill(b.channelBuffers64[ch], b.channelBuffers64[ch] + data.numSamples, 0.0);
                else if (!doubles && b.channelBuffers32 != nullptr && b.channelBuffers32[ch] != nullptr)
                    std::fill(b.channelBuffers32[ch], b.channelBuffers32[ch] + data.numSamples, 0.0f);
            }
            // Setting all flags tells the host every output channel is silent.
            b.silenceFlags = ~uint64{0};
        }
    }

    // Points each bus of `piece` at the samples from `offset` on.
    void offsetBuses(const AudioBusBuffers* source, AudioBusBuffers* target, void** pointers, int32 count,
                     int32 offset, bool doubles) const
    {
        for (int32 bus = 0; bus < count; ++bus)
        {
            // This bus's slice of the shared pointer table.
            void** table = pointers + (size_t)bus * (size_t)channelsPerBus;
            target[bus] = source[bus];
            // Cleared so the plug-in reports its own silence for this piece; the caller copies
            // input flags back afterwards.
            target[bus].silenceFlags = 0;
            for (int32 ch = 0; ch < source[bus].numChannels; ++ch)
            {
                if (doubles)
                    table[ch] =
                        source[bus].channelBuffers64 != nullptr && source[bus].channelBuffers64[ch] != nullptr
                            ? static_cast<void*>(source[bus].channelBuffers64[ch] + offset)
                            : nullptr;
                else
                    table[ch] =
                        source[bus].channelBuffers32 != nullptr && source[bus].channelBuffers32[ch] != nullptr
                            ? static_cast<void*>(source[bus].channelBuffers32[ch] + offset)
                            : nullptr;
            }
            // The piece's bus now points at the guard's table, so the host's own pointer arrays
            // are never modified.
            if (doubles)
                target[bus].channelBuffers64 = reinterpret_cast<Sample64**>(table);
            else
                target[bus].channelBuffers32 = reinterpret_cast<Sample32**>(table);
        }
    }

    // process guarantees the preconditions: a positive limit, and bus and channel counts that fit
    // the tables.
    tresult processInPieces(ProcessData& data, int32 limit)
    {
        const bool doubles = data.symbolicSampleSize == kSample64;
        // The piece starts as a copy of the host's block, then its buses are redirected to the
        // guard's own structs so nothing is allocated here.
        ProcessData piece = data;
        piece.inputs = inputBuses.data();
        piece.outputs = outputBuses.data();
        // Starting all-silent and ANDing in each piece's flags marks a channel silent only if
        // every piece left it silent.
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
            data.outputs[bus].silenceFlags = ~uint64{0}; // narrowed piece by piece below

        for (int32 done = 0; done < data.numSamples;)
        {
            // Each piece is at most limit samples long, and the last one takes whatever remains.
            const int32 length = std::min(limit, data.numSamples - done);
            piece.numSamples = length;
            // Both directions are rebuilt for every piece because the offset into the host's
            // buffers changes each time.
            offsetBuses(data.inputs, inputBuses.data(), inputPointers.data(), data.numInputs, done, doubles);
            offsetBuses(data.outputs, outputBuses.data(), outputPointers.data(), data.numOutputs, done,
                        doubles);
            // offsetBuses cleared these flags, and inputs carry the host's flags for the whole
            // block since there are none per piece.
            for (int32 bus = 0; bus < data.numInputs; ++bus)
                inputBuses[(size_t)bus].silenceFlags = data.inputs[bus].silenceFlags;

            if (done > 0)
            {
                // Events and parameter changes are timed within the block: they go with the
                // first piece only.
                piece.inputParameterChanges = nullptr;
                piece.outputParameterChanges = nullptr;
                piece.inputEvents = nullptr;
                piece.outputEvents = nullptr;
            }
            // The context copy lives in the guard, so it stays valid through the call, and its
            // positions are moved to the piece's start.
            if (data.processContext != nullptr)
            {
                context = *data.processContext;
                advance(context, done);
                piece.processContext = &context;
            }

            // Only the piece reaches the plug-in, never the whole oversized block.
            const auto result = processor->process(piece);
            // A failing piece's result goes back to the host at once, and the later pieces are not
            // processed.
            if (result != kResultOk)
                return result;
            for (int32 bus = 0; bus < data.numOutputs; ++bus)
                data.outputs[bus].silenceFlags &= outputBuses[(size_t)bus].silenceFlags;
            done += length;
        }
        return kResultOk;
    }

    void advance(ProcessContext& c, int32 samples) const
    {
        // With a valid tempo and musical position, the quarter-note position moves too: 512
        // samples at 48000 Hz and 120 bpm add 512 / 48000 × 120 / 60 ≈ 0.0213.
        c.projectTimeSamples += samples;
        c.continousTimeSamples += samples;
        // A context without a sample rate falls back to the rate from the last successful
        // setupProcessing.
        const double rate = c.sampleRate > 0.0 ? c.sampleRate : sampleRate;
        if ((c.state & ProcessContext::kProjectTimeMusicValid) != 0 &&
            (c.state & ProcessContext::kTempoValid) != 0 && rate > 0.0)
            c.projectTimeMusic += samples / rate * c.tempo / 60.0;
    }

    ~GuardedComponent()
    {
        // Each reference the constructor took is released here, the optional ones only when they
        // were found. processor and component are always non-null because createInstance builds a
        // guard only when both exist.
        if (identity != nullptr)
            identity->release();
        if (contextRequirements != nullptr)
            contextRequirements->release();
        if (connection != nullptr)
            connection->release();
        if (units != nullptr)
            units->release();
        processor->release();
        component->release();
    }

    IComponent* component;
    IAudioProcessor* processor;
    IUnitInfo* units;
    IConnectionPoint* connection;
    IProcessContextRequirements* contextRequirements;
    FUnknown* identity;
    // Atomic so reference counting stays consistent if addRef and release arrive from different
    // threads.
    std::atomic<uint32> references{1};
    // Zero until a setup succeeds; process reads it to decide whether to split a block.
    std::atomic<int32> maxBlock{0};
    // The sample rate from the last successful setup, used when a process context carries none.
    double sampleRate = 0.0;
    int32 channelsPerBus = 0;
    std::vector<AudioBusBuffers> inputBuses, outputBuses;
    // The per-bus channel pointer tables, each holding bus count × channelsPerBus entries.
    std::vector<void*> inputPointers, outputPointers;
    // Working copy of the host's process context for the current piece.
    ProcessContext context{};
};

// Wraps the module's factory so that each object that is both a component and a processor comes
// out inside a GuardedComponent. Class information and the host context pass through unchanged.
class GuardedFactory final : public IPluginFactory3
{
public:
    explicit GuardedFactory(IPluginFactory* factoryToWrap) : factory(factoryToWrap)
    {
        // Each query succeeds only if the wrapped factory supports that version; otherwise the
        // pointer stays null and the matching calls answer kNotImplemented.
        factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2));
        factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3));
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // Answers for each factory version the wrapped one supports, always with this same object.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid.toTUID()) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory::iid.toTUID()) ||
            (factory2 != nullptr && FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid.toTUID())) ||
            (factory3 != nullptr && FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid.toTUID())))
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
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return factory->getClassInfo(index, info);
    }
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

    // Whatever interface is asked for, an audio component comes out wrapped.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        FUnknown* created = nullptr;
        // Always asks for FUnknown, so the object can be checked for component and processor
        // whatever the caller requested.
        const auto result =
            factory->createInstance(cid, FUnknown::iid.toTUID(), reinterpret_cast<void**>(&created));
        if (result != kResultOk || created == nullptr)
        {
            *obj = nullptr;
            return result != kResultOk ? result : kNoInterface;
        }

        auto* component = queryOwn<IComponent>(created);
        // The guard is used only for objects that are a component and a processor at once; both
        // references pass to it.
        auto* processor = component != nullptr ? queryOwn<IAudioProcessor>(created) : nullptr;
        tresult answer;
        if (component != nullptr && processor != nullptr)
        {
            auto* guard = new GuardedComponent(component, processor);
            // The query adds the caller's reference, and releasing the creator's one afterwards
            // leaves the caller as sole owner. If the requested interface wasn't available, that
            // release deletes the guard instead.
            answer = guard->queryInterface(iid, obj);
            guard->release();
        }
        else
        {
            if (component != nullptr)
                component->release();
            // Any other object is answered directly under the caller's iid, without a guard.
            answer = created->queryInterface(iid, obj);
        }
        // Drops the reference from creation, since the guard and the caller each hold their own.
        created->release();
        // The caller always gets null alongside a failure.
        if (answer != kResultOk)
            *obj = nullptr;
        return answer;
    }

private:
    IPluginFactory* factory;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Built once on the first call around the wrapped factory and kept for the module's lifetime,
    // which matches the fixed count returned by addRef and release.
    static GuardedFactory guarded(tlsJuceGetPluginFactory());
    return &guarded;
}
