/*
 * Passes the arguments after the program name to Program::Main.
 */
#include <string>
#include <vector>

#include "Program.h"

int main(int argc, char** argv) {
    return recomp::setup::Program::Main(std::vector<std::string>(argv + 1, argv + argc));
}
