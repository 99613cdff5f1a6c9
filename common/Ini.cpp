#include "Ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One line of the file: its text without the line end, and the line end itself ("\n",
// "\r\n", "\r\r\n", a lone "\r", or empty for a last line without one).
struct Line {
    std::string_view text;
    std::string_view end;
};

// Blanks around names and values; a carriage return counts as one, as the platform reader
// has it.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

// Lines end at LF, CR LF, CR CR LF (what a CR LF file gets from a program that writes its
// LF as CR LF once more) or a lone CR, as the platform reader splits them.
std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        const size_t at = content.find_first_of("\r\n");
        if (at == std::string_view::npos) {
            lines.push_back({content, {}});
            break;
        }
        size_t endLength = 1;
        if (content.substr(at, 2) == "\r\n") {
            endLength = 2;
        } else if (content.substr(at, 3) == "\r\r\n") {
            endLength = 3;
        }
        lines.push_back({content.substr(0, at), content.substr(at, endLength)});
        content.remove_prefix(at + endLength);
    }
    return lines;
}

// The section name when the line is a section header ("[name]" with text after "]" ignored).
std::optional<std::string_view> SectionName(std::string_view text) {
    text = Trim(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(text.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view text) {
    std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

// The text a value is stored as: a value that reading would change (blanks at either end, or a
// pair of quotes around it) goes into one more pair of double quotes, which reading takes off
// again, so that every value comes back exactly as it was written.
std::string StoredValue(std::string_view value) {
    const bool blankAtEnd = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    if (!blankAtEnd && !quoted) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    return value;
}

std::string CutToArea(std::string_view text, size_t areaSize) {
    if (areaSize == 0) return {};
    return std::string(text.substr(0, areaSize - 1));
}

enum class ReadStatus { Ok, Missing, Error };

ReadStatus ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Error;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadStatus::Error;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool HasForbiddenByte(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

mode_t ProcessUmask() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes `content` to a temporary file beside `target` and renames it over `target`.
bool ReplaceFileAtomically(const std::string& target, const std::string& content,
                           std::optional<mode_t> mode) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    if (folder.empty()) folder = "/";
    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content);
    ok = ok && ::fchmod(fd, mode ? *mode : (0666 & ~ProcessUmask())) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Writes within this process are serialised so that two threads changing different keys of
// one file do not lose either change.
std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string IniRead(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& defaultValue, size_t areaSize) {
    std::string_view fallback = defaultValue;
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
        fallback.remove_suffix(1);

    std::string content;
    if (ReadWholeFile(file, content) != ReadStatus::Ok) return CutToArea(fallback, areaSize);
    std::string_view view = content;
    if (view.substr(0, kBom.size()) == kBom) view.remove_prefix(kBom.size());

    const std::string_view wantedSection = Trim(section);
    const std::string_view wantedKey = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& line : SplitLines(view)) {
        if (auto name = SectionName(line.text)) {
            if (inSection) break;  // the first section of that name has ended
            inSection = !sectionSeen && SameName(*name, wantedSection);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        auto entry = ParseKeyLine(line.text);
        if (entry && SameName(entry->key, wantedKey))
            return CutToArea(Unquote(entry->value), areaSize);
    }
    return CutToArea(fallback, areaSize);
}

bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
    const std::string_view wantedSection = Trim(section);
    const std::string_view wantedKey = Trim(key);
    if (wantedSection.empty() || wantedKey.empty() || file.empty()) return false;
    if (HasForbiddenByte(section) || HasForbiddenByte(key) || HasForbiddenByte(value)) return false;
    if (wantedSection.find(']') != std::string_view::npos) return false;
    if (wantedKey.find('=') != std::string_view::npos || wantedKey.front() == '[' ||
        wantedKey.front() == ';')
        return false;

    std::lock_guard<std::mutex> lock(WriteMutex());

    // A settings file that is a symbolic link stays one: the link's target is replaced.
    std::string target = file;
    struct stat linkInfo {};
    if (::lstat(file.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(file.c_str(), resolved)) return false;
        target = resolved;
    }

    std::string content;
    std::optional<mode_t> mode;
    switch (ReadWholeFile(target, content)) {
        case ReadStatus::Error:
            return false;
        case ReadStatus::Missing:
            break;
        case ReadStatus::Ok: {
            struct stat info {};
            if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;
            break;
        }
    }

    std::string_view view = content;
    std::string_view bom;
    if (view.substr(0, kBom.size()) == kBom) {
        bom = view.substr(0, kBom.size());
        view.remove_prefix(kBom.size());
    }
    std::vector<Line> lines = SplitLines(view);
    std::string_view eol = "\n";
    if (!lines.empty() && !lines.front().end.empty()) eol = lines.front().end;

    // Locate the first section of that name and, inside it, the first line of that key.
    std::optional<size_t> header;
    std::optional<size_t> keyLine;
    size_t lastContent = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].text)) {
            if (header) break;
            if (SameName(*name, wantedSection)) {
                header = i;
                lastContent = i;
            }
            continue;
        }
        if (!header) continue;
        if (!Trim(lines[i].text).empty()) lastContent = i;
        auto entry = ParseKeyLine(lines[i].text);
        if (!keyLine && entry && SameName(entry->key, wantedKey)) keyLine = i;
    }

    const std::string stored = StoredValue(value);
    std::string out;
    out.reserve(content.size() + key.size() + stored.size() + section.size() + 8);
    out.append(bom);
    auto appendLine = [&out](const Line& line) {
        out.append(line.text);
        out.append(line.end);
    };

    if (keyLine) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i != *keyLine) {
                appendLine(lines[i]);
                continue;
            }
            // The key keeps its spelling in the file; only the value changes.
            auto entry = ParseKeyLine(lines[i].text);
            out.append(entry->key);
            out.push_back('=');
            out.append(stored);
            out.append(lines[i].end.empty() ? std::string_view() : lines[i].end);
        }
    } else if (header) {
        // New key after the section's last non-blank line.
        for (size_t i = 0; i < lines.size(); ++i) {
            appendLine(lines[i]);
            if (i == lastContent) {
                if (lines[i].end.empty()) out.append(eol);
                out.append(wantedKey);
                out.push_back('=');
                out.append(stored);
                out.append(eol);
            }
        }
    } else {
        for (const Line& line : lines) appendLine(line);
        if (!lines.empty() && lines.back().end.empty()) out.append(eol);
        out.push_back('[');
        out.append(wantedSection);
        out.push_back(']');
        out.append(eol);
        out.append(wantedKey);
        out.push_back('=');
        out.append(stored);
        out.append(eol);
    }
    return ReplaceFileAtomically(target, out, mode);
}
