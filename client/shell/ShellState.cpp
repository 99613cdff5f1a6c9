/*
 * Holds the single process-wide ShellState and builds page file paths.
 */
#include "ShellState.h"

#include "common/Utils.h"

ShellState& Shell() {
    static ShellState state;
    return state;
}

std::string PagePath(const std::string& name) {
    return GetModuleFolder() + "/pages/" + name;
}
