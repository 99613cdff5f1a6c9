#include "RecordFolder.h"

#include <cstdio>

#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/System.h"

namespace recdir {

std::string DocumentsFolderText() {
    return platform::DocumentsFolder();
}

std::string OpeningFolder() {
    std::string folder = ReadRecordOutput(settings::kPath);
    if (folder == settings::kPathNotSet) folder = DocumentsFolderText();
    // A "$HOME\" value names a folder under Documents; that folder is the one to create, never
    // a folder literally called "$HOME\...".
    CreateFolderPath(ResolveRecordPath(folder));
    return folder;
}

std::string BrowseStart(const std::string& boxText) {
    return ResolveRecordPath(boxText);
}

std::string FolderAfterBrowse(const std::string& chosen) {
    if (chosen.empty()) return DocumentsFolderText();
    if (chosen.size() > kMaxFolderBytes) {
        std::fprintf(stderr, "DirChooser: folder longer than %zu bytes not kept: %s\n",
                     kMaxFolderBytes, chosen.c_str());
        return DocumentsFolderText();
    }
    return chosen;
}

bool SaveFolder(const std::string& text) {
    return WriteRecordOutput(settings::kPath, text);
}

}  // namespace recdir
