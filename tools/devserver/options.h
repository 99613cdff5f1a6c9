// The dev server's command line.
#pragma once

#include <string>

#include "devserver.h"

namespace devserver {

enum class CommandLineResult { kRun, kHelp, kVersion, kError };

CommandLineResult ParseCommandLine(int argc, const char* const* argv, ServerConfig* config,
                                   std::string* error);
std::string UsageText();

}  // namespace devserver
