// Names of the recordings in the output folder.
#pragma once

#include <ctime>
#include <string>

namespace calyx {

// "rec_%04d%02d%02d_%02d%02d%02d.mp4" of the local time.
std::string RecordingFileName(const std::tm& local);

// Claims a new file in `folder` for a recording started at `local`: the plain name, or when a
// file of that name exists already (a recording started in the same second), the name with
// "_2", "_3", ... before ".mp4". The file is created empty so that no other recording can take
// it. Returns its path, or empty text when no file could be created in the folder.
std::string ClaimRecordingFile(const std::string& folder, const std::tm& local);

}  // namespace calyx
