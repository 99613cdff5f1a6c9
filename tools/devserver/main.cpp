// pelta-devserver: the local back end of the run command and of the tests.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "devserver.h"
#include "options.h"

#ifndef PELTA_DEVSERVER_VERSION
// The version that --version prints when the build defines none.
#define PELTA_DEVSERVER_VERSION "0"
#endif

int main(int argc, char** argv) {
    devserver::ServerConfig config;
    std::string error;
    switch (devserver::ParseCommandLine(argc, argv, &config, &error)) {
        case devserver::CommandLineResult::kHelp:
            std::fputs(devserver::UsageText().c_str(), stdout);
            return 0;
        case devserver::CommandLineResult::kVersion:
            std::printf("pelta-devserver %s\n", PELTA_DEVSERVER_VERSION);
            return 0;
        case devserver::CommandLineResult::kError:
            std::fprintf(stderr, "pelta-devserver: %s\n", error.c_str());
            // Status 2 keeps usage errors apart from start-up failures, which return 1.
            return 2;
        case devserver::CommandLineResult::kRun:
            break;
    }

    // Termination requests arrive through a descriptor the accept loop watches, so that no
    // thread is interrupted halfway and the server can wind down in order.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Threads inherit the mask, so it is blocked before the server starts any thread. None of them
    // can then take the signal directly, and the signalfd sees it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a socket whose peer has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0) {
        std::perror("pelta-devserver: signalfd");
        return 1;
    }

    devserver::DevServer server(config);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "pelta-devserver: %s\n", error.c_str());
        return 1;
    }
    if (server.HttpsPort() > 0) {
        std::printf("pelta-devserver: listening http://127.0.0.1:%d https://127.0.0.1:%d\n",
                    server.HttpPort(), server.HttpsPort());
    } else {
        std::printf("pelta-devserver: listening http://127.0.0.1:%d\n", server.HttpPort());
    }
    std::fflush(stdout);

    const bool finished = server.Run(stopFd);
    std::printf("pelta-devserver: stopped\n");
    std::fflush(stdout);
    if (!finished) {
        std::fprintf(stderr, "pelta-devserver: connections did not finish in time\n");
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, so the process ends even while connection
        // threads are still running.
        std::_Exit(1);
    }
    close(stopFd);
    return 0;
}
