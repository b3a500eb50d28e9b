// elf2dol: converts a linked PowerPC ELF executable into a DOL and its function map.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "DolLayout.h"
#include "ElfImage.h"
#include "FunctionMapText.h"

namespace {

constexpr const char* kUsage = "usage: elf2dol <input.elf> <output.dol> [--map <output.map>]\n";

}  // namespace

// Returns 0 on success, 1 when the conversion fails and 2 for a bad command line. Plain arguments
// fill the input, then the output; --map may stand anywhere among them.
int main(int argc, char** argv) {
    using namespace recomp::elf2dol;
    std::string input, output, map;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A --map with no path after it fails this test and ends in the unexpected-argument
        // message, as a third plain argument does.
        if (arg == "--map" && i + 1 < argc) {
            map = argv[++i];
        } else if (!arg.starts_with("-") && input.empty()) {
            input = arg;
        } else if (!arg.starts_with("-") && output.empty()) {
            output = arg;
        } else {
            fmt::print(stderr, "elf2dol: unexpected argument '{}'\n{}", arg, kUsage);
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        fmt::print(stderr, "{}", kUsage);
        return 2;
    }
    try {
        ElfImage elf = ElfImage::Load(input);
        // The DOL is written before the map is built, so a map failure finds it already on disk.
        WriteBinaryFile(output, WriteDol(PlanDol(elf)));
        if (!map.empty()) {
            std::string text = FunctionMapText(elf);
            WriteBinaryFile(map, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }
    } catch (const ConversionError& error) {
        fmt::print(stderr, "elf2dol: {}: {}\n", input, error.what());
        // Also takes away a DOL that was written before the map step failed.
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
