#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#if !JUCE_WINDOWS
#include <unistd.h>
#endif

// Every JUCE test program runs with HOME in a fresh temporary folder, so nothing a test does
// (settings, log, save folder, credential cache) can touch the real user's files. On Windows
// the programs run only under Wine, in a temporary prefix made for the run.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#if !JUCE_WINDOWS
    std::string home = "/tmp/tls-test-home-XXXXXX";
    if (mkdtemp(home.data()) == nullptr)
        std::abort();
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
#endif

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
#if !JUCE_WINDOWS
    juce::File(home).deleteRecursively();
#endif
    return result;
}
