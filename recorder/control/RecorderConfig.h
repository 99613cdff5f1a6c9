// What the recorder learns at start: its command line and section [Output] of recorder.ini.
#pragma once

#include <string>
#include <vector>

namespace calyx {

struct RecorderArgs {
    bool videoOnly = false;  // "-peltavideo": 480 x 360 video without sound
    std::string fileName;    // "-filename=<name>": the file of every recording; empty: rec_...
};

// Each argument (program name excluded) is compared as a whole; the last "-filename=" wins.
// A name longer than 511 characters is not taken (the recordings get their usual names).
RecorderArgs ParseRecorderArgs(const std::vector<std::string>& args);

struct RecorderSettings {
    std::string outputFolder;  // where rec_... files go
    bool hookMode = false;     // record at once, close after the stop
    std::string parentClass = "None";
    std::string parentTitle = "None";

    // Whether the recorder follows the life of a parent window.
    bool WatchesParent() const;
};

// Reads [Output] from recorder.ini in the program folder (the user's values over the shipped
// ones when the folder is not writable).
RecorderSettings ReadRecorderSettings();

// The output folder a "Path" value names: the Documents folder for "NULL", the Documents folder
// in place of "$HOME" for a value beginning with "$HOME\" or "$HOME/" (every "\" after it a
// separator), else the value itself.
std::string ResolveOutputFolder(const std::string& pathValue);

// Creates every missing folder along `folder`, one level after the other. True when it is a
// folder at the end.
bool CreateOutputFolder(const std::string& folder);

}  // namespace calyx
