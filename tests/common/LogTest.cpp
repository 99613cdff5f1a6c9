// The logger: file names and folders, line prefixes, banner, levels, rotation, day change,
// fallbacks, long messages, small stacks, threads and processes.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

#include "TestSupport.h"
#include "common/Log.h"
#include "common/Utils.h"
#include "platform/System.h"

using namespace testsupport;
using Clock = std::chrono::system_clock;

namespace {

// Builds the time point through mktime from local calendar fields, so the digits given here are
// the same digits that appear in log folder names, file names and stamps, whatever the machine's
// time zone. Setting tm_isdst to -1 lets mktime decide on daylight saving; a fixed 0 could move
// the result by an hour in zones with summer time.
Clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second,
                            int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// A clock the test moves by hand.
struct ManualClock {
    // Atomic, so a read through the function below never sees a half-stored value while set()
    // writes from another thread.
    std::atomic<int64_t> millis{0};
    void set(Clock::time_point t) {
        millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
    // The returned function reads millis on every call, so later set() calls move the time the
    // logger sees without installing the clock again. It holds this, so the ManualClock must
    // outlive every use of the function.
    std::function<Clock::time_point()> function() {
        return [this] { return Clock::time_point(std::chrono::milliseconds(millis.load())); };
    }
};

std::string Pid() {
    return std::to_string(::getpid());
}

// The first line of each log file carries the date and whole seconds. Later lines carry the time
// with milliseconds. Both patterns end with the space that comes before the message.
const std::string kFullStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
const std::string kShortStamp = R"(\d\d:\d\d:\d\d\.\d{3} )";

class LogTest : public ::testing::Test {
protected:
    // Resets the logger both before and after each test, so an earlier test's initialization,
    // clock or rotation threshold cannot leak into a later one.
    void SetUp() override { LogResetForTesting(); }
    void TearDown() override { LogResetForTesting(); }

    std::string docs() const { return tmp / "Documents"; }

    TempDir tmp;
    // Members are built in declaration order, so tmp exists before these point HOME and
    // XDG_DOCUMENTS_DIR into it. Log files therefore land under tmp/Documents.
    ScopedEnv home{"HOME", tmp.path()};
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", tmp / "Documents"};
    ManualClock clock;
};

TEST_F(LogTest, FirstFileNameFolderBannerAndLinePrefixes) {
    // The clock is set before LogInit because the file name and the banner take the moment of
    // initialization (14:33:24.512 gives "__143324.512"). The later move to 25.017 shows that a
    // line's short stamp takes its own write time.
    clock.set(LocalTime(2024, 3, 5, 14, 33, 24, 512));
    LogSetClockForTesting(clock.function());

    testing::internal::CaptureStdout();
    LogInit("");
    clock.set(LocalTime(2024, 3, 5, 14, 33, 25, 17));
    // Records the number of the line holding LogPrint, so the expected "[function:line]" text
    // matches what the call passes.
    const int line = __LINE__ + 1;
    LogPrint(0, "->[%s:%d]log inited\n", PELTA_FUNC, line);
    const std::string out = testing::internal::GetCapturedStdout();

    // An empty name means the program's file name, for the folder and the file.
    const std::string name = "common_log_test";
    // The layout is Documents/Pelta/Log/<yyyymmdd>/<name>/<name>_P<pid>__<hhmmss.mmm>.log. With
    // pid 4242 the file name ends "common_log_test_P4242__143324.512.log". The double underscore
    // marks the first file; rotated files use one underscore and a counter.
    const std::string expectedPath =
        docs() + "/Pelta/Log/20240305/" + name + "/" + name + "_P" + Pid() + "__143324.512.log";
    ASSERT_EQ(LogCurrentFilePath(), expectedPath);

    const auto lines = SplitLines(ReadFile(expectedPath));
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix =
        "P[" + Pid() + "]T[" + std::to_string(platform::CurrentThreadId()) + "]";
    // The prefix's square brackets are escaped ("$&" puts back the matched bracket after a
    // backslash) so that the prefix matches literally. The date part accepts a space-padded day
    // such as "Mar  5 2024".
    const std::regex banner(
        std::regex_replace(prefix, std::regex(R"([\[\]])"), R"(\$&)") +
        "2024-03-05 14:33:24 \\(: Version：" PELTA_EXPECTED_VERSION
        ", Compile Date（[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d）,PID（" +
        Pid() + "）");
    EXPECT_TRUE(std::regex_match(lines[0], banner)) << lines[0];
    EXPECT_EQ(lines[1], prefix +
                            "14:33:25.017 ->[LogTest_FirstFileNameFolderBannerAndLinePrefixes_"
                            "Test::TestBody:" +
                            std::to_string(line) + "]log inited");

    // The same lines reach standard output, after the version lookup's own line.
    EXPECT_NE(out.find("path: \n"), std::string::npos);
    EXPECT_NE(out.find(lines[0] + "\n"), std::string::npos);
    EXPECT_NE(out.find(lines[1] + "\n"), std::string::npos);
}

TEST_F(LogTest, LevelsBelowZeroAreDroppedZeroAndTwoAreWritten) {
    LogInit("Levels");
    testing::internal::CaptureStdout();
    LogPrint(-1, "level minus one\n");
    LogPrint(0, "level zero\n");
    // Level 2 is written the same way as level 0; only negative levels are dropped.
    LogPrint(2, "[%s:%d] Application quit because of RegisterWindow failed\n", "main", 7);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string file = ReadFile(LogCurrentFilePath());
    for (const std::string& text : {out, file}) {
        EXPECT_EQ(text.find("level minus one"), std::string::npos);
        EXPECT_NE(text.find(" level zero\n"), std::string::npos);
        EXPECT_NE(text.find(" [main:7] Application quit because of RegisterWindow failed\n"),
                  std::string::npos);
    }
}

TEST_F(LogTest, RotationStartsNumberedFilesWithFullStampsAndKeepsEveryLine) {
    clock.set(LocalTime(2024, 3, 5, 9, 5, 7, 3));
    LogSetClockForTesting(clock.function());
    // A 400-byte threshold makes twenty lines of about 60 bytes spread over several files.
    constexpr uint64_t kThreshold = 400;
    LogSetRotationThreshold(kThreshold);
    LogInit("Rot");
    for (int i = 0; i < 20; ++i) LogPrint(0, "[%s:%d]line %02d of the rotation test\n", "f", i, i);

    const std::string folder = docs() + "/Pelta/Log/20240305/Rot/";
    const std::string stem = "Rot_P" + Pid();
    // The first file has two underscores. Rotated files keep the initialization stamp and add _1,
    // _2 and so on. The loop stops at the first missing number, and the size check after it rules
    // out any other file, so the numbering has no gaps.
    std::vector<std::string> files = {stem + "__090507.003.log"};
    for (int n = 1; Exists(folder + stem + "_090507.003_" + std::to_string(n) + ".log"); ++n)
        files.push_back(stem + "_090507.003_" + std::to_string(n) + ".log");
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(ListFilesRecursive(folder).size(), files.size());
    EXPECT_EQ(LogCurrentFilePath(), folder + files.back());

    std::vector<std::string> all;
    std::vector<std::vector<std::string>> perFile;
    for (const auto& file : files) perFile.push_back(SplitLines(ReadFile(folder + file)));
    for (size_t f = 0; f < files.size(); ++f) {
        const auto& lines = perFile[f];
        ASSERT_FALSE(lines.empty());
        const uint64_t size = ReadFile(folder + files[f]).size();
        EXPECT_LE(size, kThreshold) << files[f];
        for (size_t i = 0; i < lines.size(); ++i) {
            // Each file must open with a full date stamp, even when its first line continues a run
            // begun in the previous file.
            const std::string& stamp = i == 0 ? kFullStamp : kShortStamp;
            EXPECT_TRUE(std::regex_search(lines[i], std::regex(R"(^P\[\d+\]T\[\d+\])" + stamp)))
                << files[f] << ": " << lines[i];
            // Cuts at the first space after "]T[". For a first line that space lies inside the
            // full stamp, so "hh:mm:ss " stays in front of the message. This is why the order
            // check below uses find and not equality.
            all.push_back(lines[i].substr(lines[i].find(' ', lines[i].find("]T[")) + 1));
        }
        // A file was left because its next line (written as a first line) would not fit.
        if (f + 1 < files.size()) {
            // SplitLines drops the newline, hence the +1. Example: with a 370-byte file and a
            // 45-character next line, 370 + 45 + 1 = 416 > 400, so that line had to start a new
            // file.
            EXPECT_GT(size + perFile[f + 1][0].size() + 1, kThreshold) << files[f];
        }
    }
    // The banner plus twenty lines, read across all files in order, proves no line was lost or
    // reordered by rotation.
    ASSERT_EQ(all.size(), 21u);  // banner and twenty lines, in order, none lost
    for (int i = 0; i < 20; ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "[f:%d]line %02d of the rotation test", i, i);
        EXPECT_NE(all[static_cast<size_t>(i) + 1].find(expected), std::string::npos)
            << all[static_cast<size_t>(i) + 1];
    }
}

TEST_F(LogTest, WriteAfterMidnightOpensTheNextDaysFolderAndRestartsTheCounter) {
    clock.set(LocalTime(2024, 3, 5, 23, 59, 59, 100));
    LogSetClockForTesting(clock.function());
    LogSetRotationThreshold(250);
    LogInit("Night");
    // With a 250-byte threshold, six padded lines before midnight fill the first file and then _1
    // and _2. All three carry the 235959.100 stamp from initialization.
    for (int i = 0; i < 6; ++i) LogPrint(0, "before midnight %d with some padding text\n", i);
    const std::string dayOne = docs() + "/Pelta/Log/20240305/Night/";
    EXPECT_TRUE(Exists(dayOne + "Night_P" + Pid() + "_235959.100_2.log"));

    // The first write after midnight opens the next day's folder. It starts a new first file named
    // with that write's own time, 000001.250, and the counter restarts, so the next rotation gives
    // _1 again.
    clock.set(LocalTime(2024, 3, 6, 0, 0, 1, 250));
    LogPrint(0, "after midnight\n");
    const std::string dayTwo = docs() + "/Pelta/Log/20240306/Night/";
    const std::string first = dayTwo + "Night_P" + Pid() + "__000001.250.log";
    ASSERT_EQ(LogCurrentFilePath(), first);
    const auto lines = SplitLines(ReadFile(first));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2024-03-06 00:00:01 after midnight"), std::string::npos);

    for (int i = 0; i < 6; ++i) LogPrint(0, "next day %d with some more padding text\n", i);
    EXPECT_TRUE(Exists(dayTwo + "Night_P" + Pid() + "_000001.250_1.log"));
}

// The rotated name used to be built in a 256-byte area; a deep Documents folder must neither
// overflow nor cut it.
TEST_F(LogTest, RotatedPathsLongerThan255CharactersKeepTheirFullName) {
    // Two 120-character folder levels on top of the temp path push the rotated file name beyond
    // 255 characters.
    const std::string deep = tmp / (std::string(120, 'd') + "/" + std::string(120, 'e'));
    ScopedEnv longDocs("XDG_DOCUMENTS_DIR", deep);
    clock.set(LocalTime(2024, 3, 5, 10, 0, 0, 0));
    LogSetClockForTesting(clock.function());
    LogSetRotationThreshold(200);
    LogInit("LongPath");
    for (int i = 0; i < 4; ++i) LogPrint(0, "line %d with enough text to rotate quickly\n", i);

    const std::string rotated =
        deep + "/Pelta/Log/20240305/LongPath/LongPath_P" + Pid() + "_100000.000_1.log";
    ASSERT_GT(rotated.size(), 255u);
    EXPECT_TRUE(Exists(rotated)) << rotated;
    // Everything except the final "1.log" is compared, so the check holds whatever counter the
    // current file has reached.
    EXPECT_EQ(LogCurrentFilePath().substr(0, rotated.size() - 5),
              rotated.substr(0, rotated.size() - 5));
}

TEST_F(LogTest, MissingDocumentsFolderLogsBelowTheWorkingFolder) {
    // With HOME, XDG_DOCUMENTS_DIR and XDG_CONFIG_HOME all unset, the logger uses the relative
    // "./Pelta/Log/" under the working folder. ScopedCwd makes that folder tmp.
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noDocs("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedCwd cwd(tmp.path());
    LogInit("Dot");
    LogPrint(0, "in the working folder\n");
    const std::string path = LogCurrentFilePath();
    ASSERT_EQ(path.rfind("./Pelta/Log/", 0), 0u) << path;
    // Drops the leading "./" so the file is read under tmp.
    EXPECT_NE(ReadFile(tmp / path.substr(2)).find(" in the working folder\n"), std::string::npos);
}

TEST_F(LogTest, FolderThatCannotBeCreatedIsReportedAndLinesStillReachStandardOutput) {
    ASSERT_TRUE(CreateFullFolder(docs()));
    // A regular file where the Pelta folder should be makes the folder chain impossible to create.
    WriteFile(docs() + "/Pelta", "a file where the folder should be");
    clock.set(LocalTime(2024, 3, 5, 8, 0, 0, 0));
    LogSetClockForTesting(clock.function());

    testing::internal::CaptureStdout();
    LogInit("Blocked");
    LogPrint(0, "still printed\n");
    const std::string out = testing::internal::GetCapturedStdout();
    // The reported path ends in "/.", and a second, general failure line follows it.
    EXPECT_NE(out.find("Failed to create directory: " + docs() +
                       "/Pelta/Log/20240305/Blocked/.\nFailed to create directory.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Version"), std::string::npos) << "no banner without a file";
    EXPECT_NE(out.find(" still printed\n"), std::string::npos);
    // With no file open the current path is empty, yet lines still go to standard output.
    EXPECT_EQ(LogCurrentFilePath(), "");
}

TEST_F(LogTest, LongMessagesAreCutAtTheAreaAtACharacterBoundaryAndKeepTheirLineBreak) {
    LogInit("Long");
    struct Case {
        std::string text;      // printed with "%s\n"
        std::string expected;  // the message as it must appear in the file
    };
    // Three bytes that form one UTF-8 character. The third case places it across the cut to show
    // that no partial bytes are kept.
    const std::string han = "\xE4\xBD\xA0";
    // The first two cases show at most 65533 message bytes kept before the newline. The third case
    // keeps 65531 'a's and no byte of the multi-byte character.
    const Case cases[] = {
        {std::string(100000, 'x'), std::string(65533, 'x') + "\n"},
        {std::string(65533, 'y'), std::string(65533, 'y') + "\n"},  // fits exactly
        {std::string(65532, 'a') + han + "bbb", std::string(65531, 'a') + "\n"},
    };
    for (const Case& c : cases) LogPrint(0, "%s\n", c.text.c_str());
    LogPrint(0, "after the long ones\n");

    const auto lines = SplitLines(ReadFile(LogCurrentFilePath()));
    // The banner, three long lines and the closing line: a long message must not spill onto an
    // extra line.
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[i + 1];
        // Takes the text after the short stamp's trailing space and adds back the newline that
        // SplitLines removed.
        const std::string message = line.substr(line.find(' ') + 1) + "\n";
        EXPECT_EQ(message.size(), cases[i].expected.size()) << "case " << i;
        // A plain comparison, so a failure does not print both strings of about 64 KB.
        EXPECT_TRUE(message == cases[i].expected) << "case " << i;
    }
    EXPECT_NE(lines[4].find(" after the long ones"), std::string::npos);
}

// With a 64 KiB formatting area on the stack this thread would overflow its 32 KiB stack.
TEST_F(LogTest, ThreadWithASmallStackLogsALongMessage) {
    LogInit("Stack");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 32 * 1024), 0);
    pthread_t thread;
    auto body = [](void*) -> void* {
        // The text lives on the heap, so only the logger's own formatting storage could exhaust
        // the small stack.
        std::string text(60000, 's');
        LogPrint(0, "[%s:%d]%s\n", "Worker", 1, text.c_str());
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_NE(ReadFile(LogCurrentFilePath()).find("[Worker:1]" + std::string(60000, 's') + "\n"),
              std::string::npos);
}

TEST_F(LogTest, FourThreadsLoggingAtOnceLeaveOnlyWholeLines) {
    LogInit("Threads");
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;
    // Payload lengths from 1 to 3000 vary by thread and line, so two writes mixed together would
    // show up as a wrong length or a wrong letter.
    auto length = [](int thread, int i) { return 1 + (i * 37 + thread * 101) % 3000; };

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &length] {
            for (int i = 0; i < kLines; ++i) {
                // Each thread fills its payload with its own letter ('a' to 'd'), so a byte from
                // another thread is visible in the comparison below.
                std::string payload(static_cast<size_t>(length(t, i)), static_cast<char>('a' + t));
                LogPrint(0, "T%d #%d %s END\n", t, i, payload.c_str());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string out = testing::internal::GetCapturedStdout();

    // The prefix is matched with a pattern, the long payload by hand.
    const std::regex head(
        R"(^P\[\d+\]T\[\d+\](?:\d\d:\d\d:\d\d\.\d{3}|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) T(\d) #(\d+) )");
    for (const std::string& source : {ReadFile(LogCurrentFilePath()), out}) {
        // The index each thread's next line must carry. Lines of different threads may interleave,
        // but a thread's own lines must not.
        int next[kThreads] = {0, 0, 0, 0};
        int count = 0;
        for (const std::string& line : SplitLines(source)) {
            if (line.find(" END") == std::string::npos) continue;  // banner and other lines
            std::smatch m;
            // Only the first 80 characters, enough for the prefix, go to the regex, which keeps it
            // off payloads of up to 3000 characters.
            const std::string start = line.substr(0, 80);
            ASSERT_TRUE(std::regex_search(start, m, head)) << start;
            const int t = std::stoi(m[1]);
            const int i = std::stoi(m[2]);
            EXPECT_EQ(i, next[t]) << "lines of one thread stay in order";
            next[t] = i + 1;
            const std::string expected =
                std::string(static_cast<size_t>(length(t, i)), static_cast<char>('a' + t)) + " END";
            // The rest of the line must be exactly the payload plus " END"; a cut or mixed-in
            // write changes it.
            EXPECT_TRUE(line.substr(static_cast<size_t>(m.length(0))) == expected)
                << "thread " << t << " line " << i;
            ++count;
        }
        // All 6000 lines must arrive whole, both in the file and on standard output.
        EXPECT_EQ(count, kThreads * kLines);
    }
}

TEST_F(LogTest, TwoProcessesOfOneProgramOnTheSameDayWriteSeparateFiles) {
    // Two copies of the writer program start at nearly the same time with the same name. Each has
    // its own output file and writes 300 lines.
    pid_t first = Spawn(PELTA_TEST_LOG_WRITER, {"Writer", "300"}, tmp / "out1.txt");
    pid_t second = Spawn(PELTA_TEST_LOG_WRITER, {"Writer", "300"}, tmp / "out2.txt");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    auto firstStatus = WaitChild(first, std::chrono::seconds(30));
    auto secondStatus = WaitChild(second, std::chrono::seconds(30));
    ASSERT_TRUE(firstStatus && WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0);
    ASSERT_TRUE(secondStatus && WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0);

    const auto files = ListFilesRecursive(docs() + "/Pelta/Log");
    ASSERT_EQ(files.size(), 2u);
    std::map<pid_t, std::string> byPid;
    for (const auto& file : files) {
        std::smatch m;
        // Both paths must be first files (double underscore, no counter). They are told apart only
        // by the pid in the name.
        ASSERT_TRUE(std::regex_match(
            file, m, std::regex(R"(\d{8}/Writer/Writer_P(\d+)__\d{6}\.\d{3}\.log)")))
            << file;
        byPid[static_cast<pid_t>(std::stoi(m[1]))] = file;
    }
    ASSERT_EQ(byPid.count(first), 1u);
    ASSERT_EQ(byPid.count(second), 1u);
    for (pid_t pid : {first, second}) {
        const auto lines = SplitLines(ReadFile(docs() + "/Pelta/Log/" + byPid[pid]));
        // The banner plus 300 lines. Each following line carries its own process's pid and numbers
        // 0 to 299 in order.
        ASSERT_EQ(lines.size(), 301u);
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("P[" + std::to_string(pid) + "]", 0), 0u);
            EXPECT_NE(
                lines[i].find("writer " + std::to_string(pid) + " line " + std::to_string(i - 1)),
                std::string::npos);
        }
    }
}

}  // namespace

// ---- Qualified function names -------------------------------------------------------------------

namespace pelta_test_ns {
// Calls PELTA_FUNC inside a const member, a static member, a template, a lambda and a namespace,
// so the checks below see real compiler text for each form.
struct Widget {
    const char* Method() const { return PELTA_FUNC; }
    static const char* Static(int) { return PELTA_FUNC; }
    template <typename T>
    const char* Template(T) {
        return PELTA_FUNC;
    }
    const char* Lambda() {
        return [] { return PELTA_FUNC; }();
    }
    bool operator()(int) { return true; }
};
}  // namespace pelta_test_ns

namespace {
const char* FreeFunction() {
    return PELTA_FUNC;
}
}  // namespace

TEST(LogFunctionName, TurnsCompilerTextIntoQualifiedNames) {
    struct Case {
        const char* pretty;
        const char* name;
    };
    // Each pair gives compiler-style function text and the name expected from it. Return types,
    // parameters, qualifiers, template arguments and "[with ...]" parts are removed. The namespace
    // and class path is kept, as are lambda markers and operator names.
    const Case cases[] = {
        {"void LiveClient::OpenMic()", "LiveClient::OpenMic"},
        {"bool MY::CWebCmd::Process(const std::string&, const std::string&)",
         "MY::CWebCmd::Process"},
        {"int main(int, char**)", "main"},
        {"int main()", "main"},
        {"static void CAGEngineEventHandler::onJoin(const char*, unsigned int, int)",
         "CAGEngineEventHandler::onJoin"},
        {"virtual void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser>) const",
         "ClientHandler::OnAfterCreated"},
        {"LiveClient::LiveClient()", "LiveClient::LiveClient"},
        {"LiveClient::~LiveClient()", "LiveClient::~LiveClient"},
        {"const char* Foo::Name() const &", "Foo::Name"},
        {"std::map<int, std::vector<int> > Foo::Get(std::function<void(int)>)", "Foo::Get"},
        {"void ns::Box<T>::Put(T) [with T = int]", "ns::Box::Put"},
        {"LiveClient::OpenMic()::<lambda(int)>", "LiveClient::OpenMic::<lambda>"},
        {"bool Foo::operator()(int)", "Foo::operator()"},
        {"bool operator<(const A&, const A&)", "operator<"},
        {"Foo::operator std::string() const", "Foo::operator std::string"},
        {"void {anonymous}::Helper()", "Helper"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LogFunctionName(c.pretty), c.name) << c.pretty;

    pelta_test_ns::Widget widget;
    EXPECT_STREQ(widget.Method(), "pelta_test_ns::Widget::Method");
    EXPECT_STREQ(pelta_test_ns::Widget::Static(1), "pelta_test_ns::Widget::Static");
    // The template argument must not appear in the name, just as "<T>" is removed in the table.
    EXPECT_STREQ(widget.Template(2.0), "pelta_test_ns::Widget::Template");
    // The lambda keeps its enclosing function's qualified name with "::<lambda>" appended.
    EXPECT_STREQ(widget.Lambda(), "pelta_test_ns::Widget::Lambda::<lambda>");
    // The anonymous namespace leaves no prefix, as in the "{anonymous}::Helper" case of the table.
    EXPECT_STREQ(FreeFunction(), "FreeFunction");
    // One stable text per function.
    EXPECT_EQ(widget.Method(), widget.Method());
}
