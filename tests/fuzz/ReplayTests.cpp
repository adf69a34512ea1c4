// Every saved fuzz input through its target in the normal build: the corpus seeds and every
// input that once failed stay fixed.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
juce::File dataFolder()
{
    // The environment variable is used only when it is non-empty and an absolute path; otherwise
    // the folder fixed at build time is used.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable("TLS_FUZZ_DATA", {});
    if (fromEnvironment.isNotEmpty() && juce::File::isAbsolutePath(fromEnvironment))
        return juce::File(fromEnvironment);
    return juce::File(TLS_FUZZ_DATA);
}

// Runs every file of corpus/<name> and regressions/<name>; returns how many.
int replay(const char* name, int (*target)(const uint8_t*, size_t))
{
    int count = 0;
    for (const char* kind : {"corpus", "regressions"})
    {
        const auto folder = dataFolder().getChildFile(kind).getChildFile(name);
        // Only files directly in the folder are replayed, not subfolders.
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;
            // An unreadable file is skipped and not counted.
            if (!entry.getFile().loadFileAsData(bytes))
                continue;
            // Names the file in any failure raised while the target runs.
            SCOPED_TRACE(entry.getFile().getFullPathName().toStdString());
            // The target's return value is ignored; only failures raised inside the target count.
            target(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
            ++count;
        }
    }
    return count;
}
} // namespace

TEST(FuzzReplay, HttpAnswer)
{
    // Requiring at least one file makes a missing or misnamed folder fail instead of passing with
    // nothing replayed.
    EXPECT_GT(replay("http_answer", &tls::fuzz::httpAnswer), 0);
}

TEST(FuzzReplay, LocalXmlFile)
{
    EXPECT_GT(replay("local_xml_file", &tls::fuzz::localXmlFile), 0);
}

TEST(FuzzReplay, VersionCompare)
{
    EXPECT_GT(replay("version_compare", &tls::fuzz::versionCompare), 0);
}

TEST(FuzzReplay, MusicalKey)
{
    EXPECT_GT(replay("musical_key", &tls::fuzz::musicalKey), 0);
}

TEST(FuzzReplay, EngineCalls)
{
    EXPECT_GT(replay("engine_calls", &tls::fuzz::engineCalls), 0);
}

TEST(FuzzReplay, Url)
{
    EXPECT_GT(replay("url", &tls::fuzz::url), 0);
}
