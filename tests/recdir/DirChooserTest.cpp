// DirChooser run from a test program folder under the test display. Its buttons are pressed
// the way a desktop dialog receives them: WM_COMMAND with the control id, sent to its window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../updater/ProgramRun.h"
#include "common/Ini.h"
#include "platform/gui/X11.h"

using namespace std::chrono_literals;
using testrun::ProgramFolder;
namespace fs = std::filesystem;

namespace {

// These are the control ids the dialog acts on in WM_COMMAND. Browse opens the folder browser,
// cancel ends the dialog without writing, and confirm saves Path and then ends it.
constexpr int kBrowse = 1002;
constexpr int kCancel = 1054;
constexpr int kConfirm = 1055;
// WaitForWindow finds the dialog by this title, and the failed-write test expects it as the
// caption of the message box line.
constexpr char kTitle[] = "录制参数";

class DirChooserTest : public ::testing::Test {
protected:
    void SetUp() override { m_Folder.AddProgram(DIRCHOOSER_PROGRAM, "DirChooser"); }

    fs::path Ini() const { return m_Folder.Program() / "recorder.ini"; }
    std::string Documents() const { return m_Folder.Documents().string(); }
    // A missing file or key reads as the empty default.
    std::string StoredPath() const { return IniRead(Ini().string(), "Output", "Path", "", 260); }

    // Starts the dialog, presses `buttons` in order and waits for the program to end.
    void Run(const std::vector<int>& buttons, const std::map<std::string, std::string>& env = {}) {
        // The output is cleared before each start, so later searches of Output() see only this
        // run.
        m_Folder.ClearOutput();
        const pid_t pid = m_Folder.Start("DirChooser", env);
        const platform::WindowHandle dialog = testrun::WaitForWindow(pid, kTitle, 20s);
        // A zero handle means the dialog never appeared. kill with signal 0 only probes whether
        // the process still lives, and the message reports that along with the program's output.
        ASSERT_NE(dialog, 0u) << "still running: " << (kill(pid, 0) == 0) << "\n"
                              << m_Folder.Output();
        // The presses are posted, so they queue in order. A failed ASSERT here returns only from
        // Run, and the calling test goes on with its next step.
        for (int id : buttons)
            ASSERT_TRUE(platform::x11::PostRemote(dialog, platform::WM_COMMAND, id, 0));
        int status = -1;
        // The status stays -1 unless the wait succeeds, and only a normal exit with code 0 passes.
        ASSERT_TRUE(m_Folder.WaitExit(pid, 15s, &status)) << m_Folder.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Writes recorder.ini and returns its bytes.
    std::string WriteIni(const std::string& path) {
        // Path sits among a comment and two other keys so that tests can check those survive. For
        // "/srv/recordings" the file has five non-empty lines, the count the browser test expects.
        const std::string text =
            "; recording\n[Output]\nStartupHook=None\nPath=" + path + "\nStopHook=Quit\n";
        ProgramFolder::WriteFile(Ini(), text);
        return text;
    }

    ProgramFolder m_Folder;
};

// A trailing CR is stripped and blank lines are dropped, so "[Output]\r\n\r\nPath=x\n" gives
// {"[Output]", "Path=x"}.
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(DirChooserTest, MissingSettingsShowDocumentsAndConfirmWritesTheSingleKey) {
    // The folder must not exist beforehand, so the directory check after confirm shows the program
    // made it.
    ASSERT_FALSE(fs::exists(m_Folder.Documents()));
    Run({kConfirm});
    EXPECT_TRUE(fs::is_directory(m_Folder.Documents())) << "the shown folder is created";
    // Exactly two lines: confirm adds the section and Path and nothing else.
    EXPECT_EQ(NonEmptyLines(ProgramFolder::ReadFile(Ini())),
              (std::vector<std::string>{"[Output]", "Path=" + Documents()}));
}

TEST_F(DirChooserTest, CancelAndCloseWriteNothing) {
    Run({kCancel});
    EXPECT_FALSE(fs::exists(Ini()));

    // With an existing file, cancel must leave it byte for byte as it was.
    const std::string before = WriteIni("/srv/recordings");
    Run({kCancel});
    EXPECT_EQ(ProgramFolder::ReadFile(Ini()), before);

    m_Folder.ClearOutput();
    const pid_t pid = m_Folder.Start("DirChooser");
    const platform::WindowHandle dialog = testrun::WaitForWindow(pid, kTitle, 20s);
    ASSERT_NE(dialog, 0u) << "still running: " << (kill(pid, 0) == 0) << "\n" << m_Folder.Output();
    // The third case closes the window itself rather than pressing a button. Only the exit is
    // awaited here, not its status.
    ASSERT_TRUE(platform::x11::PostRemote(dialog, platform::WM_CLOSE, 0, 0));
    ASSERT_TRUE(m_Folder.WaitExit(pid, 15s));
    EXPECT_EQ(ProgramFolder::ReadFile(Ini()), before);
}

TEST_F(DirChooserTest, BrowserStartsAtTheShownFolderAndItsCancelResetsToDocuments) {
    const fs::path elsewhere = m_Folder.Root() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string before = WriteIni(elsewhere.string());

    // Cancelled browser, then cancelled dialog: the file stays as it was.
    Run({kBrowse, kCancel});
    // The program logs where the browser started and that it was cancelled, which shows the
    // browser opened at the folder stored in the file.
    EXPECT_NE(m_Folder.Output().find("BrowseForFolder[" + elsewhere.string() + "]: (cancelled)"),
              std::string::npos)
        << m_Folder.Output();
    EXPECT_EQ(ProgramFolder::ReadFile(Ini()), before);

    // Cancelled browser, then confirm: the box held the Documents folder.
    Run({kBrowse, kConfirm});
    // The cancelled browse put Documents in the box, so confirm stores Documents in place of
    // "elsewhere" while the other keys remain.
    EXPECT_EQ(StoredPath(), Documents());
    EXPECT_EQ(NonEmptyLines(ProgramFolder::ReadFile(Ini())).size(), 5u) << "other keys kept";
}

TEST_F(DirChooserTest, ChosenFolderIsWrittenUnlessItIsTooLongToReadBack) {
    const fs::path picked = m_Folder.Root() / "picked folder 录像";
    fs::create_directories(picked);
    // PELTA_FOLDER_ANSWER gives the browser its answer. Here it is a path with a space and
    // non-ASCII characters.
    Run({kBrowse, kConfirm}, {{"PELTA_FOLDER_ANSWER", picked.string()}});
    EXPECT_EQ(StoredPath(), picked.string());

    // The recorder and the client read at most 259 bytes of "Path".
    const std::string tooLong = "/tmp/" + std::string(300, 'x');
    Run({kBrowse, kConfirm}, {{"PELTA_FOLDER_ANSWER", tooLong}});
    EXPECT_EQ(StoredPath(), Documents());
}

TEST_F(DirChooserTest, HomeValuesAreShownAndWrittenBackUnchanged) {
    // Each value must come back unchanged, so confirm never rewrites "$HOME" into the path it
    // stands for.
    for (const std::string value : {"$HOME\\rec", "$HOME/rec 2", "$HOME\\lessons\\term1"}) {
        SCOPED_TRACE(value);
        const std::string before = WriteIni(value);
        Run({kConfirm});
        EXPECT_EQ(ProgramFolder::ReadFile(Ini()), before);
        EXPECT_EQ(StoredPath(), value);
    }
    // The folder created is the one the value stands for, never one named "$HOME\...".
    EXPECT_TRUE(fs::is_directory(m_Folder.Documents() / "rec"));
    EXPECT_TRUE(fs::is_directory(m_Folder.Documents() / "rec 2"));
    // Stored the Windows way: two levels, never one folder named "lessons\term1".
    EXPECT_TRUE(fs::is_directory(m_Folder.Documents() / "lessons" / "term1"));
    EXPECT_FALSE(fs::exists(m_Folder.Documents() / "lessons\\term1"));
    // No entry in the program folder may carry "$HOME" in its name, which rules out a folder made
    // from the literal text.
    for (const auto& entry : fs::directory_iterator(m_Folder.Program()))
        EXPECT_EQ(entry.path().filename().string().find("$HOME"), std::string::npos);

    // The browser starts at the folder the value stands for.
    WriteIni("$HOME\\rec");
    Run({kBrowse, kCancel});
    // The browser's start folder is expanded: $HOME becomes Documents and backslashes become
    // slashes.
    EXPECT_NE(m_Folder.Output().find("BrowseForFolder[" + Documents() + "/rec]"), std::string::npos)
        << m_Folder.Output();
    WriteIni("$HOME\\lessons\\term1");
    Run({kBrowse, kCancel});
    EXPECT_NE(m_Folder.Output().find("BrowseForFolder[" + Documents() + "/lessons/term1]"),
              std::string::npos)
        << m_Folder.Output();
}

TEST_F(DirChooserTest, FailedWriteIsReportedAndTheDialogStays) {
    // A directory at the ini path makes the write fail.
    fs::create_directories(Ini());  // recorder.ini cannot be written
    m_Folder.ClearOutput();
    const pid_t pid = m_Folder.Start("DirChooser");
    const platform::WindowHandle dialog = testrun::WaitForWindow(pid, kTitle, 20s);
    ASSERT_NE(dialog, 0u) << "still running: " << (kill(pid, 0) == 0) << "\n" << m_Folder.Output();
    ASSERT_TRUE(platform::x11::PostRemote(dialog, platform::WM_COMMAND, kConfirm, 0));
    ASSERT_TRUE(m_Folder.WaitForOutput("保存路径失败！", 10s)) << m_Folder.Output();
    // The pause gives a wrongly exiting dialog time to end. WNOHANG then returns 0 only while the
    // child is still running.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the dialog is still open";
    // Each box is logged as title, tab, text. This expects exactly one.
    EXPECT_EQ(ProgramFolder::ReadFile(m_Folder.Root() / "messageboxes.txt"),
              std::string(kTitle) + "\t保存路径失败！\n");
    ASSERT_TRUE(platform::x11::PostRemote(dialog, platform::WM_COMMAND, kCancel, 0));
    ASSERT_TRUE(m_Folder.WaitExit(pid, 15s));
    // The later cancel leaves the directory in place.
    EXPECT_TRUE(fs::is_directory(Ini()));
}
