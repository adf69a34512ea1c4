// The stand-in as a program: prints "listening <base address>" and serves until SIGINT or
// SIGTERM. Options: --port <n> (0 or absent: a free port).
#include "ServiceStandIn.h"

#include <atomic>
#include <csignal>
#include <iostream>

#if !JUCE_WINDOWS
#include <pthread.h>
#endif

namespace
{
#if JUCE_WINDOWS
std::atomic<bool> stopRequested{false};

void waitForStopSignal()
{
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    while (!stopRequested)
        juce::Thread::sleep(100);
}
#else
sigset_t stopSignals;

// Blocked before any thread starts, so that only sigwait below takes them.
void blockStopSignals()
{
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

void waitForStopSignal()
{
    int received = 0;
    sigwait(&stopSignals, &received);
}
#endif
} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String(argv[i]) == "--port")
            port = juce::String(argv[i + 1]).getIntValue();

#if !JUCE_WINDOWS
    blockStopSignals();
#endif

    ServiceStandIn standIn;
    if (!standIn.start(port))
    {
        std::cerr << "Could not listen on 127.0.0.1:" << port << std::endl;
        return 1;
    }
    // The first line tells a parent process where to connect.
    std::cout << "listening " << standIn.getBaseUrl() << std::endl;

    waitForStopSignal();
    standIn.stop();
    return 0;
}
