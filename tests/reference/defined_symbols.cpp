// defined_symbols.cpp - nm's list of defined dynamic symbols, names only.
#include "defined_symbols.h"

#if !defined(_WIN32)
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace nlmeans_reference {

// Runs nm through a shell pipe and gathers the name from each output line into a set, throwing if
// the pipe cannot be opened or the command fails.
std::set<std::string> definedDynamicSymbols(const std::string& sharedObject) {
    const std::string command = "nm -D --defined-only '" + sharedObject + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        names.insert(name.empty() ? type : name); // an undefined-address line: "type name"
    }
    // The exit status is known only after pclose, so names already read are dropped on failure.
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed");
    return names;
}

} // namespace nlmeans_reference
#endif
