// System utilities: conversions, percent-decoding, time stamps, folders, program identity and
// version, single instance, text forms, adapter address, reachability probe.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>

#include "TestSupport.h"
#include "common/Utils.h"

using namespace testsupport;

namespace {

// ---- Conversions -------------------------------------------------------------------------------

class CharsetOverride {
public:
    // Overrides the charset for one scope and resets it with an empty name at the end.
    explicit CharsetOverride(const std::string& charset) { SetAnsiCharsetForTesting(charset); }
    ~CharsetOverride() { SetAnsiCharsetForTesting(""); }
};

// Under UTF-8 both directions return valid input unchanged. Any invalid sequence makes the whole
// result empty rather than dropping just the bad bytes.
TEST(TextConversion, Utf8LocaleIsAValidatedIdentity) {
    CharsetOverride utf8("UTF-8");
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain ascii", true},
        {"\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9", true},
        {"\xF0\x9F\x98\x80 emoji", true},
        {"bad \xFF byte", false},
        {"overlong \xC0\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"cut \xE4\xBD", false},
        {"beyond \xF4\x90\x80\x80", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiToUtf8(c.text), c.valid ? c.text : "") << c.text;
        EXPECT_EQ(Utf8ToAnsi(c.text), c.valid ? c.text : "") << c.text;
    }
    // AnsiToWide yields UTF-16, so the four-byte character becomes a surrogate pair. Invalid input
    // again gives an empty string.
    EXPECT_EQ(AnsiToWide("a\xE4\xBD\xA0\xF0\x9F\x98\x80"), u"a\u4F60\U0001F600");
    EXPECT_EQ(AnsiToWide("bad \xFF"), u"");
}

// Other charsets are converted through iconv. A character the charset cannot hold, or malformed
// input, empties the whole result.
TEST(TextConversion, OtherCharsetsGoThroughIconvAndFailOnWhatTheyCannotEncode) {
    {
        CharsetOverride latin1("ISO-8859-1");
        EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf\xE9");
        EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
        EXPECT_EQ(AnsiToWide("caf\xE9"), u"caf\u00E9");
        EXPECT_EQ(Utf8ToAnsi("\xE4\xBD\xA0"), "");  // no Chinese in Latin-1
        EXPECT_EQ(Utf8ToAnsi("bad \xFF"), "");
    }
    {
        CharsetOverride gbk("GBK");
        EXPECT_EQ(Utf8ToAnsi("\xE4\xBD\xA0\xE5\xA5\xBD"), "\xC4\xE3\xBA\xC3");
        EXPECT_EQ(AnsiToUtf8("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");
        // A lone lead byte of a two-byte character is incomplete and gives an empty result.
        EXPECT_EQ(AnsiToUtf8("\xC4"), "");  // half a character
    }
}

// Unlike Utf8ToAnsi, CommandUtf8ToAnsi never gives up. An invalid byte becomes the Unicode
// replacement character U+FFFD under UTF-8, and an unencodable character becomes '?' under
// Latin-1.
TEST(TextConversion, CommandPathNeverFailsAndStopsAtTheFirstZero) {
    {
        CharsetOverride utf8("UTF-8");
        EXPECT_EQ(CommandUtf8ToAnsi("Open?\xE4\xBD\xA0"), "Open?\xE4\xBD\xA0");
        EXPECT_EQ(CommandUtf8ToAnsi("a\xFF"
                                    "b"),
                  "a\xEF\xBF\xBD"
                  "b");
        // The explicit length of 5 keeps the zero byte inside the string, and conversion stops
        // there.
        EXPECT_EQ(CommandUtf8ToAnsi(std::string("ab\0cd", 5)), "ab");
    }
    {
        CharsetOverride latin1("ISO-8859-1");
        EXPECT_EQ(CommandUtf8ToAnsi("caf\xC3\xA9 \xE4\xBD\xA0!"), "caf\xE9 ?!");
    }
}

// ---- Percent-decoding ------------------------------------------------------------------------

TEST(UrlDecode, DecodesEscapesAndKeepsIncompleteOnesLiterally) {
    // Only % followed by two hex digits, in either case, is decoded. '+' stays '+', and incomplete
    // or non-hex escapes are copied literally. With "%%41" the first % is literal and "%41"
    // becomes 'A'.
    const std::pair<std::string, std::string> cases[] = {
        {"%E4%BD%A0", "\xE4\xBD\xA0"},
        {"%e4%Bd%a0", "\xE4\xBD\xA0"},
        {"a+b", "a+b"},
        {"Open%3Fx%3D1", "Open?x=1"},
        {"100%", "100%"},
        {"100%4", "100%4"},
        {"%", "%"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"", ""},
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(UrlDecode(text), decoded) << text;
        // The buffer form must agree with the string form. 64 bytes holds every case here.
        char area[64];
        ASSERT_TRUE(UrlDecode(text.c_str(), area, sizeof area)) << text;
        EXPECT_EQ(std::string(area), decoded) << text;
    }
}

// The buffer form needs the decoded length plus a terminator: "abAcd" is 5 bytes plus 1, so areas
// 0 to 5 fail and areas 6 to 8 succeed. The '#' fill shows that nothing past the area is written.
// On failure with a non-zero area, the output is an empty string.
TEST(UrlDecode, NeverWritesPastItsAreaAndRefusesWhatDoesNotFit) {
    char buffer[16];
    const std::string text = "ab%41cd";  // decodes to 5 bytes + terminator
    for (size_t area = 0; area <= 8; ++area) {
        std::memset(buffer, '#', sizeof buffer);
        const bool ok = UrlDecode(text.c_str(), buffer, area);
        EXPECT_EQ(ok, area >= 6) << area;
        if (ok) {
            EXPECT_STREQ(buffer, "abAcd");
        } else if (area > 0) {
            EXPECT_EQ(buffer[0], '\0') << area;
        }
        for (size_t i = area; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written with area " << area;
    }
}

TEST(UrlDecode, PercentAtTheVeryEndDoesNotReadPastTheText) {
    // The text ends on the last byte of a readable page; the next page is not readable.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* map = ::mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(::mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
    for (const char* tail : {"x%", "x%4", "%"}) {
        // The length includes the terminator, so the NUL is the last readable byte of the first
        // page.
        const size_t length = std::strlen(tail) + 1;
        char* text = base + page - length;
        std::memcpy(text, tail, length);
        char area[16];
        ASSERT_TRUE(UrlDecode(text, area, sizeof area));
        EXPECT_STREQ(area, tail);
    }
    ::munmap(map, static_cast<size_t>(page) * 2);
}

// ---- Time stamps -----------------------------------------------------------------------------

TEST(TimeStamps, FormatsAndTheMeaningOfT) {
    // UTC makes local-time formatting deterministic, and tzset makes the change take effect. It is
    // called again after TZ is removed at the end.
    ScopedEnv tz("TZ", "UTC");
    ::tzset();
    EXPECT_TRUE(std::regex_match(FormatDay(), std::regex(R"(\d{8})")));
    EXPECT_TRUE(std::regex_match(FormatTimeCompact(), std::regex(R"(\d{6}\.\d{3})")));
    EXPECT_TRUE(std::regex_match(FormatTimeOfDay(), std::regex(R"(\d\d:\d\d:\d\d\.\d{3})")));

    // A fixed moment plus 7 ms checks that milliseconds are zero-padded to three digits.
    const auto moment = std::chrono::system_clock::from_time_t(1709649204) +
                        std::chrono::milliseconds(7);  // 2024-03-05 14:33:24.007 UTC
    EXPECT_EQ(FormatDay(moment), "20240305");
    EXPECT_EQ(FormatTimeCompact(moment), "143324.007");
    EXPECT_EQ(FormatTimeOfDay(moment), "14:33:24.007");
    EXPECT_EQ(FormatDateTimeAt(moment), "2024-03-05 14:33:24");

    // A positive argument counts seconds since the epoch, so 1 is one second past it.
    EXPECT_EQ(FormatDateTime(1709649204), "2024-03-05 14:33:24");
    EXPECT_EQ(FormatDateTime(1), "1970-01-01 00:00:01");
    // 0 is now, a negative value now plus it (checked against a clock read around the call).
    for (int64_t offset : {int64_t{0}, int64_t{-86400}, int64_t{-3600}}) {
        // 0 means now, and a negative value means now plus that value. The clock is read before
        // and after the call, and either result is accepted in case a second boundary falls in
        // between.
        const time_t before = std::time(nullptr) + offset;
        const std::string text = FormatDateTime(offset);
        const time_t after = std::time(nullptr) + offset;
        EXPECT_TRUE(text == FormatDateTimeAt(std::chrono::system_clock::from_time_t(before)) ||
                    text == FormatDateTimeAt(std::chrono::system_clock::from_time_t(after)))
            << offset << ": " << text;
    }
    // Values whose date falls outside the representable calendar give an empty string.
    EXPECT_EQ(FormatDateTime(INT64_MAX), "");  // beyond the calendar: empty, no overflow
    EXPECT_EQ(FormatDateTime(INT64_MIN + 1), "");
    ::unsetenv("TZ");
    ::tzset();
}

// ---- Folders ---------------------------------------------------------------------------------

TEST(Folders, CreateFolderPathPrintsOneLinePerComponent) {
    // CreateFolderPath prints one line per path component: "already exists", "successfully
    // created" or "Failed". An empty path succeeds silently, and a trailing slash adds no
    // component. Because "blocker" is a file, both it and the folder below it fail and the call
    // returns false.
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    WriteFile("blocker", "a file");
    struct Case {
        const char* path;
        bool result;
        const char* printed;
    };
    const Case cases[] = {
        {"", true, ""},
        {"./conf/", true,
         "The directory(.) already exists!\nThe Directory successfully created.\n"},
        {"./conf/", true,
         "The directory(.) already exists!\nThe directory(./conf) already exists!\n"},
        {"./a/b/c", true,
         "The directory(.) already exists!\nThe Directory successfully created.\n"
         "The Directory successfully created.\nThe Directory successfully created.\n"},
        {"./blocker/sub/", false,
         "The directory(.) already exists!\nFailed to create the directory!\n"
         "Failed to create the directory!\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(CreateFolderPath(c.path), c.result) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.path;
    }
    EXPECT_TRUE(IsDir(tmp / "a/b/c"));

    // An absolute path walks from its first folder; the root itself is not visited.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CreateFolderPath(tmp / "abs/x/"));
    const std::string out = testing::internal::GetCapturedStdout();
    // For an absolute path the first line printed is /tmp, since "/" itself is not visited. The
    // output ends with one "created" line each for abs and x.
    EXPECT_EQ(out.rfind("The directory(/tmp) already exists!\n", 0), 0u) << out;
    EXPECT_NE(out.find("The directory(" + tmp.path() + ") already exists!\n"), std::string::npos);
    const std::string created = "The Directory successfully created.\n";
    ASSERT_GE(out.size(), 2 * created.size());
    EXPECT_EQ(out.substr(out.size() - 2 * created.size()), created + created) << out;
}

// CreateFullFolder prints nothing. It returns true when the folder exists afterwards, including
// when it already existed or the path has a trailing slash. A file in the way or an empty path
// gives false.
TEST(Folders, CreateFullFolderIsSilentAndReportsWhetherTheFolderExists) {
    TempDir tmp;
    WriteFile(tmp / "blocker", "a file");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CreateFullFolder(tmp / "cookies/cache/deep"));
    EXPECT_TRUE(CreateFullFolder(tmp / "cookies/cache/deep/"));
    EXPECT_FALSE(CreateFullFolder(tmp / "blocker/sub"));
    EXPECT_FALSE(CreateFullFolder(""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(IsDir(tmp / "cookies/cache/deep"));
}

// ---- Program identity and version -------------------------------------------------------------

TEST(ProgramIdentity, NameAndFolderOfTheRunningProgram) {
    EXPECT_EQ(GetModuleFileName(), "common_utils_test");
    char resolved[PATH_MAX];
    // realpath resolves links in the configured directory, so the comparison is with the real
    // folder.
    ASSERT_NE(::realpath(PELTA_TEST_BINARY_DIR, resolved), nullptr);
    EXPECT_EQ(GetModuleFolder(), resolved);

    // The default identity is the program name, a colon and the pid, with the other fields empty.
    // An explicit argument is used as given.
    ClientIdentity identity;
    EXPECT_EQ(identity.m_Identity, "common_utils_test:" + std::to_string(::getpid()));
    EXPECT_EQ(identity.m_Second, "");
    EXPECT_EQ(identity.m_Mac, "");
    EXPECT_EQ(identity.m_Fourth, "");
    EXPECT_EQ(ClientIdentity("teacher_1").m_Identity, "teacher_1");
}

TEST(ProgramIdentity, FileVersionComesFromTheElfNoteWithoutRunningTheProgram) {
    TempDir tmp;
    // The program would leave a mark if it ran; it must not.
    testing::internal::CaptureStdout();
    const std::string version = GetModuleFileVersion(PELTA_TEST_VERSIONED);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(version, PELTA_EXPECTED_VERSION);
    // The only output is the path line, which shows the version was read from the file without
    // running the binary.
    EXPECT_EQ(out, std::string("path: ") + PELTA_TEST_VERSIONED + "\n");

    const std::string full = ReadFile(PELTA_TEST_VERSIONED);
    WriteFile(tmp / "truncated", full.substr(0, full.size() / 2));
    WriteFile(tmp / "text", "just text, not a program\n");
    std::string hostile = full.substr(0, 64);
    // Only the first 64 bytes are kept, and the eight bytes at 0x28 are set to 0xFF. The section
    // headers then lie far past the end, and the read must fail rather than run out of bounds.
    std::memset(&hostile[0x28], 0xFF, 8);  // section headers far beyond the end
    WriteFile(tmp / "hostile", hostile);

    testing::internal::CaptureStdout();
    // Every malformed or missing file gives an empty version. The printed path lines are captured
    // and dropped.
    EXPECT_EQ(GetModuleFileVersion(PELTA_TEST_UNVERSIONED), "");  // an ELF file without the note
    EXPECT_EQ(GetModuleFileVersion(tmp / "truncated"), "");
    EXPECT_EQ(GetModuleFileVersion(tmp / "text"), "");
    EXPECT_EQ(GetModuleFileVersion(tmp / "hostile"), "");
    EXPECT_EQ(GetModuleFileVersion(tmp / "missing"), "");
    testing::internal::GetCapturedStdout();
}

// ---- Single instance ---------------------------------------------------------------------------

TEST(KillOtherInstances, EndsOtherCopiesNeverTheCallerAndLeavesOtherProgramsAlone) {
    // The names carry the pid, so parallel runs do not meet. The two different names let name
    // matching separate the copies from the bystander.
    TempDir tmp;
    const std::string name = "PeltaProbe" + std::to_string(::getpid());
    const std::string other = "PeltaOther" + std::to_string(::getpid());
    CopyFile(PELTA_TEST_INSTANCE_PROBE, tmp / name);
    CopyFile(PELTA_TEST_INSTANCE_PROBE, tmp / other);

    pid_t copies[2] = {Spawn(tmp / name, {"sleep"}), Spawn(tmp / name, {"sleep"})};
    pid_t bystander = Spawn(tmp / other, {"sleep"});
    ASSERT_GT(copies[0], 0);
    ASSERT_GT(copies[1], 0);
    ASSERT_GT(bystander, 0);
    // The killer has the same name as the copies: it ends both and survives.
    pid_t killer = Spawn(tmp / name, {"kill", name}, tmp / "killer.txt");
    // The killer's output is redirected to killer.txt. "ended 2" means it ended the two sleeping
    // copies and left itself out, and a normal exit shows it was not signalled itself.
    auto killerStatus = WaitChild(killer, std::chrono::seconds(20));
    ASSERT_TRUE(killerStatus.has_value());
    ASSERT_TRUE(WIFEXITED(*killerStatus)) << "the caller was killed";
    EXPECT_EQ(WEXITSTATUS(*killerStatus), 0);
    EXPECT_EQ(ReadFile(tmp / "killer.txt"), "ended 2\n");

    // Each copy must have ended from SIGTERM, not from some other cause.
    for (pid_t pid : copies) {
        auto status = WaitChild(pid, std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    // A WNOHANG wait returning 0 means the bystander is still running. Afterwards it is killed and
    // reaped.
    EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "another program was ended";
    ::kill(bystander, SIGKILL);
    WaitChild(bystander, std::chrono::seconds(10));
}

// ---- Text forms of page commands
// -----------------------------------------------------------------

TEST(TextForms, ParseRect) {
    // ParseRect reads Rect(x,y,w,h) and returns right = x+w and bottom = y+h, for example
    // (10,20,300,200) gives 310 and 220. Text before "Rect(" is ignored, the closing parenthesis
    // is optional, and missing or non-numeric fields count as 0. Values are clamped to the int32
    // range and sums saturate: INT32_MAX plus 10 stays INT32_MAX, and INT32_MIN plus -5 stays
    // INT32_MIN.
    struct Case {
        const char* text;
        Rect rect;
    };
    const Case cases[] = {
        {"Rect(10,20,300,200)", {10, 20, 310, 220}},
        {"Rect(-5,-6,10,12)", {-5, -6, 5, 6}},
        {"Rect( 1, 2, 3, 4 )", {1, 2, 4, 6}},
        {"prefix Rect(1,2,3,4)", {1, 2, 4, 6}},
        {"Rect(1,2)", {1, 2, 1, 2}},
        {"Rect(1,2,3,4", {1, 2, 4, 6}},
        {"Rect(a,b,c,d)", {0, 0, 0, 0}},
        {"Rect(7,,9)", {7, 0, 16, 0}},
        {"Rect()", {0, 0, 0, 0}},
        {"Rect(", {0, 0, 0, 0}},
        {"Rect", {0, 0, 0, 0}},
        {"Size(1,2)", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"Rect(2147483647,0,10,0)", {2147483647, 0, 2147483647, 0}},
        {"Rect(99999999999,-99999999999,0,-5)", {2147483647, -2147483648, 2147483647, -2147483648}},
    };
    for (const Case& c : cases) {
        Rect r = ParseRect(c.text);
        EXPECT_EQ(r.left, c.rect.left) << c.text;
        EXPECT_EQ(r.top, c.rect.top) << c.text;
        EXPECT_EQ(r.right, c.rect.right) << c.text;
        EXPECT_EQ(r.bottom, c.rect.bottom) << c.text;
    }
}

TEST(TextForms, ParseSizeTextBeforeSizeExtractUrlReplaceAll) {
    // ParseSize needs both numbers, so "Size(640)" gives 0,0 where ParseRect would keep the parsed
    // ones. TextBeforeSize returns the text before "Size(", or the whole text when it is absent.
    struct SizeCase {
        const char* text;
        int32_t width;
        int32_t height;
        const char* before;
    };
    const SizeCase sizes[] = {
        {"http://a/b.pdfSize(640,480)", 640, 480, "http://a/b.pdf"},
        {"Size(640,480)", 640, 480, ""},
        {"xSize(640)", 0, 0, "x"},
        {"Size(640,480", 640, 480, ""},
        {"Size(,)", 0, 0, ""},
        {"Size(w,h)", 0, 0, ""},
        {"no size here", 0, 0, "no size here"},
    };
    for (const SizeCase& c : sizes) {
        Size s = ParseSize(c.text);
        EXPECT_EQ(s.width, c.width) << c.text;
        EXPECT_EQ(s.height, c.height) << c.text;
        EXPECT_EQ(TextBeforeSize(c.text), c.before) << c.text;
    }

    const std::pair<const char*, const char*> urls[] = {
        {"Open?http://x/y.pdf", "http://x/y.pdf"},
        {"https://s/a then http://p/b", "http://p/b"},
        {"go https://s/a", "https://s/a"},
        {"ftp://x", ""},
    };
    for (const auto& [text, url] : urls) EXPECT_EQ(ExtractUrl(text), url) << text;

    // Replaced text is not scanned again, so "aaa" becomes six a's instead of growing without end.
    // An empty pattern leaves the text unchanged.
    EXPECT_EQ(ReplaceAll("USB\\VID\\1", "\\", "\\\\"), "USB\\\\VID\\\\1");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abab", "ab", ""), "");
    EXPECT_EQ(ReplaceAll("same", "", "x"), "same");
}

// ---- Adapter address
// -------------------------------------------------------------------------------

TEST(AdapterMac, LastConnectedEntryWinsDisconnectedOnesNeverDo) {
    // The entries differ only in the MAC's last byte, so the result shows which entry was chosen.
    auto entry = [](const char* ip, const char* mask, const char* gw, uint8_t last) {
        AdapterEntry e;
        e.ip = ip;
        e.mask = mask;
        e.gateway = gw;
        const uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, last};
        std::memcpy(e.mac, mac, 6);
        return e;
    };
    // Each of these lacks a usable mask or gateway or both, so none counts as connected.
    const AdapterEntry disconnected[] = {
        entry("0.0.0.0", "0.0.0.0", "0.0.0.0", 1),
        entry("192.168.1.5", "0.0.0.0", "192.168.1.1", 2),
        entry("192.168.1.5", "255.255.255.0", "0.0.0.0", 3),
        entry("127.0.0.1", "255.0.0.0", "0.0.0.0", 4),
    };
    EXPECT_EQ(SelectAdapterMac(disconnected, 4), "");
    EXPECT_EQ(SelectAdapterMac(nullptr, 0), "");

    const AdapterEntry mixed[] = {
        entry("10.0.0.2", "255.0.0.0", "10.0.0.1", 0xA1),
        entry("192.168.1.5", "255.255.255.0", "0.0.0.0", 0xB2),
        entry("172.16.0.9", "255.255.0.0", "172.16.0.1", 0xC3),
        entry("0.0.0.0", "0.0.0.0", "0.0.0.0", 0xD4),
    };
    // Entries A1 and C3 both have an address, a mask and a gateway, and the later one wins. The
    // MAC is formatted as uppercase hex pairs joined by dashes.
    EXPECT_EQ(SelectAdapterMac(mixed, 4), "0A-1B-2C-3D-4E-C3");

    ClientIdentity identity("x");
    // On the real machine the result may be empty when no adapter is connected. GetAdapterMac also
    // stores it in the identity.
    const std::string mac = GetAdapterMac(identity);
    EXPECT_EQ(identity.m_Mac, mac);
    EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}")))
        << mac;
}

// ---- Reachability probe
// ---------------------------------------------------------------------------

TEST(NetworkProbe, ConnectsToTheProbeAddressAndPrintsItsSteps) {
    // A loopback listener on port 0 gets a free port from the system, which getsockname then reads
    // back.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    testing::internal::CaptureStdout();
    // Success prints the connected-state line first and never prints "Disconnect".
    EXPECT_TRUE(IsNetworkReachable("http://127.0.0.1:" + port + "/"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("InternetGetConnectedState succ\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Disconnect"), std::string::npos) << out;

    ::close(listener);  // nothing listens there any more
    // After the close nothing accepts on that port. An unsupported scheme, a port above 65535 and
    // an empty URL must also fail, each ending its output with "Disconnect" or mentioning a
    // failure.
    for (std::string url : {"http://127.0.0.1:" + port + "/", std::string("ftp://127.0.0.1/"),
                            std::string("http://127.0.0.1:99999/"), std::string("")}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(IsNetworkReachable(url)) << url;
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE((out.size() >= 11 && out.substr(out.size() - 11) == "Disconnect\n") ||
                    out.find("fail") != std::string::npos)
            << url << ": " << out;
    }
}

}  // namespace
