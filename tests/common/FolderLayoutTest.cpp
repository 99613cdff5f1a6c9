// The one Documents folder: every program names the folders under Documents/Pelta/ with the same
// spelling, so that what one program writes is where the others look. Each row is one folder
// with every place that names it, in the client, the recorder, DirChooser and the updater.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "client/shell/ClientApp.h"
#include "client/shell/DownloadDialog.h"
#include "client/shell/LocalRecord.h"
#include "common/FileLocations.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "recdir/RecordFolder.h"
#include "recorder/control/RecorderConfig.h"
#include "updater/core/UpdaterSettings.h"

using namespace testsupport;

namespace {

// Removes trailing slashes but keeps a lone "/". For example, "/a/b//" becomes "/a/b", so a folder
// returned with a trailing slash still compares equal.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Drops the last path component: "/a/b/c.log" gives "/a/b". With no '/', rfind returns npos and
// substr returns the whole string.
std::string Parent(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The lambda runs only inside the loop, so each probe reads the environment and files the fixture
// has already set up.
struct Use {
    const char* where;
    std::function<std::string()> folder;  // the folder this place names
};

struct Row {
    // The text is compared both with PeltaFolderName and, after docs() + "/", with every use's
    // path.
    const char* folder;  // below the Documents folder, spelled as every program must spell it
    files::PeltaFolder which;
    // A row may have no uses; then only PeltaFolderName and PeltaFolderPath are checked.
    std::vector<Use> uses;
};

class FolderLayoutTest : public ::testing::Test {
protected:
    FolderLayoutTest() {
        // Makes the program folder and points program-folder lookups at it. It then copies the
        // recorder.ini from the source tree, so the record probes resolve the shipped default.
        std::system(("mkdir -p '" + program() + "'").c_str());
        SetProgramFolderForTesting(program());
        // The recorder.ini the package ships.
        WriteFile(program() + "/recorder.ini",
                  ReadFile(std::string(PELTA_SOURCE_DIR) + "/client/resources/recorder.ini"));
    }
    ~FolderLayoutTest() override {
        // Clears the program-folder override and the log state that LogInit in a probe sets up, so
        // neither leaks into other tests.
        SetProgramFolderForTesting("");
        LogResetForTesting();
    }

    std::string program() const { return tmp / "program"; }
    std::string docs() const { return tmp / "Documents"; }

    // Members are built in declaration order, so tmp exists before the ScopedEnv members that use
    // its path are built.
    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path()};
    // docs() returns this same folder, so each expected path is this variable's value plus the
    // row's folder.
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", tmp / "Documents"};
    ScopedEnv configHome{"XDG_CONFIG_HOME", tmp / "config"};
};

TEST_F(FolderLayoutTest, EveryProgramNamesTheSameFolders) {
    const std::vector<Row> rows = {
        {"Pelta", files::PeltaFolder::Top, {}},
        {"Pelta/Log",
         files::PeltaFolder::Log,
         {{"the log of every program",
           [] {
               // The log file sits below a day folder and a program folder under Pelta/Log. Three
               // Parent calls strip the file, the program folder and the day folder.
               LogInit("LayoutProbe");
               // .../Pelta/Log/<day>/LayoutProbe/LayoutProbe_P<pid>__<time>.log
               return Parent(Parent(Parent(LogCurrentFilePath())));
           }}}},
        {"Pelta/Log/Agora", files::PeltaFolder::AgoraLog, {}},
        {"Pelta/txlog",
         files::PeltaFolder::TxLog,
         {{"saved login", [] { return Parent(SavedLoginPath()); }}}},
        {"Pelta/record",
         files::PeltaFolder::Record,
         {{"client: GetRecordPath with the shipped recorder.ini", [] { return ReadRecordPath(); }},
          {"client: local recording with the shipped recorder.ini",
           [] { return LocalRecordFolder(); }},
          {"client: local recording without a folder chosen",
           [] {
               // Probes with the not-set marker and then writes "$HOME/Pelta/record" back. That
               // way the recorder and DirChooser probes later in this row resolve to Pelta/record
               // again.
               WriteRecordOutput(settings::kPath, settings::kPathNotSet);
               const std::string folder = LocalRecordFolder();
               WriteRecordOutput(settings::kPath, "$HOME/Pelta/record");
               return folder;
           }},
          {"recorder: output folder", [] { return calyx::ReadRecorderSettings().outputFolder; }},
          {"DirChooser: the folder it opens at",
           [] { return recdir::BrowseStart(recdir::OpeningFolder()); }}}},
        {"Pelta/update",
         files::PeltaFolder::Update,
         {{"updater: installers", [] { return updater::UpdateFolderPath(); }}}},
        {"Pelta/conf",
         files::PeltaFolder::Conf,
         {{"client: per-user configuration", [] { return Parent(UserConfigPath()); }}}},
        {"Pelta/download",
         files::PeltaFolder::Download,
         {{"client: documents", [] { return DefaultDownloadFolder(); }}}},
        {"Pelta/cookie",
         files::PeltaFolder::Cookie,
         {{"client: cookies", [] { return ClientApp::CookieFolder(); }}}},
    };
    // For each row, the enum's name must equal the literal and its path must equal docs() + "/" +
    // folder. Every use must agree once trailing slashes are stripped.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string expected = docs() + "/" + row.folder;
        EXPECT_EQ(files::PeltaFolderName(row.which), std::string(row.folder));
        EXPECT_EQ(files::PeltaFolderPath(row.which), expected);
        for (const Use& use : row.uses)
            EXPECT_EQ(WithoutTrailingSlash(use.folder()), expected) << use.where;
    }

    // Without a Documents folder no program names any of them (nothing at the root "/Pelta").
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noDocuments("XDG_DOCUMENTS_DIR", std::nullopt);
    for (const Row& row : rows) EXPECT_EQ(files::PeltaFolderPath(row.which), "") << row.folder;
    EXPECT_EQ(ClientApp::CookieFolder(), "");
    EXPECT_EQ(updater::UpdateFolderPath(), "");
    EXPECT_EQ(DefaultDownloadFolder(), "");
}

// "$HOME\a\b", stored the Windows way, is two folder levels under Documents for the client, the
// recorder and DirChooser alike, and so is "$HOME/a/b".
TEST_F(FolderLayoutTest, HomePathsWrittenTheWindowsWayAreTwoLevelsEverywhere) {
    // Each pair is a stored value and the path below docs() it must resolve to. Backslashes,
    // forward slashes and a mix all give two levels. The last folder differs per case, so each
    // case starts with no such folder on disk.
    const std::pair<std::string, std::string> cases[] = {
        {"$HOME\\lessons\\term1", "lessons/term1"},
        {"$HOME/lessons/term2", "lessons/term2"},
        {"$HOME/lessons\\term3", "lessons/term3"},
    };
    for (const auto& [stored, relative] : cases) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(WriteRecordOutput(settings::kPath, stored));
        const std::string expected = docs() + "/" + relative;
        // The folder is absent here, so IsDir turning true at the end shows that one of the calls
        // in between created it. OpeningFolder hands back the stored text unchanged, and
        // BrowseStart resolves it to the real path.
        EXPECT_FALSE(IsDir(expected));
        EXPECT_EQ(ReadRecordPath(), expected) << "client: GetRecordPath";
        EXPECT_EQ(WithoutTrailingSlash(LocalRecordFolder()), expected) << "client: local recording";
        EXPECT_EQ(calyx::ReadRecorderSettings().outputFolder, expected) << "recorder";
        EXPECT_EQ(recdir::OpeningFolder(), stored) << "DirChooser shows it as stored";
        EXPECT_EQ(recdir::BrowseStart(stored), expected) << "DirChooser";
        EXPECT_TRUE(IsDir(expected)) << "DirChooser makes the folder it opens at";
    }
}

}  // namespace
