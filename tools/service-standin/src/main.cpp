// The stand-in as a program: prints "listening <base address>" and serves until SIGINT or
// SIGTERM. Options:
//   --port <n>                         0 or absent: a free port
//   --user <email> --password <text>   one more account, as another service has its own
//   --success-status <METHOD>:<path part>=<status>
//                                      answer that 2xx status in place of 200, as another
//                                      service does (POST:dragOutHistory=201)
//   --slow <path part>=<ms>            answer requests whose path contains the part only after
//                                      that delay, as a stalled service does
//   --stall-body <path part>=<ms>      send the head and half the body of those answers, the
//                                      rest after that delay
//   --loops sustained                  serve a catalogue of sustained loops with slow attacks,
//                                      some with their first note after sample 0
#include "ServiceStandIn.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <vector>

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
    ServiceStandIn::Account extraAccount;
    struct SuccessStatus
    {
        juce::String method, pathPart;
        int status;
    };
    std::vector<SuccessStatus> successStatuses;
    juce::String slowPath;
    int slowMs = 0;
    auto slowMode = StandInFailure::slowAnswer;
    bool sustainedLoops = false;
    auto usage = [](const juce::String& problem)
    {
        std::cerr << "tls_service_standin: " << problem << std::endl;
        return 2;
    };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option(argv[i]);
        if (i + 1 >= argc)
            return usage(option + " needs a value");
        const juce::String value(argv[++i]);
        if (option == "--port")
        {
            if (!value.containsOnly("0123456789") || value.length() > 5 || value.getIntValue() > 65535)
                return usage("--port wants a number from 0 to 65535");
            port = value.getIntValue();
        }
        else if (option == "--user")
            extraAccount.email = value;
        else if (option == "--password")
            extraAccount.password = value;
        else if (option == "--success-status")
        {
            const auto method = value.upToFirstOccurrenceOf(":", false, false);
            const auto pathPart =
                value.fromFirstOccurrenceOf(":", false, false).upToLastOccurrenceOf("=", false, false);
            const auto status = value.fromLastOccurrenceOf("=", false, false);
            if (method.isEmpty() || pathPart.isEmpty() || !status.containsOnly("0123456789") ||
                status.getIntValue() < 200 || status.getIntValue() > 299)
                return usage("--success-status wants METHOD:PATH=STATUS with a 2xx status");
            successStatuses.push_back({method, pathPart, status.getIntValue()});
        }
        else if (option == "--slow" || option == "--stall-body")
        {
            slowMode = option == "--slow" ? StandInFailure::slowAnswer : StandInFailure::stalledBody;
            slowPath = value.upToLastOccurrenceOf("=", false, false);
            const auto ms = value.fromLastOccurrenceOf("=", false, false);
            if (slowPath.isEmpty() || ms.isEmpty() || !ms.containsOnly("0123456789") || ms.length() > 7)
                return usage(option + " wants PATH=MILLISECONDS");
            slowMs = ms.getIntValue();
        }
        else if (option == "--loops")
        {
            if (value != "sustained")
                return usage("--loops wants \"sustained\"");
            sustainedLoops = true;
        }
        else
            return usage("unknown option " + option);
    }
    if (extraAccount.email.isEmpty() != extraAccount.password.isEmpty())
        return usage("--user and --password go together");

#if !JUCE_WINDOWS
    blockStopSignals();
#endif

    ServiceStandIn standIn;
    if (sustainedLoops)
        standIn.setCatalogue(ServiceStandIn::sustainedCatalogue());
    if (extraAccount.email.isNotEmpty())
        standIn.addAccount(extraAccount);
    for (const auto& s : successStatuses)
        standIn.setSuccessStatus(s.method, s.pathPart, s.status);
    if (slowPath.isNotEmpty())
        standIn.setFailure(slowMode, slowPath, slowMs);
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
