// Settings files: locations, program configuration, per-user configuration, saved login,
// recording configuration and deployment settings.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "TestSupport.h"
#include "common/FileLocations.h"
#include "common/Ini.h"
#include "common/Log.h"
#include "common/Settings.h"

using namespace testsupport;

namespace {

// Fixture that gives each test its own temporary tree with program and work folders. HOME points
// at the tree and XDG_DOCUMENTS_DIR at its Documents folder, the program folder is set for
// testing, and the working directory moves into work, so relative paths such as ./conf land under
// work and never in the real working directory.
class SettingsTest : public ::testing::Test {
protected:
    // Both folders must exist before the working directory can move into work. That is why cwd is
    // an optional emplaced here, after CreateFullFolder, rather than built with the other members.
    SettingsTest() {
        CreateFullFolder(program());
        CreateFullFolder(work());
        SetProgramFolderForTesting(program());
        cwd.emplace(work());
    }
    // The body runs before any member is destroyed, so the program folder is reset while the tree
    // still exists. Then cwd goes back to the old directory, the environment is restored, and tmp
    // is removed last because it was declared first.
    ~SettingsTest() override { SetProgramFolderForTesting(""); }

    // Uses mkdir -p, so a folder that already exists also counts as success. The result is true
    // only when the shell command exits with status zero.
    static bool CreateFullFolder(const std::string& path) {
        return std::system(("mkdir -p '" + path + "'").c_str()) == 0;
    }
    std::string program() const { return tmp / "program"; }
    std::string work() const { return tmp / "work"; }
    // Matches the XDG_DOCUMENTS_DIR value set below, so expected user paths can be built from it.
    std::string docs() const { return tmp / "Documents"; }

    // Declared first so that it exists before the ScopedEnv members take its path, and so that it
    // is destroyed after them.
    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path()};
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", tmp / "Documents"};
    std::optional<ScopedCwd> cwd;
};

// Under the fixture the program config path is relative to the working directory, user files sit
// under the documents folder, and recorder, version and deploy files sit in the program folder.
TEST_F(SettingsTest, FileLocations) {
    EXPECT_EQ(ProgramConfigPath(), "./conf/config.ini");
    EXPECT_EQ(UserConfigPath(), docs() + "/Pelta/conf/config.ini");
    EXPECT_EQ(SavedLoginPath(), docs() + "/Pelta/txlog/login.ini");
    EXPECT_EQ(RecorderConfigPath(), program() + "/recorder.ini");
    EXPECT_EQ(VersionFilePath(), program() + "/version.ini");
    EXPECT_EQ(DeployConfigPath(), program() + "/deploy.ini");

    // With both variables removed, no user folder can be found. User paths become empty, reads
    // give empty or zero, and the saved-login write fails instead of writing somewhere else.
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noDocs("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(UserConfigPath(), "");
    EXPECT_EQ(SavedLoginPath(), "");
    EXPECT_EQ(ReadUserConfig("NUMBEROFPROCESSORS"), "");
    EXPECT_EQ(ReadSavedLogin().user, "");
    EXPECT_FALSE(WriteSavedLogin("teacher_a", "pw"));
    EXPECT_EQ(GetSavedUserType(), 0);
}

// The work folder has no conf yet, so the first-load flag reads as true and the IsFirstRun key is
// absent.
TEST_F(SettingsTest, FreshInstallationCountsAsFirstRunAndGetsItsExecuteName) {
    EXPECT_FALSE(Exists("conf"));
    EXPECT_TRUE(IsFirstLoadTest());
    EXPECT_EQ(ReadExecuteInfo("IsFirstRun"), "");

    // WriteExecuteName creates ./conf through the per-component folder walk, so it prints one line
    // for "." (already there) and one for conf (created). The config then holds only the
    // ExecuteInfo section, and the name is this test binary's own name.
    testing::internal::CaptureStdout();
    WriteExecuteName();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "The directory(.) already exists!\nThe Directory successfully created.\n");
    EXPECT_EQ(ReadFile("conf/config.ini"), "[ExecuteInfo]\nExecuteName=common_settings_test\n");
    // Key lookup ignores case: the key is written as ExecuteName and read back as executename.
    EXPECT_EQ(ReadExecuteInfo("executename"), "common_settings_test");
}

// Only the exact lowercase "true", or an empty value, counts as first load. Every other spelling,
// including TRUE and True, reads as false.
TEST_F(SettingsTest, FirstLoadTestFlag) {
    struct Case {
        const char* stored;
        bool expected;
    };
    const Case cases[] = {{"true", true},  {"", true},      {"false", false},
                          {"TRUE", false}, {"True", false}, {"yes", false}};
    for (const Case& c : cases) {
        // Each case overwrites the same key, so each check sees only its own stored value.
        ASSERT_TRUE(WriteExecuteInfo("IsFirstLoadTest", c.stored));
        EXPECT_EQ(IsFirstLoadTest(), c.expected) << c.stored;
    }
    // Set back to true so that ClearFirstLoadTest has something to clear. Its printed output is
    // captured and dropped.
    ASSERT_TRUE(WriteExecuteInfo("IsFirstLoadTest", "true"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ClearFirstLoadTest());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadExecuteInfo("IsFirstLoadTest"), "false");
    EXPECT_FALSE(IsFirstLoadTest());
}

TEST_F(SettingsTest, DetectionResultIsOkOnlyForExactlyOkAndFailuresAreLogged) {
    // Without ./conf the write fails and says so in the log.
    testing::internal::CaptureStdout();
    // The fixture made no ./conf and SetDetectionResult does not create one, so the write fails.
    // The log line carries the function name in brackets and ends with "]): failed!".
    EXPECT_FALSE(SetDetectionResult("ok"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" [SetDetectionResult:"), std::string::npos) << out;
    EXPECT_NE(out.find("]): failed!\n"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    // This write creates ./conf, printing folder messages that are thrown away, so the
    // SetDetectionResult calls below can succeed.
    ASSERT_TRUE(WriteExecuteInfo("IsFirstRun", "true"));
    testing::internal::GetCapturedStdout();
    // Anything but the exact lowercase "ok" is stored as "fail", including a case change, a
    // trailing space and an empty string. The call itself still returns true for each of them.
    const std::pair<const char*, const char*> cases[] = {
        {"ok", "ok"}, {"OK", "fail"}, {"ok ", "fail"}, {"fail", "fail"}, {"", "fail"}};
    for (const auto& [given, stored] : cases) {
        EXPECT_TRUE(SetDetectionResult(given));
        EXPECT_EQ(ReadExecuteInfo("DeviceDetection"), stored) << given;
    }
}

// A value holding \n or \r\n is refused whole. The write returns false, and none of the text after
// the break becomes a key or a section.
TEST_F(SettingsTest, LineBreaksCannotInjectKeys) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteExecuteInfo("Speaker", "dev\n[ExecuteInfo]\nIsFirstRun=false"));
    EXPECT_FALSE(WriteExecuteInfo("Camera", "cam\r\nExecuteName=evil"));
    testing::internal::GetCapturedStdout();
    // Speaker is absent too, which shows the value is rejected rather than cut at the line break.
    EXPECT_EQ(ReadExecuteInfo("IsFirstRun"), "");
    EXPECT_EQ(ReadExecuteInfo("ExecuteName"), "");
    EXPECT_EQ(ReadExecuteInfo("Speaker"), "");
}

// The user config is read from the documents folder, in the PeltaClient section. The file uses
// CRLF line ends and an uppercase key while the lookup uses mixed case, so both are tolerated.
TEST_F(SettingsTest, UserConfigurationIsReadFromTheDocumentsFolder) {
    EXPECT_EQ(ReadUserConfig("NUMBEROFPROCESSORS"), "");
    ASSERT_TRUE(CreateFullFolder(docs() + "/Pelta/conf"));
    WriteFile(docs() + "/Pelta/conf/config.ini", "[PeltaClient]\r\nNUMBEROFPROCESSORS=2\r\n");
    EXPECT_EQ(ReadUserConfig("NumberOfProcessors"), "2");
}

TEST_F(SettingsTest, SavedLoginAndUserType) {
    // Nothing creates the txlog folder: the write fails until it exists.
    EXPECT_FALSE(WriteSavedLogin("teacher_t1", "pw"));
    ASSERT_TRUE(CreateFullFolder(docs() + "/Pelta/txlog"));

    struct Case {
        const char* user;
        int type;
    };
    // The user type depends on the name's prefix: teacher_ gives 1, student_ gives 2, audience_
    // gives 3. A case difference, a missing underscore, a leading underscore, an unknown prefix or
    // an empty name gives 0.
    const Case cases[] = {
        {"teacher_t1", 1}, {"student_s_2", 2}, {"audience_a", 3}, {"Teacher_t1", 0},
        {"admin_x", 0},    {"teacher", 0},     {"_teacher", 0},   {"", 0}};
    for (const Case& c : cases) {
        // The password also contains underscores and comes back unchanged, so only the user name
        // is inspected for the type.
        ASSERT_TRUE(WriteSavedLogin(c.user, "pass_with_underscore"));
        EXPECT_EQ(GetSavedUserType(), c.type) << c.user;
        SavedLogin saved = ReadSavedLogin();
        EXPECT_EQ(saved.user, c.user);
        EXPECT_EQ(saved.passwd, "pass_with_underscore");
    }
    // Values are read into 512-byte areas.
    ASSERT_TRUE(WriteSavedLogin("student_" + std::string(600, 'u'), std::string(600, 'p')));
    // A 608-character name and a 600-character password each come back as 511 characters, one byte
    // of the 512 being left for the terminator.
    EXPECT_EQ(ReadSavedLogin().user.size(), 511u);
    EXPECT_EQ(ReadSavedLogin().passwd, std::string(511, 'p'));
}

// Without recorder.ini, Path defaults to the text "NULL" and the hook and parent keys default to
// "None". ReadRecordPath passes "NULL" through unresolved.
TEST_F(SettingsTest, RecordingConfigurationDefaultsAreasAndHomePaths) {
    EXPECT_EQ(ReadRecordOutput("Path"), "NULL");
    EXPECT_EQ(ReadRecordPath(), "NULL");
    for (const char* key : {"StartupHook", "StopHook", "ParentClass", "ParentTitle"})
        EXPECT_EQ(ReadRecordOutput(key), "None") << key;

    ASSERT_TRUE(WriteRecordOutput("StartupHook", "Record"));
    EXPECT_EQ(ReadRecordOutput("startuphook"), "Record");
    // The first write creates recorder.ini in the program folder with LF line ends and a single
    // Output section.
    EXPECT_EQ(ReadFile(program() + "/recorder.ini"), "[Output]\nStartupHook=Record\n");

    // Each key has its own read limit: Path keeps 259 of 300 characters (a 260-byte area), while
    // ParentTitle keeps 127 of 200 (a 128-byte area).
    ASSERT_TRUE(WriteRecordOutput("Path", std::string(300, 'p')));
    EXPECT_EQ(ReadRecordOutput("Path").size(), 259u);
    ASSERT_TRUE(WriteRecordOutput("ParentTitle", std::string(200, 't')));
    EXPECT_EQ(ReadRecordOutput("ParentTitle").size(), 127u);

    // "$HOME" expands to the documents folder, not to the HOME variable, and only as a whole
    // leading token followed by a separator or by nothing. "$HOMEX" and a "$HOME" not at the start
    // stay literal, and backslashes in paths without the prefix are kept.
    const std::pair<std::string, std::string> paths[] = {
        {"$HOME\\lessons", docs() + "/lessons"},
        {"$HOME/lessons/2024", docs() + "/lessons/2024"},
        {"$HOME\\", docs() + "/"},
        // Stored the Windows way: every backslash after "$HOME" is a separator.
        {"$HOME\\lessons\\term1", docs() + "/lessons/term1"},
        {"$HOME/lessons\\term1\\week 2", docs() + "/lessons/term1/week 2"},
        {"/data\\recordings", "/data\\recordings"},
        {"/data/recordings", "/data/recordings"},
        {"NULL", "NULL"},
        {"$HOMEX/x", "$HOMEX/x"},
        {"x$HOME/y", "x$HOME/y"},
    };
    // Each form is checked twice: once through ResolveRecordPath directly, and once after a round
    // trip through recorder.ini. This shows the stored text, backslashes included, is written
    // unchanged.
    for (const auto& [stored, resolved] : paths) {
        EXPECT_EQ(ResolveRecordPath(stored), resolved) << stored;
        ASSERT_TRUE(WriteRecordOutput("Path", stored));
        EXPECT_EQ(ReadRecordPath(), resolved) << stored;
    }
}

// Without deploy.ini, every service points at loopback defaults, and the CA file defaults to a
// path inside the program folder.
TEST_F(SettingsTest, DeploymentSettingsDefaultsAndOverrides) {
    DeploySettings defaults = ReadDeploySettings();
    EXPECT_EQ(defaults.roomService, "http://127.0.0.1:18080");
    EXPECT_EQ(defaults.updateService, "http://127.0.0.1:18080");
    EXPECT_EQ(defaults.groupService, "https://127.0.0.1:18443");
    EXPECT_EQ(defaults.groupServiceCA, program() + "/devserver/ca.pem");
    EXPECT_EQ(defaults.groupAdminSig, "devserver-admin-sig");
    EXPECT_EQ(defaults.groupAdminAccount, "admin");
    EXPECT_EQ(defaults.probeUrl, "http://127.0.0.1:18080/");

    // The file has a comment line, CRLF line ends and only some of the keys. Keys it lacks, such
    // as UpdateService, keep their defaults, and the 324-character signature is read in full.
    WriteFile(program() + "/deploy.ini",
              "; deployment\r\n[Deploy]\r\nRoomService=http://rooms.example:8080\r\n"
              "GroupServiceCA=/etc/pelta/group-ca.pem\r\nProbeUrl=https://www.example.com/\r\n"
              "GroupAdminSig=" +
                  std::string(324, 's') + "\r\n");
    DeploySettings custom = ReadDeploySettings();
    EXPECT_EQ(custom.roomService, "http://rooms.example:8080");
    EXPECT_EQ(custom.updateService, "http://127.0.0.1:18080");
    EXPECT_EQ(custom.groupServiceCA, "/etc/pelta/group-ca.pem");
    EXPECT_EQ(custom.probeUrl, "https://www.example.com/");
    EXPECT_EQ(custom.groupAdminSig, std::string(324, 's'));

    // Present but empty: the system's authorities only.
    WriteFile(program() + "/deploy.ini", "[Deploy]\nGroupServiceCA=\n");
    EXPECT_EQ(ReadDeploySettings().groupServiceCA, "");
    // A relative CA path is joined to the program folder. An absolute one is taken as written, and
    // an empty one stays empty.
    WriteFile(program() + "/deploy.ini", "[Deploy]\nGroupServiceCA=certs/ca.pem\n");
    EXPECT_EQ(ReadDeploySettings().groupServiceCA, program() + "/certs/ca.pem");
}

// An installed program: the program folder belongs to root and the user cannot write to it.
// Every file the programs keep beside themselves is then the user's own copy under
// $XDG_CONFIG_HOME/Pelta/, read over the shipped file.
class UserFilesTest : public SettingsTest {
protected:
    // Zero forces the program folder to count as not writable, whatever the system says.
    UserFilesTest() { files::SetProgramFolderWritableForTesting(0); }
    // -1 goes back to asking the system, as the last test in this file relies on.
    ~UserFilesTest() override { files::SetProgramFolderWritableForTesting(-1); }

    // The expected user folder under the XDG_CONFIG_HOME set below.
    std::string user() const { return tmp / "config/Pelta"; }
    // Built after the base class members and destroyed before them, so it is restored while the
    // temporary tree still exists.
    ScopedEnv configHome{"XDG_CONFIG_HOME", tmp / "config"};
};

// While the program folder is not writable, each file has two paths: a user copy under the config
// folder and a shipped file in the program folder, both with the same relative path. When it is
// writable, the user path is the ordinary one and there is no shipped path.
TEST_F(UserFilesTest, EachFileBesideTheProgramHasItsCopyUnderTheUsersConfigFolder) {
    struct Case {
        files::ProgramFile file;
        std::string writable;  // the file while the program folder is writable
        std::string relative;  // the same path for the user and in the program folder
    };
    const Case cases[] = {
        {files::kProgramConfig, "./conf/config.ini", "conf/config.ini"},
        {files::kRecorderConfig, program() + "/recorder.ini", "recorder.ini"},
        {files::kVersionFile, program() + "/version.ini", "version.ini"},
        {files::kMicTestRecording, "./res/audio/test.wav", "res/audio/test.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(files::UserFilePath(c.file), user() + "/" + c.relative);
        EXPECT_EQ(files::ShippedFilePath(c.file), program() + "/" + c.relative);
        {
            // A relative XDG_CONFIG_HOME is ignored, and the user folder falls back to .config
            // under HOME.
            ScopedEnv relative("XDG_CONFIG_HOME", "config");  // only an absolute one counts
            EXPECT_EQ(files::UserFilePath(c.file), tmp.path() + "/.config/Pelta/" + c.relative);
        }
        // Switched on for this case only, then back to 0, so the next case and the checks after
        // the loop see a folder that is not writable.
        files::SetProgramFolderWritableForTesting(1);
        EXPECT_EQ(files::UserFilePath(c.file), c.writable);
        EXPECT_EQ(files::ShippedFilePath(c.file), "");
        files::SetProgramFolderWritableForTesting(0);
    }
    // The convenience path functions follow the user copies.
    EXPECT_EQ(ProgramConfigPath(), user() + "/conf/config.ini");
    EXPECT_EQ(RecorderConfigPath(), user() + "/recorder.ini");
    EXPECT_EQ(VersionFilePath(), user() + "/version.ini");
    // deploy.ini is only ever shipped.
    EXPECT_EQ(DeployConfigPath(), program() + "/deploy.ini");

    // The microphone test's folder is made for the user.
    EXPECT_FALSE(IsDir(user() + "/res/audio"));
    // PrepareUserFileFolder creates the parent folders of the user's copy.
    EXPECT_TRUE(files::PrepareUserFileFolder(files::kMicTestRecording));
    EXPECT_TRUE(IsDir(user() + "/res/audio"));
}

TEST_F(UserFilesTest, ReadsTakeTheUsersValueOverTheShippedOneAndWritesGoToTheUsersFile) {
    CreateFullFolder(program() + "/conf");
    const std::string shippedConfig = "[ExecuteInfo]\nExecuteName=PeltaClient\nMic=shipped-mic\n";
    const std::string shippedRecorder = "[Output]\nPath=$HOME/Pelta/record\nStartupHook=Record\n";
    WriteFile(program() + "/conf/config.ini", shippedConfig);
    WriteFile(program() + "/recorder.ini", shippedRecorder);

    // A fresh user: the shipped values, and the first run is still to come.
    EXPECT_EQ(ReadExecuteInfo("ExecuteName"), "PeltaClient");
    // With no user file yet, keys missing from the shipped file read as empty, so the first-load
    // flag is still true.
    EXPECT_EQ(ReadExecuteInfo("IsFirstRun"), "");
    EXPECT_TRUE(IsFirstLoadTest());
    // The shipped "$HOME/..." path resolves under the documents folder, as for a writable program
    // folder.
    EXPECT_EQ(ReadRecordPath(), docs() + "/Pelta/record");
    EXPECT_EQ(ReadRecordOutput("StartupHook"), "Record");
    EXPECT_EQ(ReadRecordOutput("ParentClass"), "None");

    // Writes make the user's folders and files; the shipped files stay as they were.
    testing::internal::CaptureStdout();
    // Each write goes to the user's file only, and nothing is printed because no ./conf walk
    // happens.
    EXPECT_TRUE(WriteExecuteInfo("IsFirstRun", "false"));
    EXPECT_TRUE(ClearFirstLoadTest());
    EXPECT_TRUE(WriteExecuteInfo("Mic", "user-mic"));
    EXPECT_TRUE(SetDetectionResult("ok"));
    WriteExecuteName();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no ./conf/ is made";
    EXPECT_TRUE(WriteRecordOutput("Path", "$HOME\\lessons\\term1"));
    EXPECT_EQ(ReadFile(program() + "/conf/config.ini"), shippedConfig);
    EXPECT_EQ(ReadFile(program() + "/recorder.ini"), shippedRecorder);
    EXPECT_FALSE(Exists(work() + "/conf"));
    // The user file holds only the keys written, in the order of their first write. Shipped keys
    // such as Mic's old value are not copied into it.
    EXPECT_EQ(ReadFile(user() + "/conf/config.ini"),
              "[ExecuteInfo]\nIsFirstRun=false\nIsFirstLoadTest=false\nMic=user-mic\n"
              "DeviceDetection=ok\nExecuteName=common_settings_test\n");
    EXPECT_EQ(ReadFile(user() + "/recorder.ini"), "[Output]\nPath=$HOME\\lessons\\term1\n");

    // Reads now see the user's values, and the shipped ones for keys the user never wrote.
    EXPECT_EQ(ReadExecuteInfo("IsFirstRun"), "false");
    EXPECT_FALSE(IsFirstLoadTest());
    EXPECT_EQ(ReadExecuteInfo("Mic"), "user-mic");
    // WriteExecuteName's value in the user file now hides the shipped ExecuteName.
    EXPECT_EQ(ReadExecuteInfo("ExecuteName"), "common_settings_test");
    EXPECT_EQ(ReadRecordPath(), docs() + "/lessons/term1");
    // The user's recorder file has no StartupHook, so the shipped value still shows through.
    EXPECT_EQ(ReadRecordOutput("StartupHook"), "Record");
    // A value the user stored empty is the user's value.
    EXPECT_TRUE(WriteRecordOutput("StartupHook", ""));
    // Being present in the user file decides, not being non-empty: an empty stored value still
    // hides the shipped one.
    EXPECT_EQ(ReadRecordOutput("StartupHook"), "");

    // Without any home there is no user file: the shipped values are read, writes fail.
    ScopedEnv noHome("HOME", std::nullopt);
    // With neither HOME nor XDG_CONFIG_HOME there is no user file. Reads fall back to the shipped
    // values, and writes have nowhere to go.
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(ReadExecuteInfo("Mic"), "shipped-mic");
    EXPECT_EQ(ReadExecuteInfo("IsFirstRun"), "");
    EXPECT_FALSE(WriteExecuteInfo("IsFirstRun", "false"));
    EXPECT_FALSE(WriteRecordOutput("Path", "/srv/x"));
    // The version file is a user path while the folder is not writable, so it has no path at all
    // here.
    EXPECT_EQ(VersionFilePath(), "");
}

// Whether the program folder counts as writable is asked of the system, for the user who runs
// the program: root may write anywhere, an ordinary user not into a folder of root's.
TEST_F(SettingsTest, ProgramFolderIsWritableOnlyForWhoMayWriteIntoIt) {
    // -1 drops any forced value, so the real permission check runs.
    files::SetProgramFolderWritableForTesting(-1);
    // The temporary program folder belongs to the user running the test, so it is writable.
    EXPECT_TRUE(files::ProgramFolderWritable()) << "a folder of our own";
    // A folder that does not exist counts as not writable.
    SetProgramFolderForTesting(tmp / "missing");
    EXPECT_FALSE(files::ProgramFolderWritable()) << "a folder that does not exist";

    // An ordinary user (nobody) and a folder of root's, as an installed program has it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    // The test runs as root from here on.
    const std::string installed = tmp / "opt";
    CreateFullFolder(installed);
    // mkdtemp makes its folder accessible to the owner only, so both levels are opened to 0755.
    // The ordinary user can then reach the folder but still cannot write into it.
    ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    SetProgramFolderForTesting(installed);
    // The identity change happens in a forked child, so the parent keeps root and runs the fixture
    // cleanup as usual.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because once the user id is dropped the process may no
        // longer change its group. _exit skips the test framework and all destructors, so the
        // child never removes the shared temporary tree.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(files::ProgramFolderWritable() ? 1 : 0);
    }
    // The child must end normally with code 0, meaning the folder counted as not writable.
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted as writable; 3: no ordinary user";
}

}  // namespace
