/*
 * Hands the arguments after the program name to RunProcess and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/TranslatorEntry.h"
#include "core/ProcessTeardown.h"

int main(int argc, char** argv) {
    recomp::ProcessTeardown::LeaveToOperatingSystem();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return recomp::RunProcess(arguments, std::cout, std::cerr);
}
