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

// The folder under /tmp that holds everything the tests write (removed at the end).
const std::string& TestRoot();
// A new empty folder inside it (without a trailing "/").
std::string MakeTempFolder();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The names in `folder`, sorted ("." and ".." left out).
std::vector<std::string> FolderEntries(const std::string& folder);

// Points this process's own X11 connection (platform::x11, not Qt's) and the programs it starts
// at a private X server of their own (Xvfb, started once, ended at exit), so that windows other
// tests show on the shared test display cannot be mistaken for ours. Call before the first
// platform::x11 call of the process. False when no private server could be started.
bool UsePrivateDisplay();

// The Documents folder the tests run with (a temporary folder, set before any test).
const std::string& TestDocuments();

}  // namespace shell_parts_test
