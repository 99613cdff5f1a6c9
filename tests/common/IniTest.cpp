// The private-profile INI engine: read rules, truncation, writes that keep every other byte,
// atomic replacement, refused line breaks, unusable folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/Ini.h"

using namespace testsupport;

namespace {

// CRLF line ends, a byte-order mark, comments, blanks, quotes, lines without "=", keys before
// any section, a duplicate section and duplicate keys.
const std::string kMessy =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "; a comment line\r\n"
    "[ExecuteInfo]\r\n"
    "ExecuteName=PeltaClient\r\n"
    "  Speaker  =  \tUSB Speaker (2- Device)  \r\n"
    "no equals sign here\r\n"
    "Mic=first\r\n"
    "mic=second\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    ";Camera=commented\r\n"
    "\r\n"
    "[Other]\r\n"
    "Mic=other section\r\n"
    "[executeinfo]\r\n"
    "Camera=in the duplicate section\r\n"
    "Mic=third\r\n";

class IniTest : public ::testing::Test {
protected:
    std::string file() const { return tmp / "config.ini"; }
    TempDir tmp;
};

TEST_F(IniTest, ReadsFollowThePrivateProfileRules) {
    WriteFile(file(), kMessy);
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    };
    const Case cases[] = {
        {"ExecuteInfo", "ExecuteName", "", "PeltaClient"},
        {"EXECUTEINFO", "executename", "", "PeltaClient"},          // names ignore case
        {"ExecuteInfo", "Speaker", "", "USB Speaker (2- Device)"},  // blanks around trimmed
        {"ExecuteInfo", "Mic", "", "first"},                        // first duplicate key wins
        {"ExecuteInfo", "Camera", "none", "none"},  // only in the later duplicate section
        {"Other", "Mic", "", "other section"},
        {"ExecuteInfo", "Quoted", "", "  spaced  "},  // a matching pair of quotes is dropped
        {"ExecuteInfo", "Single", "", "x"},
        {"ExecuteInfo", "Half", "", "\"open"},
        {"ExecuteInfo", "Empty", "fallback", ""},  // present but empty is not missing
        {"ExecuteInfo", "no equals sign here", "d", "d"},
        {"ExecuteInfo", ";Camera", "d", "d"},
        {"ExecuteInfo", "orphan", "d", "d"},
        {"Missing", "Mic", "default  ", "default"},  // trailing blanks of the default go
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniRead(file(), c.section, c.key, c.fallback, 1024), c.expected)
            << "[" << c.section << "] " << c.key;
}

TEST_F(IniTest, ValuesAndDefaultsAreCutToTheAreaLikeThePlatformCall) {
    WriteFile(file(), "[S]\nK=0123456789\n");
    struct Case {
        size_t area;
        const char* value;
        const char* fallback;
    };
    const Case cases[] = {{1024, "0123456789", "abcdef"},
                          {11, "0123456789", "abcdef"},
                          {10, "012345678", "abcdef"},
                          {4, "012", "abc"},
                          {1, "", ""},
                          {0, "", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(IniRead(file(), "S", "K", "unused", c.area), c.value) << c.area;
        EXPECT_EQ(IniRead(file(), "S", "Missing", "abcdef", c.area), c.fallback) << c.area;
    }
}

TEST_F(IniTest, EveryReadGoesToTheFile) {
    EXPECT_EQ(IniRead(file(), "S", "K", "missing file", 64), "missing file");
    WriteFile(file(), "[S]\nK=one\n");
    EXPECT_EQ(IniRead(file(), "S", "K", "", 64), "one");
    WriteFile(file(), "[S]\nK=two\n");
    EXPECT_EQ(IniRead(file(), "S", "K", "", 64), "two");
}

TEST_F(IniTest, WritesChangeOneLineAndKeepEveryOtherByte) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        {"replace keeps CRLF, BOM, comments and the key's spelling", kMessy, "executeinfo",
         "SPEAKER", "Headset",
         std::string(kMessy).replace(
             kMessy.find("  Speaker  =  \tUSB Speaker (2- Device)  "),
             std::string("  Speaker  =  \tUSB Speaker (2- Device)  ").size(), "Speaker=Headset")},
        {"first duplicate key of the first section", kMessy, "ExecuteInfo", "mic", "new",
         std::string(kMessy).replace(kMessy.find("Mic=first"), 9, "Mic=new")},
        {"new key after the section's last line, CRLF like the file", kMessy, "Other", "Camera",
         "cam",
         std::string(kMessy).replace(kMessy.find("Mic=other section\r\n") + 19, 0,
                                     "Camera=cam\r\n")},
        {"new key goes before the blank lines that end a section", "[A]\nx=1\n\n\n[B]\ny=2\n", "A",
         "z", "3", "[A]\nx=1\nz=3\n\n\n[B]\ny=2\n"},
        {"new section at the end, after a last line without line end", "[A]\nx=1", "B", "y", "2",
         "[A]\nx=1\n[B]\ny=2\n"},
        {"missing file is created", "", "ExecuteInfo", "IsFirstRun", "false",
         "[ExecuteInfo]\nIsFirstRun=false\n"},
        {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
    };
    for (const Case& c : cases) {
        if (c.before.empty())
            ::unlink(file().c_str());
        else
            WriteFile(file(), c.before);
        ASSERT_TRUE(IniWrite(file(), c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadFile(file()), c.after) << c.name;
        EXPECT_EQ(IniRead(file(), c.section, c.key, "?", 1024), c.value) << c.name;
    }
}

// Hand-edited files may end their lines in CR only or in CR CR LF; they read like LF files,
// and a write changes the key in place and adds lines with the file's own line end.
TEST_F(IniTest, EveryLineEndOfThePlatformReaderIsAcceptedAndKept) {
    struct Case {
        const char* name;
        std::string before;
        std::string afterWrite;  // after k=new and n=add
    };
    const Case cases[] = {
        {"LF", "[S]\nk=v\nj=w\n", "[S]\nk=new\nj=w\nn=add\n"},
        {"CR LF", "[S]\r\nk=v\r\nj=w\r\n", "[S]\r\nk=new\r\nj=w\r\nn=add\r\n"},
        {"CR only", "[S]\rk=v\rj=w\r", "[S]\rk=new\rj=w\rn=add\r"},
        {"CR CR LF", "[S]\r\r\nk=v\r\r\nj=w\r\r\n", "[S]\r\r\nk=new\r\r\nj=w\r\r\nn=add\r\r\n"},
        {"CR only without a last line end", "[S]\rk=v\rj=w", "[S]\rk=new\rj=w\rn=add\r"},
        {"mixed line ends", "[S]\r\nk=v \r\r\nj=w\r", "[S]\r\nk=new\r\r\nj=w\rn=add\r\n"},
    };
    for (const Case& c : cases) {
        WriteFile(file(), c.before);
        EXPECT_EQ(IniRead(file(), "S", "k", "?", 64), "v") << c.name;
        EXPECT_EQ(IniRead(file(), "S", "j", "?", 64), "w") << c.name;
        ASSERT_TRUE(IniWrite(file(), "S", "k", "new")) << c.name;
        ASSERT_TRUE(IniWrite(file(), "S", "n", "add")) << c.name;
        EXPECT_EQ(ReadFile(file()), c.afterWrite) << c.name;
        EXPECT_EQ(IniRead(file(), "S", "k", "?", 64), "new") << c.name;
        EXPECT_EQ(IniRead(file(), "S", "n", "?", 64), "add") << c.name;
    }
}

// Whatever is written reads back unchanged, also values with blanks at the ends or a pair of
// quotes around them (a saved password is one); values that need it get one more pair of double
// quotes in the file, which reading takes off. Older files read as before.
TEST_F(IniTest, ValuesReadBackExactlyAsWritten) {
    struct Case {
        std::string value;
        std::string line;  // as it stands in the file
    };
    const Case cases[] = {
        {"plain", "Passwd=plain"},           {"\"quoted\"", "Passwd=\"\"quoted\"\""},
        {"'single'", "Passwd=\"'single'\""}, {"  spaces  ", "Passwd=\"  spaces  \""},
        {"\tlead", "Passwd=\"\tlead\""},     {"trail ", "Passwd=\"trail \""},
        {"\"\"", "Passwd=\"\"\"\""},         {"\"", "Passwd=\""},
        {"\"open", "Passwd=\"open"},         {"in \"the\" middle", "Passwd=in \"the\" middle"},
        {"'mixed\"", "Passwd='mixed\""},     {"", "Passwd="},
    };
    for (const Case& c : cases) {
        ::unlink(file().c_str());
        ASSERT_TRUE(IniWrite(file(), "Login", "Passwd", c.value)) << c.value;
        EXPECT_EQ(ReadFile(file()), "[Login]\n" + c.line + "\n") << c.value;
        EXPECT_EQ(IniRead(file(), "Login", "Passwd", "?", 512), c.value) << c.value;
        // A second write over the first finds the same line.
        ASSERT_TRUE(IniWrite(file(), "Login", "Passwd", c.value)) << c.value;
        EXPECT_EQ(ReadFile(file()), "[Login]\n" + c.line + "\n") << c.value;
    }
    // What older writes left keeps its meaning.
    WriteFile(file(), "[Login]\nUser=\"teacher_a\"\nPasswd=  p  \n");
    EXPECT_EQ(IniRead(file(), "Login", "User", "?", 512), "teacher_a");
    EXPECT_EQ(IniRead(file(), "Login", "Passwd", "?", 512), "p");
}

TEST_F(IniTest, LineBreaksAndZeroBytesAreRefusedAndTheFileStaysAsItWas) {
    const std::string before = "[ExecuteInfo]\nIsFirstRun=true\n";
    WriteFile(file(), before);
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"ExecuteInfo", "Speaker", "x\nIsFirstRun=false"},
        {"ExecuteInfo", "Speaker", "x\r[Other]"},
        {"ExecuteInfo", "Speaker", std::string("x\0y", 3)},
        {"ExecuteInfo", "Speaker\nIsFirstRun", "false"},
        {"ExecuteInfo]\n[Evil", "k", "v"},
        {"ExecuteInfo", "a=b", "v"},
        {"", "k", "v"},
        {"ExecuteInfo", "", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(IniWrite(file(), c.section, c.key, c.value)) << c.key << " / " << c.value;
        EXPECT_EQ(ReadFile(file()), before);
    }
    EXPECT_EQ(IniRead(file(), "ExecuteInfo", "IsFirstRun", "", 64), "true");
}

TEST_F(IniTest, WritesReplaceTheFileAtomicallyAndKeepItsModeAndLinks) {
    WriteFile(file(), "[S]\nK=old\n");
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    // A second name for the old file: an in-place rewrite would change what it shows.
    ASSERT_EQ(::link(file().c_str(), (tmp / "old-copy").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);

    ASSERT_TRUE(IniWrite(file(), "S", "K", "new"));
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(tmp / "old-copy"), "[S]\nK=old\n");
    EXPECT_EQ(ReadFile(file()), "[S]\nK=new\n");
    // No temporary file is left beside it.
    EXPECT_EQ(ListFilesRecursive(tmp.path()), (std::vector<std::string>{"config.ini", "old-copy"}));

    // A settings file that is a symbolic link keeps being one.
    ASSERT_EQ(::symlink("config.ini", (tmp / "link.ini").c_str()), 0);
    ASSERT_TRUE(IniWrite(tmp / "link.ini", "S", "K", "through the link"));
    struct stat link {};
    ASSERT_EQ(::lstat((tmp / "link.ini").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(IniRead(file(), "S", "K", "", 64), "through the link");
}

TEST_F(IniTest, MissingOrUnwritableFoldersFailWritesAndReadDefaults) {
    const std::string inMissing = tmp / "no/such/folder/config.ini";
    EXPECT_FALSE(IniWrite(inMissing, "S", "K", "v"));
    EXPECT_FALSE(Exists(tmp / "no"));
    EXPECT_EQ(IniRead(inMissing, "S", "K", "default", 64), "default");

    WriteFile(tmp / "plain-file", "x");
    EXPECT_FALSE(IniWrite(tmp / "plain-file/config.ini", "S", "K", "v"));

    // /proc refuses new files even to root.
    EXPECT_FALSE(IniWrite("/proc/pelta-config.ini", "S", "K", "v"));

    if (::geteuid() != 0) {
        const std::string readOnly = tmp / "ro";
        ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
        WriteFile(readOnly + "/config.ini", "[S]\nK=v\n");
        ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
        EXPECT_FALSE(IniWrite(readOnly + "/config.ini", "S", "K", "w"));
        EXPECT_EQ(IniRead(readOnly + "/config.ini", "S", "K", "", 64), "v");
        ::chmod(readOnly.c_str(), 0755);
    }
}

}  // namespace
