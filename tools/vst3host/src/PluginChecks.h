#pragma once
// Loads one VST3 plug-in and runs the validator-style checks on it. Every check prints one line,
// "PASS <name>" or "FAIL <name>: <why>"; information lines carry no such prefix.
#include "HostSession.h"
#include "HostSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tlshost
{

struct HostOptions
{
    juce::String pluginPath;
    std::optional<juce::String> expectName, expectVendor, expectCategory, expectVersion;
    std::optional<juce::File> snapshot;
    double runSeconds = 0.0; ///< > 0: also process a generated signal for this long
    double tempo = 120.0;
    juce::String onlyCheck;       ///< run just this check ("oversized-block"), as the host does in a child
    juce::StringArray skipChecks; ///< checks left out of a full run ("oversized-block")
    bool session = false;         ///< play a session (HostSession.h) instead of the checks
    SessionOptions sessionOptions;
};

class Report
{
public:
    void pass(const juce::String& name);
    void fail(const juce::String& name, const juce::String& why);
    void check(bool ok, const juce::String& name, const juce::String& whyNot);
    void info(const juce::String& line);
    void printSummary() const;
    int numFailed() const { return failed; }
    int numPassed() const { return passed; }

private:
    int passed = 0;
    int failed = 0;
};

class PluginChecker
{
public:
    PluginChecker(const HostOptions& options, Report& report);

    /** Runs everything; must be called on the message thread. */
    void runAll();

    /** Loads the plug-in and plays one session with it (no checks); must be called on the
        message thread. */
    void runSessionOnly();

private:
    void runOnly();
    bool load();
    std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::String& error);
    void describe(juce::AudioPluginInstance& plugin);
    void checkExpectations();
    void checkProcessing(juce::AudioPluginInstance& plugin);
    void checkOversizedBlocks(juce::AudioPluginInstance& plugin);
    void checkOversizedBlocksInChild();
    void checkState(juce::AudioPluginInstance& plugin);
    void checkEditorWhileProcessing(juce::AudioPluginInstance& plugin);
    void checkTwoInstances();
    void runGeneratedSignal(juce::AudioPluginInstance& plugin);

    const HostOptions& options;
    Report& report;
    juce::VST3PluginFormat format;
    ResolvedPlugin resolved;
    juce::PluginDescription description;
};

} // namespace tlshost
