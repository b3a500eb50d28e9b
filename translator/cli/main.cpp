#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/TranslatorEntry.h"
#include "core/TranslatorError.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        int status = recomp::Main(arguments, std::cout, std::cerr);
        std::cout.flush();
        return status;
    } catch (const recomp::TranslatorError& error) {
        std::cout.flush();
        std::cerr << error.what() << '\n';
        if (error.Kind() == recomp::ErrorKind::MissingFile && !error.Subject().empty())
            std::cerr << "File name: '" << error.Subject() << "'\n";
        return 1;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << error.what() << '\n';
        return 1;
    }
}
