// Folders, the program's own name, folder and version, and single-instance enforcement.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Utils.h"
#include "platform/System.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    // An existing entry counts as success only when it is a directory, so a file in the way makes
    // this fail.
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

// ---- ELF version note ------------------------------------------------------------------------

constexpr char kNoteSection[] = ".note.pelta.version";
constexpr char kNoteOwner[] = "Pelta";
constexpr uint32_t kNoteType = 1;

// Bytes read from one place of the file, with bounded accessors in the file's byte order.
class Bytes {
public:
    std::vector<uint8_t> data;
    bool big = false;

    bool has(uint64_t offset, uint64_t length) const {
        // Written as a subtraction so that offset plus length cannot overflow; a zero-length range
        // at the very end is allowed.
        return offset <= data.size() && length <= data.size() - offset;
    }
    // These accessors do no range check of their own: positions are expected inside data, as
    // established by has() or by the length read.
    uint8_t u8(uint64_t at) const { return data[at]; }
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(read(at, 2)); }
    uint32_t u32(uint64_t at) const { return static_cast<uint32_t>(read(at, 4)); }
    uint64_t u64(uint64_t at) const { return read(at, 8); }
    const char* chars(uint64_t at) const { return reinterpret_cast<const char*>(&data[at]); }

private:
    uint64_t read(uint64_t at, int bytes) const {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            uint64_t b = data[at + static_cast<uint64_t>(i)];
            // Assembles the value byte by byte: bytes 12 34 give 0x1234 when big and 0x3412
            // otherwise.
            value |= big ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
        }
        return value;
    }
};

// Only the pieces the note needs are read (headers, section table, section names, the note), so
// a large program with debug information costs a few small reads.
class ElfReader {
public:
    // m_size stays 0 when open or fstat fails or the path is not a regular file, so reads of any
    // non-empty piece are refused.
    explicit ElfReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
            m_size = static_cast<uint64_t>(st.st_size);
    }
    ~ElfReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ElfReader(const ElfReader&) = delete;
    ElfReader& operator=(const ElfReader&) = delete;

    // Reads `length` bytes at `offset`; false when they lie outside the file or exceed the
    // sanity limit for any piece of a program's metadata.
    bool read(uint64_t offset, uint64_t length, bool big, Bytes& out) const {
        // 64 MiB caps every single read, including the whole section table and the section-name
        // table.
        constexpr uint64_t kLimit = uint64_t{64} << 20;
        if (m_fd < 0 || length > kLimit || offset > m_size || length > m_size - offset)
            return false;
        out.big = big;
        out.data.resize(static_cast<size_t>(length));
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::pread(m_fd, out.data.data() + done, static_cast<size_t>(length) - done,
                                static_cast<off_t>(offset + done));
            // Interrupted reads are retried, and short reads continue where they stopped. Reaching
            // end of file before length bytes fails.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size = 0;
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

std::string ReadVersionNote(const std::string& path) {
    ElfReader file(path);
    Bytes header;
    // Only the 16 identification bytes are read first, to check the magic, class and byte order
    // before the header size is known.
    if (!file.read(0, EI_NIDENT, false, header) ||
        std::memcmp(header.chars(0), ELFMAG, SELFMAG) != 0)
        return {};
    const bool is64 = header.u8(EI_CLASS) == ELFCLASS64;
    if (!is64 && header.u8(EI_CLASS) != ELFCLASS32) return {};
    if (header.u8(EI_DATA) != ELFDATA2LSB && header.u8(EI_DATA) != ELFDATA2MSB) return {};
    const bool big = header.u8(EI_DATA) == ELFDATA2MSB;

    // The header is read again in full, now in the detected byte order; the offsets below are the
    // section-table fields for each ELF class.
    if (!file.read(0, is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), big, header)) return {};
    const uint64_t shoff = is64 ? header.u64(0x28) : header.u32(0x20);
    const uint16_t shentsize = header.u16(is64 ? 0x3A : 0x2E);
    uint64_t shnum = header.u16(is64 ? 0x3C : 0x30);
    uint32_t shstrndx = header.u16(is64 ? 0x3E : 0x32);
    const uint64_t minEntry = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // Entries larger than the standard size are allowed and stepped over by shentsize. Smaller
    // ones, or no section table at all, give an empty version.
    if (shoff == 0 || shentsize < minEntry) return {};

    auto parse = [&](const Bytes& table, uint64_t index, SectionHeader& out) {
        uint64_t at = index * shentsize;
        if (!table.has(at, minEntry)) return false;
        out.name = table.u32(at);
        out.type = table.u32(at + 4);
        out.offset = is64 ? table.u64(at + 0x18) : table.u32(at + 0x10);
        out.size = is64 ? table.u64(at + 0x20) : table.u32(at + 0x14);
        out.link = table.u32(at + (is64 ? 0x28 : 0x18));
        return true;
    };

    // Extended numbering keeps the real counts in section 0.
    Bytes table;
    SectionHeader first;
    if (!file.read(shoff, shentsize, big, table) || !parse(table, 0, first)) return {};
    // A count of 0 means the real count is in section 0's size, and SHN_XINDEX means the
    // name-table index is in its link. The count is capped at 1048576.
    if (shnum == 0) shnum = first.size;
    if (shstrndx == SHN_XINDEX) shstrndx = first.link;
    if (shnum == 0 || shnum > 65536 * 16) return {};
    if (!file.read(shoff, shnum * shentsize, big, table)) return {};

    SectionHeader namesHeader;
    Bytes names;
    if (!parse(table, shstrndx, namesHeader) ||
        !file.read(namesHeader.offset, namesHeader.size, big, names))
        return {};

    const size_t wantedLength = sizeof kNoteSection;  // with its terminator
    // Section 0 is the null section and is skipped. Because the terminator is compared too, a name
    // that only starts with the note's name is not taken.
    for (uint64_t i = 1; i < shnum; ++i) {
        SectionHeader sh;
        if (!parse(table, i, sh)) return {};
        if (sh.type != SHT_NOTE || !names.has(sh.name, wantedLength) ||
            std::memcmp(names.chars(sh.name), kNoteSection, wantedLength) != 0)
            continue;
        Bytes note;
        // A matching section that cannot be read ends the search with an empty result rather than
        // trying later sections.
        if (!file.read(sh.offset, sh.size, big, note)) return {};
        // Walk the notes of the section: namesz, descsz, type, name (padded to 4), desc.
        uint64_t at = 0;
        while (note.has(at, 12)) {
            const uint64_t nameSize = note.u32(at);
            const uint64_t descSize = note.u32(at + 4);
            const uint32_t type = note.u32(at + 8);
            const uint64_t nameAt = at + 12;
            // Name and descriptor are each padded to 4 bytes. A 6-byte owner gives descAt = at +
            // 20, and an 8-byte descriptor puts the next note at at + 28.
            const uint64_t descAt = nameAt + ((nameSize + 3) & ~uint64_t{3});
            const uint64_t next = descAt + ((descSize + 3) & ~uint64_t{3});
            // A note running past the section's end stops the walk of this section, and the search
            // goes on with the next section.
            if (!note.has(nameAt, next - nameAt)) break;
            if (type == kNoteType && nameSize == sizeof kNoteOwner &&
                std::memcmp(note.chars(nameAt), kNoteOwner, sizeof kNoteOwner) == 0 &&
                descSize >= 8) {
                char text[64];
                std::snprintf(text, sizeof text, "%d.%d.%d.%d", note.u16(descAt),
                              note.u16(descAt + 2), note.u16(descAt + 4), note.u16(descAt + 6));
                return text;
            }
            at = next;
        }
    }
    return {};
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
    // An empty path counts as done; a relative path is built relative to the current working
    // directory.
    if (path.empty()) return true;
    std::string full = path;
    if (full.back() != '/') full.push_back('/');
    // Each prefix ending before a slash is made in turn, so "a/b" makes "a" then "a/b", with one
    // line printed for each.
    for (size_t slash = full.find('/'); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        if (slash == 0) continue;  // the root of an absolute path
        const std::string prefix = full.substr(0, slash);
        if (IsFolder(prefix)) {
            std::printf("The directory(%s) already exists!\n", prefix.c_str());
        } else if (MakeFolder(prefix)) {
            std::printf("The Directory successfully created.\n");
        } else {
            std::printf("Failed to create the directory!\n");
        }
    }
    std::fflush(stdout);
    // Only the final folder's existence decides the result; the outcome of each earlier step is
    // only printed.
    return IsFolder(full);
}

bool CreateFullFolder(const std::string& path) {
    if (path.empty()) return false;
    // Here the prefixes keep their trailing slash and nothing is printed. The individual
    // MakeFolder results are ignored, and the final check decides.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash + 1);
        if (slash > 0 && !IsFolder(prefix)) MakeFolder(prefix);
    }
    if (!IsFolder(path)) MakeFolder(path);
    return IsFolder(path);
}

std::string GetModuleFileName() {
    std::string path = platform::ProgramPath();
    if (path.empty()) return {};
    // Without any slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string GetModuleFolder() {
    std::string path = platform::ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program at "/app" gives "/", and one at "/opt/p/app" gives "/opt/p".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string GetModuleFileVersion(const std::string& path) {
    std::printf("path: %s\n", path.c_str());
    std::fflush(stdout);
    // The given path is printed before reading. An empty path means the running program, and a
    // file without the note gives an empty version.
    return ReadVersionNote(path.empty() ? platform::ProgramPath() : path);
}

int KillOtherInstances(const std::string& name) {
    if (name.empty()) return 0;
    const pid_t self = platform::CurrentProcessId();
    std::vector<pid_t> targets;
    // Only exact name matches among the user's processes are targeted, and the current process is
    // excluded.
    for (const auto& process : platform::ListUserProcesses())
        if (process.name == name && process.pid != self) targets.push_back(process.pid);
    if (targets.empty()) return 0;
    return platform::TerminateProcesses(targets);
}
