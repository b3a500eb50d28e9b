#include <iostream>
#include <string>
#include <vector>

#include "cli/TranslatorEntry.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return recomp::RunProcess(arguments, std::cout, std::cerr);
}
