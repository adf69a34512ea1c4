/*
 * Runs the host's checks and prints each outcome as a line through Report, which counts passes and
 * failures for the summary. PluginChecker::load resolves the path and keeps the module's first
 * plug-in description, and every later check creates or receives an instance from it. BlockRunner
 * prepares an instance, installs a SimulatedPlayHead and feeds it the deterministic test signal
 * block by block. AudioThread drives a BlockRunner from a second thread while the message loop
 * runs. The oversized-block check re-launches this executable with --only-check and folds the
 * child's PASS and FAIL lines back into this report.
 */
#include "PluginChecks.h"
#include "ModuleClassIds.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace tlshost
{

//==============================================================================
void Report::pass(const juce::String& name)
{
    ++passed;
    // Each line is flushed at once, so a parent reading this output still gets every line printed
    // before a crash. checkOversizedBlocksInChild parses the "PASS name" and "FAIL name: why"
    // forms.
    std::printf("PASS %s\n", name.toRawUTF8());
    std::fflush(stdout);
}

void Report::fail(const juce::String& name, const juce::String& why)
{
    ++failed;
    std::printf("FAIL %s: %s\n", name.toRawUTF8(), why.toRawUTF8());
    std::fflush(stdout);
}

void Report::check(bool ok, const juce::String& name, const juce::String& whyNot)
{
    if (ok)
        pass(name);
    else
        fail(name, whyNot);
}

void Report::info(const juce::String& line)
{
    std::printf("%s\n", line.toRawUTF8());
    std::fflush(stdout);
}

void Report::printSummary() const
{
    // checkOversizedBlocksInChild looks for this "n passed, m failed" line to tell a child that
    // finished from one that crashed.
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
}

//==============================================================================
namespace
{
// checkProcessing combines 3 rates with 5 block sizes into 15 checks; checkOversizedBlocks uses
// only the rates.
constexpr double checkedRates[] = {44100.0, 48000.0, 96000.0};
constexpr int checkedBlockSizes[] = {1, 64, 250, 512, 4096};
// Used both as the --only-check value and as the reported check name.
const char* const oversizedCheckName = "oversized-block";

// Drives one instance block by block with the test signal and the simulated play-head, and
// checks every block: finite output, and the input back bit for bit on the through channels.
class BlockRunner
{
public:
    // releaseResources comes first, so an instance reused from an earlier runner is prepared
    // afresh for the new rate and size. The play-head is attached before prepareToPlay and starts
    // playing in 4/4 from sample 0.
    BlockRunner(juce::AudioPluginInstance& p, double rate, int maxBlock, double bpm = 120.0)
        : plugin(p), sampleRate(rate), playHead(rate, bpm, 4, 4, true)
    {
        const int ins = plugin.getTotalNumInputChannels();
        const int outs = plugin.getTotalNumOutputChannels();
        // channels covers the wider side so one buffer serves both input and output. Only the
        // first min(ins, outs) channels must carry the input through unchanged: mono in and stereo
        // out gives 2 channels, 1 through.
        channels = juce::jmax(ins, outs);
        throughChannels = juce::jmin(ins, outs);

        plugin.releaseResources();
        plugin.setPlayHead(&playHead);
        plugin.prepareToPlay(rate, maxBlock);
        buffer.setSize(channels, maxBlock);
        expected.setSize(channels, maxBlock);
    }

    // The play-head is a member, so the plug-in must not keep pointing at it once the runner is
    // gone.
    ~BlockRunner() { plugin.setPlayHead(nullptr); }

    /** Processes one block; returns why it failed, or an empty string. */
    juce::String process(int numSamples, bool requireThrough = true)
    {
        // Reallocation is avoided when the block fits the prepared size, and the old contents are
        // not kept since they are refilled. A larger block, as in the oversized check, grows the
        // buffers.
        buffer.setSize(channels, numSamples, false, false, true);
        expected.setSize(channels, numSamples, false, false, true);
        // The signal starts at the runner's absolute position, so consecutive blocks continue one
        // waveform.
        fillTestSignal(buffer, position, sampleRate);
        // processBlock works in place, so the input as sent is kept for the comparison.
        expected.makeCopyOf(buffer, true);

        plugin.processBlock(buffer, midi);
        // Whatever the plug-in put into the MIDI buffer is dropped, so every block starts with no
        // events.
        midi.clear();

        juce::String why;
        // Non-finite output is checked first and always reported. A through mismatch only clears
        // throughHeld when requireThrough is false. Sample numbers in messages are absolute:
        // position plus the index in the block.
        if (auto bad = firstNonFinite(buffer))
        {
            throughHeld = false;
            why = "non-finite output " + juce::String(bad->actual) + " at channel " +
                  juce::String(bad->channel) + ", sample " + juce::String(position + bad->sample);
        }
        else if (auto diff = firstBitDifference(expected, buffer, throughChannels))
        {
            throughHeld = false;
            if (requireThrough)
                why = "output differs from input at channel " + juce::String(diff->channel) + ", sample " +
                      juce::String(position + diff->sample) + ": in " + juce::String(diff->expected, 9) +
                      ", out " + juce::String(diff->actual, 9);
        }

        // The peak is taken over all channels of all blocks so far, failing blocks included.
        peak = juce::jmax(peak, buffer.getMagnitude(0, numSamples));
        // The play-head moves only after processing, so the plug-in sees the position of the
        // block's start.
        playHead.advance(numSamples);
        position += numSamples;
        ++blocks;
        return why;
    }

    /** Processes blocks until `totalSamples` have gone through; stops at the first failure. */
    juce::String processFor(int64_t totalSamples, int blockSize)
    {
        // totalSamples is an absolute end, not a count from now: a runner already at 1000
        // processes 3096 more to reach 4096. The last block is shortened, so 12000 in blocks of
        // 512 ends with a block of 224.
        while (position < totalSamples)
        {
            const auto n = (int)juce::jmin<int64_t>(blockSize, totalSamples - position);
            auto why = process(n);
            if (why.isNotEmpty())
                return why;
        }
        return {};
    }

    // These fields are read by callers after a run for reporting. position counts samples and
    // blocks counts processBlock calls.
    juce::AudioPluginInstance& plugin;
    double sampleRate;
    SimulatedPlayHead playHead;
    int channels = 0;
    int throughChannels = 0;
    int64_t position = 0;
    int64_t blocks = 0;
    float peak = 0.0f;
    bool throughHeld = true;

private:
    juce::AudioBuffer<float> buffer, expected;
    juce::MidiBuffer midi;
};

// Processes blocks on its own thread until told to stop, as a host's audio thread does.
class AudioThread
{
public:
    AudioThread(BlockRunner& r, int blockSize) : runner(r)
    {
        // The worker starts in the constructor and runs until stop. It keeps only the first
        // failure but goes on processing, so blocksDone keeps rising and waiters are not stalled.
        worker = std::thread(
            [this, blockSize]
            {
                while (!stopRequested.load())
                {
                    auto why = runner.process(blockSize);
                    if (why.isNotEmpty() && failure.isEmpty())
                        failure = why;
                    blocksDone.fetch_add(1);
                }
            });
    }

    // Stopping twice does nothing more: the second time the thread is no longer joinable.
    ~AudioThread() { stop(); }

    void stop()
    {
        stopRequested = true;
        if (worker.joinable())
            worker.join();
    }

    /** Waits (pumping the message loop) until `count` more blocks went through, with a deadline. */
    bool waitForBlocks(int64_t count, int timeoutMs)
    {
        // The target is counted from the blocks done at the call, so successive waits each need
        // new blocks. While waiting, the message loop runs in 5 ms slices so the message thread is
        // not blocked.
        const auto target = blocksDone.load() + count;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (blocksDone.load() < target)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        return true;
    }

    juce::String failure; // read only after stop()

private:
    BlockRunner& runner;
    std::atomic<bool> stopRequested{false};
    std::atomic<int64_t> blocksDone{0};
    std::thread worker;
};

// Reads the host-side state as binary XML and decodes the base64 text of its IComponent child.
// found is false when any step fails, and the block is then empty.
juce::MemoryBlock componentStateOf(juce::AudioPluginInstance& plugin, bool& found)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    juce::MemoryBlock component;
    found = false;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize()))
        if (auto* element = xml->getChildByName("IComponent"))
            found = component.fromBase64Encoding(element->getAllSubText());
    return component;
}

// Mirrors componentStateOf: a VST3PluginState element whose only child is IComponent, sent through
// the host's state setter.
void setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    plugin.setStateInformation(hostState.getData(), (int)hostState.getSize());
}

// The fixed seed makes each case's bytes the same on every run.
juce::MemoryBlock randomBytes(int size, juce::int64 seed)
{
    juce::Random random(seed);
    juce::MemoryBlock block((size_t)size);
    random.fillBitsRandomly(block.getData(), block.getSize());
    return block;
}

juce::String describeBus(const juce::AudioProcessor::Bus& bus)
{
    const auto layout = bus.getCurrentLayout();
    return "\"" + bus.getName() + "\", " + layout.getDescription() + " (" + juce::String(layout.size()) +
           " channels), " + (bus.isEnabled() ? "enabled" : "disabled");
}
} // namespace

//==============================================================================
PluginChecker::PluginChecker(const HostOptions& o, Report& r) : options(o), report(r) {}

// Checks that share one instance run first, then that instance is destroyed, checkTwoInstances
// makes its own, and the oversized check runs last in a child process. A failed load or
// instantiation ends the run with just that failure reported.
void PluginChecker::runAll()
{
    if (options.onlyCheck.isNotEmpty())
    {
        runOnly();
        return;
    }
    if (!load())
        return;

    juce::String error;
    auto plugin = createInstance(error);
    report.check(plugin != nullptr, "instantiate", error);
    if (plugin == nullptr)
        return;

    describe(*plugin);
    checkExpectations();
    checkProcessing(*plugin);
    checkState(*plugin);
    checkEditorWhileProcessing(*plugin);
    if (options.runSeconds > 0.0)
        runGeneratedSignal(*plugin);
    // The shared instance is destroyed before two fresh ones are created.
    plugin.reset();
    checkTwoInstances();
    if (!options.skipChecks.contains(oversizedCheckName))
        checkOversizedBlocksInChild();
}

// Instantiates at the session's rate and block size rather than createInstance's fixed 48000 Hz
// and 512, and reports the whole session as one check.
void PluginChecker::runSessionOnly()
{
    if (!load())
        return;
    juce::String error;
    auto plugin = format.createInstanceFromDescription(description, options.sessionOptions.sampleRate,
                                                       options.sessionOptions.blockSize, error);
    report.check(plugin != nullptr, "instantiate", error);
    if (plugin == nullptr)
        return;
    const auto why = runSession(*plugin, options.sessionOptions);
    report.check(why.isEmpty(), "session", why);
}

// The entry point for the child process: it runs only the oversized check and reports no
// "instantiate" pass. An unknown name fails under that name.
void PluginChecker::runOnly()
{
    if (options.onlyCheck != oversizedCheckName)
    {
        report.fail(options.onlyCheck, "no such check");
        return;
    }
    if (!load())
        return;
    juce::String error;
    auto plugin = createInstance(error);
    if (plugin == nullptr)
    {
        report.fail("instantiate", error);
        return;
    }
    checkOversizedBlocks(*plugin);
}

// The platform decides what resolvePluginPath returns. resolved is kept because describe reads
// class identifiers from modulePath, and only the first of several plug-in types is checked.
bool PluginChecker::load()
{
#if JUCE_WINDOWS
    constexpr auto wants = LoaderWants::innerWindowsDll;
#else
    constexpr auto wants = LoaderWants::bundleFolder;
#endif
    resolved = resolvePluginPath(options.pluginPath, wants);
    if (resolved.error.isNotEmpty())
    {
        report.fail("load", resolved.error);
        return false;
    }
    report.info("loading: " + resolved.loadPath.getFullPathName());

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, resolved.loadPath.getFullPathName());
    if (types.isEmpty())
    {
        report.fail("load", "the module offers no audio plug-in: " + resolved.loadPath.getFullPathName());
        return false;
    }
    if (types.size() > 1)
        report.info("the module offers " + juce::String(types.size()) + " plug-ins; checking the first");
    description = *types.getFirst();
    report.pass("load");
    return true;
}

// Every check except the session instantiates at 48000 Hz with blocks of 512; BlockRunner
// re-prepares the instance for other settings.
std::unique_ptr<juce::AudioPluginInstance> PluginChecker::createInstance(juce::String& error)
{
    return format.createInstanceFromDescription(description, 48000.0, 512, error);
}

// Runs after load and instantiation, since readModuleClasses needs the module already loaded. A
// failure to read classes is printed as information, not counted as a check.
void PluginChecker::describe(juce::AudioPluginInstance& plugin)
{
    report.info("name: " + description.name);
    report.info("vendor: " + description.manufacturerName);
    report.info("category: " + description.category);
    report.info("version: " + description.version);
    report.info("unique id: " +
                juce::String::toHexString(description.uniqueId).paddedLeft('0', 8).toUpperCase());

    juce::String error;
    const auto classes = readModuleClasses(resolved.modulePath, error);
    if (error.isNotEmpty())
        report.info("class identifiers: unavailable (" + error + ")");
    for (const auto& c : classes)
        report.info("class: " + c.category + " \"" + c.name + "\" " + c.fuidHex);

    for (const bool isInput : {true, false})
    {
        const auto count = plugin.getBusCount(isInput);
        report.info(juce::String(isInput ? "input" : "output") + " buses: " + juce::String(count));
        for (int i = 0; i < count; ++i)
            if (auto* bus = plugin.getBus(isInput, i))
                report.info(juce::String(isInput ? "  input " : "  output ") + juce::String(i) + ": " +
                            describeBus(*bus));
    }
    report.info("latency: " + juce::String(plugin.getLatencySamples()) +
                " samples, tail: " + juce::String(plugin.getTailLengthSeconds()) + " s");
}

void PluginChecker::checkExpectations()
{
    // Holds references to the options, so only expectations given on the command line produce a
    // check; the others print nothing.
    const struct
    {
        const char* name;
        const std::optional<juce::String>& expected;
        juce::String actual;
    } expectations[] = {
        {"expect-name", options.expectName, description.name},
        {"expect-vendor", options.expectVendor, description.manufacturerName},
        {"expect-category", options.expectCategory, description.category},
        {"expect-version", options.expectVersion, description.version},
    };
    for (const auto& e : expectations)
        if (e.expected.has_value())
            report.check(e.actual == *e.expected, e.name,
                         "got \"" + e.actual + "\", expected \"" + *e.expected + "\"");
}

// Each rate and size pair gets a fresh runner on the same instance. Its constructor re-prepares
// the plug-in, and position restarts at 0.
void PluginChecker::checkProcessing(juce::AudioPluginInstance& plugin)
{
    for (const auto rate : checkedRates)
    {
        for (const auto blockSize : checkedBlockSizes)
        {
            BlockRunner runner(plugin, rate, blockSize);
            // A quarter of a second, and never fewer than eight blocks.
            const auto total = juce::jmax<int64_t>((int64_t)(rate / 4), 8 * (int64_t)blockSize);
            const auto why = runner.processFor(total, blockSize);
            report.check(why.isEmpty(),
                         "process " + juce::String((int)rate) + " Hz, blocks of " + juce::String(blockSize),
                         why);
        }
    }
    plugin.releaseResources();
}

void PluginChecker::checkOversizedBlocks(juce::AudioPluginInstance& plugin)
{
    // Hosts do send more than they announced; the plug-in must cope and keep working.
    constexpr int prepared = 512;
    constexpr int oversized = 4 * prepared;
    // For each rate, a block of the prepared size runs first, then one four times larger, then a
    // prepared-size block again to see that processing still works. The first failure ends that
    // rate's sequence and is reported.
    for (const auto rate : checkedRates)
    {
        BlockRunner runner(plugin, rate, prepared);
        auto why = runner.process(prepared);
        if (why.isEmpty())
            why = runner.process(oversized);
        if (why.isEmpty())
            why = runner.process(prepared);
        report.check(why.isEmpty(),
                     "process " + juce::String((int)rate) + " Hz, block of " + juce::String(oversized) +
                         " after preparing for " + juce::String(prepared),
                     why);
    }
    plugin.releaseResources();
}

void PluginChecker::checkOversizedBlocksInChild()
{
    // A plug-in that writes past its buffers here would take the whole host down with it, so
    // this check runs in a process of its own and its lines are passed on.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    juce::ChildProcess child;
    // The child gets the path text as typed and resolves it itself.
    const juce::StringArray command{self.getFullPathName(), options.pluginPath, "--only-check",
                                    oversizedCheckName};
    if (!child.start(command))
    {
        report.fail(oversizedCheckName, "cannot start " + self.getFullPathName());
        return;
    }
    // Reads until the child closes its output, then waits up to 60 s for it to exit.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);

    bool summarySeen = false;
    for (const auto& line : juce::StringArray::fromLines(output))
    {
        // The child's "PASS load" is dropped because this process already reported its own load. A
        // FAIL line keeps its name and reason, so "FAIL instantiate: x" is reported as
        // instantiate.
        if (line.startsWith("PASS ") && line != "PASS load")
            report.pass(line.substring(5));
        else if (line.startsWith("FAIL "))
            report.fail(line.substring(5).upToFirstOccurrenceOf(": ", false, false),
                        line.fromFirstOccurrenceOf(": ", false, false));
        else if (line.endsWith(" failed") && line.contains(" passed, "))
            summarySeen = true;
    }
    // No summary means the child did not run to its end, and the exit code is added when it is
    // nonzero.
    if (!summarySeen)
    {
        const auto code = (int)child.getExitCode();
        report.fail(oversizedCheckName,
                    "the plug-in crashed the host process" +
                        (code != 0 ? " (exit code " + juce::String(code) + ")" : juce::String()));
    }
}

void PluginChecker::checkState(juce::AudioPluginInstance& plugin)
{
    bool found = false;
    // initialPart is what remains after removing JUCE's trailer, so a plug-in whose state holds
    // only that framing counts as empty.
    const auto initial = componentStateOf(plugin, found);
    const auto initialPart = pluginPartOfJuceState(initial);
    report.check(found && initialPart == 0, "state is empty",
                 found ? "the plug-in wrote " + juce::String((juce::int64)initialPart) + " bytes of state"
                       : juce::String("no component state"));

    // Four inputs: nothing, unframed random bytes, random bytes in JUCE's framing, and text in
    // that framing. 19 is the text's length without a terminating zero.
    const struct
    {
        const char* name;
        juce::MemoryBlock component;
    } cases[] = {
        {"empty", {}},
        {"random bytes", randomBytes(1024, 42)},
        {"framed plug-in data", frameAsJuceState(randomBytes(200, 7))},
        {"framed text", frameAsJuceState(juce::MemoryBlock("<state gain=\"0.5\"/>", 19))},
    };

    juce::StringArray problems;
    for (const auto& c : cases)
    {
        // After each state is set, the state read back must still be empty and 4096 samples must
        // process. A failure is reported under that case's name.
        setComponentState(plugin, c.component);
        const auto after = componentStateOf(plugin, found);
        if (!found || pluginPartOfJuceState(after) != 0)
            problems.add(juce::String(c.name) + ": the state is no longer empty");

        BlockRunner runner(plugin, 48000.0, 512);
        const auto why = runner.processFor(4096, 512);
        if (why.isNotEmpty())
            problems.add(juce::String(c.name) + ": " + why);
    }
    plugin.releaseResources();
    report.check(problems.isEmpty(), "setting any state changes nothing", problems.joinIntoString("; "));
}

void PluginChecker::checkEditorWhileProcessing(juce::AudioPluginInstance& plugin)
{
    const juce::String name = "editor created and destroyed while processing";
    // Audio runs before, during and after the editor's life. Each phase must let 20 more blocks
    // through within 10 s.
    BlockRunner runner(plugin, 48000.0, 512);
    AudioThread audio(runner, 512);

    juce::StringArray problems;
    if (!audio.waitForBlocks(20, 10000))
        problems.add("the audio thread stalled before the editor was opened");

    const bool hasEditor = plugin.hasEditor();
    bool snapshotDone = false;
    if (hasEditor)
    {
        // The editor is owned here and destroyed by reset while the audio thread keeps processing.
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
        if (editor == nullptr)
            problems.add("hasEditor() is true but no editor was created");
        else
        {
            report.info("editor: " + juce::String(editor->getWidth()) + " x " +
                        juce::String(editor->getHeight()));
            if (!audio.waitForBlocks(20, 10000))
                problems.add("the audio thread stalled while the editor was open");

            if (options.snapshot.has_value())
            {
                snapshotDone = true;
                const auto& file = *options.snapshot;
                juce::String why;
                if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
                    why = "the editor has no size";
                else
                {
                    const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
                    // FileOutputStream appends to an existing file, so any old file is deleted
                    // first.
                    file.deleteFile();
                    juce::FileOutputStream out(file);
                    juce::PNGImageFormat png;
                    if (!out.openedOk() || !png.writeImageToStream(image, out))
                        why = "cannot write " + file.getFullPathName();
                }
                report.check(why.isEmpty(), "snapshot " + file.getFullPathName(), why);
                // The plug-in draws into a native window of its own, which a component snapshot
                // cannot see: the picture holds the host's frame around it.
                report.info("snapshot: host-side frame only; the plug-in's own drawing is not captured");
            }
            editor.reset();
        }
    }
    if (!audio.waitForBlocks(20, 10000))
        problems.add("the audio thread stalled after the editor was closed");
    // The thread must be joined before failure is read, and before the plug-in's resources are
    // released.
    audio.stop();
    if (audio.failure.isNotEmpty())
        problems.add(audio.failure);
    plugin.releaseResources();

    report.check(problems.isEmpty(), hasEditor ? name : name + " (the plug-in has no editor)",
                 problems.joinIntoString("; "));
    // Without an editor, a requested snapshot counts as a pass rather than a failure.
    if (options.snapshot.has_value() && !snapshotDone && !hasEditor)
        report.pass("snapshot (skipped: the plug-in has no editor)");
}

void PluginChecker::checkTwoInstances()
{
    const juce::String name = "two instances in one process";
    juce::String error;
    auto first = createInstance(error);
    // The second instance is attempted only when the first exists, and error then describes
    // whichever creation failed.
    auto second = first != nullptr ? createInstance(error) : nullptr;
    if (first == nullptr || second == nullptr)
    {
        report.fail(name, "could not create two instances: " + error);
        return;
    }

    juce::StringArray problems;
    {
        // The two instances run at once on separate threads at different settings, each for one
        // second of audio. Both threads are joined before whyA and whyB are read.
        BlockRunner runnerA(*first, 48000.0, 256);
        BlockRunner runnerB(*second, 44100.0, 512);
        juce::String whyA, whyB;
        std::thread threadA([&] { whyA = runnerA.processFor(48000, 256); });
        std::thread threadB([&] { whyB = runnerB.processFor(44100, 512); });
        threadA.join();
        threadB.join();
        if (whyA.isNotEmpty())
            problems.add("first: " + whyA);
        if (whyB.isNotEmpty())
            problems.add("second: " + whyB);
    }

    // The first one goes away first, as when a user removes it from a track: the second must
    // not depend on anything the first owned.
    first->releaseResources();
    first.reset();
    {
        // A fresh runner re-prepares the surviving instance at 48000 Hz for 8192 more samples.
        BlockRunner runnerB(*second, 48000.0, 512);
        const auto why = runnerB.processFor(8192, 512);
        if (why.isNotEmpty())
            problems.add("second, after the first was destroyed: " + why);
    }
    second->releaseResources();
    second.reset();
    report.check(problems.isEmpty(), name, problems.joinIntoString("; "));
}

void PluginChecker::runGeneratedSignal(juce::AudioPluginInstance& plugin)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // For example, 2.5 s gives 120000 samples: 234 full blocks and a last block of 192.
    const auto total = (int64_t)std::llround(options.runSeconds * rate);

    // Runs at the tempo from --tempo, and the run stops at the first non-finite block. throughHeld
    // still records whether the output matched the input.
    BlockRunner runner(plugin, rate, blockSize, options.tempo);
    const auto startPpq = runner.playHead.getPpqPosition();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::String why;
    while (runner.position < total && why.isEmpty())
    {
        const auto n = (int)juce::jmin<int64_t>(blockSize, total - runner.position);
        // Later versions mix previews into the output, so only finite output is required here.
        why = runner.process(n, false);
    }
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto endPpq = runner.playHead.getPpqPosition();
    const auto perBar = runner.playHead.quarterNotesPerBar();
    plugin.releaseResources();

    report.info("run: " + juce::String(options.runSeconds, 2) + " s of generated signal at " +
                juce::String((int)rate) + " Hz in blocks of " + juce::String(blockSize) + ", " +
                juce::String(options.tempo, 2) + " bpm 4/4, playing");
    report.info("run: processed " + juce::String(runner.position) + " samples in " +
                juce::String(runner.blocks) + " blocks, " + juce::String(elapsed, 3) + " s wall time");
    // Bars are printed one-based, so ppq 0 is bar 1. Ten seconds at 120 bpm end at ppq 20, which
    // is bar 6.
    report.info("run: play-head from quarter note " + juce::String(startPpq, 3) + " to " +
                juce::String(endPpq, 3) + " (bar " + juce::String((int)std::floor(startPpq / perBar) + 1) +
                " to bar " + juce::String((int)std::floor(endPpq / perBar) + 1) + ")");
    report.info("run: output peak " + juce::String(runner.peak, 4) + " (" +
                juce::String(juce::Decibels::gainToDecibels(runner.peak), 1) + " dBFS), output " +
                (runner.throughHeld ? "equals" : "differs from") + " the input");
    report.check(why.isEmpty(),
                 "run " + juce::String(options.runSeconds, 2) + " s at " + juce::String(options.tempo, 2) +
                     " bpm",
                 why);
}

} // namespace tlshost
