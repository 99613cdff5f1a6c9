// Lines per second of LogPrint against spdlog's basic file sink (flush on every line), with one
// thread and with four, and a check that every line in every file is whole.
//
//   pelta_logger_bench [total lines per run, default 200000] [rounds, default 3]
//
// The logs go to a temporary Documents folder; LogPrint's copy on standard output goes to
// /dev/null during the runs. Results are printed at the end.
#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kCommand[] = "EnterRoom";
constexpr char kParam[] = "123456";

struct Result {
    double linesPerSecond = 0;
    bool whole = false;
};

// Every line of the files must carry a prefix and end with the message's last field; the
// number of message lines must match what was logged.
bool AllLinesWhole(const std::vector<std::string>& files, size_t expected) {
    size_t count = 0;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("P[", 0) != 0) return false;
            if (line.find("(: Version") != std::string::npos) continue;  // banner
            if (line.find("cmd[EnterRoom], param[123456] n=") == std::string::npos ||
                line.back() != '#')
                return false;
            ++count;
        }
    }
    return count == expected;
}

template <typename Work>
double Run(int threads, size_t total, Work work) {
    std::vector<std::thread> pool;
    const size_t each = total / static_cast<size_t>(threads);
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) pool.emplace_back([&work, each] { work(each); });
    for (auto& thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(each * static_cast<size_t>(threads)) / seconds;
}

std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
}

Result RunPelta(const fs::path& docs, int threads, size_t total) {
    fs::remove_all(docs);
    fs::create_directories(docs);
    LogResetForTesting();
    LogInit("Bench");
    const double rate = Run(threads, total, [](size_t n) {
        for (size_t i = 0; i < n; ++i)
            LogPrint(0, "[%s:%d]cmd[%s], param[%s] n=%zu #\n", PELTA_FUNC, __LINE__, kCommand,
                     kParam, i);
    });
    LogResetForTesting();
    return {rate, AllLinesWhole(FilesBelow(docs), total)};
}

Result RunSpdlog(const fs::path& folder, int threads, size_t total) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / "spdlog.log").string();
    auto logger = spdlog::basic_logger_mt("bench", file, true);
    logger->set_pattern("P[%P]T[%t]%H:%M:%S.%e %v");
    logger->flush_on(spdlog::level::trace);
    const double rate = Run(threads, total, [&logger](size_t n) {
        for (size_t i = 0; i < n; ++i)
            logger->info("[{}:{}]cmd[{}], param[{}] n={} #", "RunSpdlog", __LINE__, kCommand,
                         kParam, i);
    });
    spdlog::drop("bench");
    logger.reset();
    return {rate, AllLinesWhole({file}, total)};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    char pattern[] = "/tmp/pelta-logbench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const fs::path docs = root / "Documents";
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);

    // The logger's copy on standard output goes nowhere during the runs.
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);

    struct Row {
        const char* name;
        int threads;
        std::vector<Result> results;
    };
    std::vector<Row> rows = {{"pelta LogPrint", 1, {}},
                             {"spdlog basic_file_sink_mt", 1, {}},
                             {"pelta LogPrint", 4, {}},
                             {"spdlog basic_file_sink_mt", 4, {}}};
    for (int round = 0; round < rounds; ++round) {
        for (auto& row : rows) {
            const bool pelta = row.name[0] == 'p';
            row.results.push_back(pelta ? RunPelta(docs, row.threads, total)
                                        : RunSpdlog(root / "spdlog", row.threads, total));
        }
    }

    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(devnull);
    ::close(savedStdout);
    fs::remove_all(root);

    std::printf("%zu lines per run, %d rounds, flush after every line\n", total, rounds);
    std::printf("%-28s %7s %14s %14s %s\n", "logger", "threads", "median line/s", "best line/s",
                "all lines whole");
    for (auto& row : rows) {
        std::vector<double> rates;
        bool whole = true;
        for (const auto& r : row.results) {
            rates.push_back(r.linesPerSecond);
            whole = whole && r.whole;
        }
        std::sort(rates.begin(), rates.end());
        std::printf("%-28s %7d %14.0f %14.0f %s\n", row.name, row.threads, rates[rates.size() / 2],
                    rates.back(), whole ? "yes" : "NO");
    }
    return 0;
}
