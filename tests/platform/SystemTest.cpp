// Documents folder rules, program path, process list, termination, detached start and desktop
// open.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "platform/System.h"

using namespace testsupport;

namespace {

// Before each case both user-dirs.dirs files are removed, so a file written for one case never
// carries into the next. The cases expect this order: the XDG_DOCUMENTS_DIR variable first, then
// the documents entry in user-dirs.dirs under XDG_CONFIG_HOME or ~/.config, then HOME/Documents.
// Without HOME the result is empty, unless the variable holds an absolute path.
TEST(DocumentsFolder, FollowsTheXdgRulesInOrder) {
    TempDir tmp;
    const std::string home = tmp / "home";
    // The paths are wrapped in single quotes for the shell, which holds only while the temporary
    // path contains no quote.
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/.config' '" + tmp.path() + "/cfg'").c_str()), 0);
    struct Case {
        const char* name;
        std::optional<std::string> documentsEnv;
        std::optional<std::string> configHome;
        std::optional<std::string> homeEnv;
        std::string userDirsFile;  // written to <config>/user-dirs.dirs when not empty
        std::string expected;
    };
    const std::string cfg = tmp / "cfg";
    // In the first case the file names $HOME/Ignored, so a result of EnvDocs proves that the
    // variable wins over the file. In the second, the comment line and the desktop entry must be
    // skipped, and $HOME must expand, giving home/Dokumente.
    const Case cases[] = {
        {"environment first", tmp / "EnvDocs", std::nullopt, home,
         "XDG_DOCUMENTS_DIR=\"$HOME/Ignored\"\n", tmp / "EnvDocs"},
        {"user-dirs.dirs in ~/.config", std::nullopt, std::nullopt, home,
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home + "/Dokumente"},
        {"user-dirs.dirs in XDG_CONFIG_HOME, absolute entry", std::nullopt, cfg, home,
         "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"no entry: HOME/Documents", std::nullopt, std::nullopt, home,
         "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Documents"},
        {"no file: HOME/Documents", std::nullopt, std::nullopt, home, "", home + "/Documents"},
        {"no HOME: cannot be found", std::nullopt, std::nullopt, std::nullopt, "", ""},
        {"no HOME but an absolute environment value", tmp / "EnvDocs", std::nullopt, std::nullopt,
         "", tmp / "EnvDocs"},
    };
    for (const Case& c : cases) {
        std::remove((home + "/.config/user-dirs.dirs").c_str());
        std::remove((cfg + "/user-dirs.dirs").c_str());
        if (!c.userDirsFile.empty())
            WriteFile((c.configHome ? *c.configHome : home + "/.config") + "/user-dirs.dirs",
                      c.userDirsFile);
        ScopedEnv docs("XDG_DOCUMENTS_DIR", c.documentsEnv);
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv homeEnv("HOME", c.homeEnv);
        EXPECT_EQ(platform::DocumentsFolder(), c.expected) << c.name;
    }
}

// DocumentsFolder only computes the path, while EnsureDocumentsFolder also creates the folder; the
// checks show the folder missing after the first call and present after the second.
TEST(DocumentsFolder, LookupCreatesOnlyWhenAsked) {
    TempDir tmp;
    ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", tmp.path());
    EXPECT_EQ(platform::DocumentsFolder(), tmp / "Documents");
    EXPECT_FALSE(IsDir(tmp / "Documents"));
    EXPECT_EQ(platform::EnsureDocumentsFolder(), tmp / "Documents");
    EXPECT_TRUE(IsDir(tmp / "Documents"));

    // A file where the folder should be: the created lookup fails.
    ScopedEnv blocked("XDG_DOCUMENTS_DIR", tmp / "file/Docs");
    // Because tmp/file is a regular file, tmp/file/Docs can never be created under it, so the
    // ensuring call must return an empty string.
    WriteFile(tmp / "file", "x");
    EXPECT_EQ(platform::EnsureDocumentsFolder(), "");
}

TEST(Processes, ProgramPathAndTheCurrentUsersProcessList) {
    // ProgramPath must equal the resolved /proc/self/exe, with symlinks followed, and must end in
    // this test binary's name.
    const std::string path = platform::ProgramPath();
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", resolved), nullptr);
    EXPECT_EQ(path, resolved);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_system_test");

    TempDir tmp;
    // The pid suffix makes the copied program's name unique to this run, so a name match in the
    // list below can only be this child.
    const std::string name = "PeltaListed" + std::to_string(::getpid());
    CopyFile(PELTA_TEST_CHILD, tmp / name);
    pid_t child = Spawn(tmp / name, {"sleep"});
    ASSERT_GT(child, 0);
    // A program whose file was replaced (an update) still counts under its name.
    ASSERT_EQ(::unlink((tmp / name).c_str()), 0);

    bool sawSelf = false;
    bool sawChild = false;
    // Each flag is overwritten on the matching pid, so an entry with the right pid but the wrong
    // name still fails the check.
    for (const auto& p : platform::ListUserProcesses()) {
        if (p.pid == ::getpid()) sawSelf = p.name == "platform_system_test";
        if (p.pid == child) sawChild = p.name == name;
    }
    EXPECT_TRUE(sawSelf);
    EXPECT_TRUE(sawChild);
    EXPECT_TRUE(platform::ProcessAlive(child));
    ::kill(child, SIGKILL);
    // Reaping the killed child first removes its zombie entry; only after that does its pid no
    // longer name any process.
    WaitChild(child, std::chrono::seconds(10));
    EXPECT_FALSE(platform::ProcessAlive(child));
}

// Three ids are passed: a child that dies on SIGTERM, one that ignores SIGTERM and needs SIGKILL
// once the 300 ms grace runs out, and the caller itself, which must be skipped. That is why the
// expected count of ended processes is 2, not 3.
TEST(Processes, TerminateSendsTermThenKillAndNeverTheCaller) {
    pid_t polite = Spawn(PELTA_TEST_CHILD, {"sleep"});
    pid_t stubborn = Spawn(PELTA_TEST_CHILD, {"ignore-term"});
    ASSERT_GT(polite, 0);
    ASSERT_GT(stubborn, 0);
    ::usleep(100 * 1000);  // let the stubborn child install its handler

    const int gone = platform::TerminateProcesses({polite, stubborn, ::getpid()},
                                                  std::chrono::milliseconds(300));
    EXPECT_EQ(gone, 2);
    auto politeStatus = WaitChild(polite, std::chrono::seconds(10));
    auto stubbornStatus = WaitChild(stubborn, std::chrono::seconds(10));
    ASSERT_TRUE(politeStatus && stubbornStatus);
    // The signal that ended each child shows which stage stopped it: SIGTERM for the polite one,
    // SIGKILL for the stubborn one.
    EXPECT_TRUE(WIFSIGNALED(*politeStatus) && WTERMSIG(*politeStatus) == SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(*stubbornStatus) && WTERMSIG(*stubbornStatus) == SIGKILL);
    // Still here: the caller's own id was skipped.
    EXPECT_TRUE(platform::ProcessAlive(::getpid()));
}

// StartDetached must give the program its own session and the requested working folder, and must
// leave it as no child of the test. It must refuse a missing program, a missing folder, an empty
// path, and executable files the kernel cannot run.
TEST(StartDetached, OwnSessionWorkingFolderNoZombieAndFailures) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "wd").c_str(), 0755), 0);
    const std::string report = tmp / "report.txt";
    // The started shell writes its pid, its session id and its working folder.
    const std::string script = "echo $$ $(cut -d' ' -f6 /proc/$$/stat) \"$(pwd)\" > '" + report +
                               ".tmp' && mv '" + report + ".tmp' '" + report + "'";
    platform::StartResult started = platform::StartDetached("sh", {"-c", script}, tmp / "wd");
    ASSERT_TRUE(started.ok);
    // The wait lasts at most 500 × 10 ms = 5 s; the script writes to a .tmp file and renames it,
    // so the report appears whole and a half-written line is never parsed.
    for (int i = 0; i < 500 && !Exists(report); ++i) ::usleep(10000);
    std::istringstream in(ReadFile(report));
    pid_t pid = 0;
    pid_t session = 0;
    std::string folder;
    in >> pid >> session >> folder;
    EXPECT_EQ(pid, started.pid);
    // A session of its own: not ours, and not shared with anything that still runs (the
    // helper that opened it has ended).
    EXPECT_NE(session, ::getsid(0));
    EXPECT_GT(session, 0);
    EXPECT_FALSE(platform::ProcessAlive(session));
    EXPECT_EQ(folder, tmp / "wd");
    // The program is not our child, so it can never become our zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // These three calls cover a program that does not exist, a working folder that does not exist,
    // and an empty program path; each must report not ok.
    EXPECT_FALSE(platform::StartDetached(tmp / "no-such-program", {}, "").ok);
    EXPECT_FALSE(platform::StartDetached("sh", {"-c", "true"}, tmp / "no-such-folder").ok);
    EXPECT_FALSE(platform::StartDetached("", {}, "").ok);

    // Executable files the system cannot run are not started, and never handed to a shell:
    // commands without "#!" would otherwise run, and an HTML page would count as started.
    const std::string ran = tmp / "ran";
    const std::pair<const char*, std::string> unrunnable[] = {
        {"commands.run", "touch '" + ran + "'\n"},
        {"page.run", "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n"},
        {"missing-interpreter.run", "#!/no/such/interpreter\ntouch '" + ran + "'\n"},
    };
    for (const auto& [name, content] : unrunnable) {
        const std::string file = tmp / name;
        WriteFile(file, content);
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
        EXPECT_FALSE(platform::StartDetached(file, {}, tmp.path()).ok) << name;
    }
    ::usleep(200000);
    // The 200 ms pause gives any shell that was wrongly started time to create the marker before
    // its absence is checked.
    EXPECT_FALSE(Exists(ran)) << "a shell ran the file";
    // A script with "#!" is a program the system runs.
    const std::string runnable = tmp / "script.run";
    WriteFile(runnable, "#!/bin/sh\ntouch '" + ran + "'\n");
    ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);
    // The same content with a #!/bin/sh line must start and create the marker within the 5 s poll,
    // which shows the refusals above came from the file and not from the folder or the arguments.
    EXPECT_TRUE(platform::StartDetached(runnable, {}, tmp.path()).ok);
    for (int i = 0; i < 500 && !Exists(ran); ++i) ::usleep(10000);
    EXPECT_TRUE(Exists(ran));
}

// A fake xdg-open placed first on PATH records its first argument through a .tmp file and a
// rename; the test then checks that a target containing a space arrives as one argument.
TEST(OpenWithDesktop, RunsXdgOpenWithTheTarget) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "bin").c_str(), 0755), 0);
    const std::string seen = tmp / "seen.txt";
    WriteFile(tmp / "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + ".tmp'\nmv '" +
                                        seen + ".tmp' '" + seen + "'\n");
    ASSERT_EQ(::chmod((tmp / "bin/xdg-open").c_str(), 0755), 0);
    {
        ScopedEnv path("PATH", tmp / "bin" + ":/usr/bin:/bin");
        EXPECT_TRUE(platform::OpenWithDesktop("/home/user/Documents/Pelta/lesson 1.pdf"));
    }
    for (int i = 0; i < 500 && !Exists(seen); ++i) ::usleep(10000);
    EXPECT_EQ(ReadFile(seen), "/home/user/Documents/Pelta/lesson 1.pdf");

    // With PATH holding only the temp folder, whose top level has no xdg-open, opening must fail,
    // and an empty target must fail as well.
    ScopedEnv emptyPath("PATH", tmp.path());
    EXPECT_FALSE(platform::OpenWithDesktop("/tmp"));
    EXPECT_FALSE(platform::OpenWithDesktop(""));
}

}  // namespace
