// Helpers of the shell-part tests: bounded event-loop waits, temporary folders, files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell_parts_test {

// Runs the Qt event loop until `done` holds or `ms` milliseconds have passed.
bool SpinUntil(const std::function<bool()>& done, int ms = 10000);
// Runs the event loop for `ms` milliseconds.
void Spin(int ms);

// A new empty folder under /tmp (without a trailing "/").
std::string MakeTempFolder();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The names in `folder`, sorted ("." and ".." left out).
std::vector<std::string> FolderEntries(const std::string& folder);

// The Documents folder the tests run with (a temporary folder, set before any test).
const std::string& TestDocuments();

}  // namespace shell_parts_test
