// tls_vst3host: loads a .vst3 plug-in, prints what it is and runs validator-style checks.
// Exit status: 0 when every check passed, 1 when one failed, 2 on bad arguments.
#include "PluginChecks.h"

#include <cstdio>

namespace
{
// Printed for --help and after any argument error. Its option list matches what parseArguments
// accepts.
const char* const usage =
    "usage: tls_vst3host <plugin.vst3> [options]\n"
    "  <plugin.vst3>             the bundle folder, or the library inside it\n"
    "  --expect-name TEXT        fail unless the plug-in's name is TEXT\n"
    "  --expect-vendor TEXT      fail unless the vendor is TEXT\n"
    "  --expect-category TEXT    fail unless the category is TEXT (e.g. Fx|Analyzer)\n"
    "  --expect-version TEXT     fail unless the version is TEXT\n"
    "  --snapshot FILE.png       render the editor into a PNG (skipped without an editor)\n"
    "  --run-seconds N           also process N seconds of a generated signal\n"
    "  --tempo BPM               tempo of the simulated play-head for that run (default 120)\n"
    "  --only-check NAME         run just one check (oversized-block; the host runs it so in a\n"
    "                            process of its own)\n"
    "  --skip-check NAME         leave that check out of the full run\n"
    "  --session                 no checks: play a session in real time with a playing\n"
    "                            transport at --tempo (default 124 here), for at most\n"
    "                            --run-seconds (default 120), input from --input-wav (looped)\n"
    "                            or generated music (drums, bass, chords in A minor)\n"
    "  --input-wav FILE          the session's input\n"
    "  --output-wav FILE         writes the session's output (24-bit WAV)\n"
    "  --editor-window           opens the editor in a desktop window at 0,0 for the session\n"
    "  --hold-until FILE         ends the session when FILE exists (fails at the deadline)\n"
    "  --write-music FILE        writes --run-seconds of the generated music at --tempo to a\n"
    "                            WAV file and exits\n";

// Accepts only digits with at most one dot, so signs, exponents and inner spaces are refused
// before getDoubleValue reads the text. "1.5" passes; "-1", "1e3" and "1.2.3" do not. out is
// written even when the range check then fails.
bool parseNumber(const juce::String& text, double low, double high, double& out)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789.") ||
        trimmed.indexOfChar('.') != trimmed.lastIndexOfChar('.'))
        return false;
    out = trimmed.getDoubleValue();
    return out >= low && out <= high;
}

// Returns an error text, or empty when the arguments are good.
juce::File writeMusic;
// Set during parsing so that main can tell an explicit value from the HostOptions default. The
// session defaults (124 bpm, 120 s) are used only when the option was absent.
bool tempoGiven = false, secondsGiven = false;

// Walks the arguments left to right, and the bare argument that is the plug-in path may appear
// anywhere but only once. A flag that takes a value consumes the next argument whatever it looks
// like, so "--tempo --session" reads "--session" as the tempo and fails the number check. File
// options are resolved against the working directory here. Returns the first problem's text.
juce::String parseArguments(const juce::StringArray& args, tlshost::HostOptions& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (!arg.startsWith("--"))
        {
            if (options.pluginPath.isNotEmpty())
                return "more than one plug-in path given";
            options.pluginPath = arg;
            continue;
        }
        if (arg == "--session")
        {
            options.session = true;
            continue;
        }
        if (arg == "--editor-window")
        {
            options.sessionOptions.editorWindow = true;
            continue;
        }
        // Only the two flags above stand alone. Every other "--" argument needs a following one,
        // so an unknown option at the very end is reported as needing a value.
        if (i + 1 >= args.size())
            return arg + " needs a value";
        const auto value = args[++i];

        if (arg == "--expect-name")
            options.expectName = value;
        else if (arg == "--expect-vendor")
            options.expectVendor = value;
        else if (arg == "--expect-category")
            options.expectCategory = value;
        else if (arg == "--expect-version")
            options.expectVersion = value;
        else if (arg == "--snapshot")
            options.snapshot = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (arg == "--input-wav")
            options.sessionOptions.inputWav = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (arg == "--output-wav")
            options.sessionOptions.outputWav = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (arg == "--hold-until")
            options.sessionOptions.holdUntilFile =
                juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (arg == "--write-music")
            writeMusic = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (arg == "--only-check")
            options.onlyCheck = value;
        else if (arg == "--skip-check")
        {
            // Only the oversized-block check can be skipped; any other name is an error rather
            // than being ignored.
            if (value != "oversized-block")
                return "--skip-check knows only oversized-block, not \"" + value + "\"";
            options.skipChecks.add(value);
        }
        else if (arg == "--run-seconds")
        {
            secondsGiven = true;
            if (!parseNumber(value, 0.001, 3600.0, options.runSeconds))
                return "--run-seconds wants a number of seconds from 0.001 to 3600, not \"" + value + "\"";
        }
        else if (arg == "--tempo")
        {
            tempoGiven = true;
            if (!parseNumber(value, 20.0, 999.0, options.tempo))
                return "--tempo wants beats per minute from 20 to 999, not \"" + value + "\"";
        }
        else
            return "unknown option " + arg;
    }
    // Writing music needs no plug-in, so a path is required only without --write-music.
    if (options.pluginPath.isEmpty() && writeMusic == juce::File())
        return "no plug-in path given";
    return {};
}
} // namespace

// Parses the arguments, fills the session defaults, and then follows exactly one of three paths:
// write music, play a session, or run all checks. The exit status comes from the report's failure
// count.
int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    // Help is looked for anywhere in the list before parsing, so it wins over any bad argument.
    if (args.contains("--help") || args.contains("-h"))
    {
        std::fputs(usage, stdout);
        return 0;
    }

    tlshost::HostOptions options;
    if (const auto error = parseArguments(args, options); error.isNotEmpty())
    {
        std::fprintf(stderr, "tls_vst3host: %s\n%s", error.toRawUTF8(), usage);
        return 2;
    }

    auto& session = options.sessionOptions;
    // The session defaults differ from the check run's, and the same tempo and length also feed
    // --write-music.
    session.tempo = tempoGiven ? options.tempo : 124.0;
    session.maxSeconds = secondsGiven ? options.runSeconds : 120.0;

    // --write-music runs alone and exits. A plug-in path, if one was given, is ignored.
    if (writeMusic != juce::File())
    {
        // JUCE is initialised only for this scope and is shut down before the result is returned.
        juce::ScopedJuceInitialiser_GUI juce;
        return tlshost::writeGeneratedMusic(writeMusic, session.sampleRate, session.tempo, session.maxSeconds)
                   ? 0
                   : 1;
    }

    // Declared outside the inner scopes so its counts survive after the checker and JUCE are torn
    // down.
    tlshost::Report report;
    if (options.session)
    {
        {
            // The checker, its plug-in and JUCE are all destroyed at the end of this scope, before
            // the summary is printed.
            juce::ScopedJuceInitialiser_GUI juce;
            tlshost::PluginChecker checker(options, report);
            checker.runSessionOnly();
        }
        report.printSummary();
        return report.numFailed() > 0 ? 1 : 0;
    }
    {
        juce::ScopedJuceInitialiser_GUI juce;
        tlshost::PluginChecker checker(options, report);
        checker.runAll();
    }
    report.printSummary();
    return report.numFailed() > 0 ? 1 : 0;
}
