// Folders, the program's own name, folder and version, and single-instance enforcement.

#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Utils.h"
#include "platform/System.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

// ---- ELF version note ------------------------------------------------------------------------

constexpr char kNoteSection[] = ".note.pelta.version";
constexpr char kNoteOwner[] = "Pelta";
constexpr uint32_t kNoteType = 1;

// Reads the whole ELF file through bounded accessors; every offset is checked against the size.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        // A program file beyond 1 GiB is no program of ours; do not read it into memory.
        if (size <= 0 || size > (std::streamoff{1} << 30)) return;
        m_data.resize(static_cast<size_t>(size));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(m_data.data()), size)) m_data.clear();
    }

    bool has(uint64_t offset, uint64_t length) const {
        return offset <= m_data.size() && length <= m_data.size() - offset;
    }
    uint8_t u8(uint64_t at) const { return m_data[at]; }
    uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(read(at, 2)); }
    uint32_t u32(uint64_t at) const { return static_cast<uint32_t>(read(at, 4)); }
    uint64_t u64(uint64_t at) const { return read(at, 8); }
    const char* chars(uint64_t at) const { return reinterpret_cast<const char*>(&m_data[at]); }
    void setBigEndian(bool big) { m_big = big; }

private:
    uint64_t read(uint64_t at, int bytes) const {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            uint64_t b = m_data[at + static_cast<uint64_t>(i)];
            value |= m_big ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
        }
        return value;
    }

    std::vector<uint8_t> m_data;
    bool m_big = false;
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

std::string ReadVersionNote(const std::string& path) {
    ElfFile elf(path);
    if (!elf.has(0, EI_NIDENT) || std::memcmp(elf.chars(0), ELFMAG, SELFMAG) != 0) return {};
    const bool is64 = elf.u8(EI_CLASS) == ELFCLASS64;
    if (!is64 && elf.u8(EI_CLASS) != ELFCLASS32) return {};
    if (elf.u8(EI_DATA) != ELFDATA2LSB && elf.u8(EI_DATA) != ELFDATA2MSB) return {};
    elf.setBigEndian(elf.u8(EI_DATA) == ELFDATA2MSB);

    const uint64_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!elf.has(0, headerSize)) return {};
    const uint64_t shoff = is64 ? elf.u64(0x28) : elf.u32(0x20);
    const uint16_t shentsize = elf.u16(is64 ? 0x3A : 0x2E);
    uint64_t shnum = elf.u16(is64 ? 0x3C : 0x30);
    uint32_t shstrndx = elf.u16(is64 ? 0x3E : 0x32);
    const uint64_t minEntry = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    if (shoff == 0 || shentsize < minEntry) return {};

    auto section = [&](uint64_t index, SectionHeader& out) {
        uint64_t at = shoff + index * shentsize;
        if (index >= (uint64_t{1} << 32) || !elf.has(at, minEntry)) return false;
        out.name = elf.u32(at);
        out.type = elf.u32(at + 4);
        out.offset = is64 ? elf.u64(at + 0x18) : elf.u32(at + 0x10);
        out.size = is64 ? elf.u64(at + 0x20) : elf.u32(at + 0x14);
        out.link = elf.u32(at + (is64 ? 0x28 : 0x18));
        return true;
    };

    // Extended numbering keeps the real counts in section 0.
    SectionHeader first;
    if (!section(0, first)) return {};
    if (shnum == 0) shnum = first.size;
    if (shstrndx == SHN_XINDEX) shstrndx = first.link;
    if (shnum == 0 || shnum > 1000000) return {};

    SectionHeader names;
    if (!section(shstrndx, names) || !elf.has(names.offset, names.size)) return {};

    const size_t wantedLength = sizeof kNoteSection;  // with its terminator
    for (uint64_t i = 1; i < shnum; ++i) {
        SectionHeader sh;
        if (!section(i, sh)) return {};
        if (sh.type != SHT_NOTE || sh.name >= names.size || names.size - sh.name < wantedLength ||
            std::memcmp(elf.chars(names.offset + sh.name), kNoteSection, wantedLength) != 0)
            continue;
        if (!elf.has(sh.offset, sh.size)) return {};
        // Walk the notes of the section: namesz, descsz, type, name (padded to 4), desc.
        uint64_t at = sh.offset;
        const uint64_t end = sh.offset + sh.size;
        while (at + 12 <= end) {
            uint64_t nameSize = elf.u32(at);
            uint64_t descSize = elf.u32(at + 4);
            uint32_t type = elf.u32(at + 8);
            uint64_t nameAt = at + 12;
            uint64_t descAt = nameAt + ((nameSize + 3) & ~uint64_t{3});
            uint64_t next = descAt + ((descSize + 3) & ~uint64_t{3});
            if (next > end) break;
            if (type == kNoteType && nameSize == sizeof kNoteOwner &&
                std::memcmp(elf.chars(nameAt), kNoteOwner, sizeof kNoteOwner) == 0 &&
                descSize >= 8) {
                char text[64];
                std::snprintf(text, sizeof text, "%d.%d.%d.%d", elf.u16(descAt),
                              elf.u16(descAt + 2), elf.u16(descAt + 4), elf.u16(descAt + 6));
                return text;
            }
            at = next;
        }
    }
    return {};
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return true;
    std::string full = path;
    if (full.back() != '/') full.push_back('/');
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
    return IsFolder(full);
}

bool CreateFullFolder(const std::string& path) {
    if (path.empty()) return false;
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
    return path.substr(path.rfind('/') + 1);
}

std::string GetModuleFolder() {
    std::string path = platform::ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string GetModuleFileVersion(const std::string& path) {
    std::printf("path: %s\n", path.c_str());
    std::fflush(stdout);
    return ReadVersionNote(path.empty() ? platform::ProgramPath() : path);
}

int KillOtherInstances(const std::string& name) {
    if (name.empty()) return 0;
    const pid_t self = platform::CurrentProcessId();
    std::vector<pid_t> targets;
    for (const auto& process : platform::ListUserProcesses())
        if (process.name == name && process.pid != self) targets.push_back(process.pid);
    if (targets.empty()) return 0;
    return platform::TerminateProcesses(targets);
}
