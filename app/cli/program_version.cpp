/*
 * Builds a program's version line from its name and the project version, and prints it when the
 * only argument is --version.
 */
#include "app/cli/program_version.h"

#include <cstdio>

#include "app/core/global_object.h"

namespace tavrin::cli {

std::string VersionLine(std::string_view program) {
    return std::string(program) + " " + ProjectVersion();
}

bool PrintVersionIfAsked(std::string_view program, int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "--version") {
        return false;
    }
    std::printf("%s\n", VersionLine(program).c_str());
    return true;
}

}  // namespace tavrin::cli
