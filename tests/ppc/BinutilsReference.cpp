/*
 * Runs the PowerPC objdump over a list of instruction words and parses its listing back into one
 * record per word. The words go out as a raw big-endian file, the listing comes back through a
 * second file in the same temporary directory, and each listed line finds its record by address,
 * not by its place in the output. A word without a usable line keeps an empty record, so results
 * stay in step with the input.
 */
#include "BinutilsReference.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "support/TestFiles.h"

namespace recomp::test {

namespace {

constexpr const char* kObjdump = "powerpc-linux-gnu-objdump";

// Empty text gives no operands, not one empty operand; "r0,r0,0" gives three. The text after the
// last comma is added before the loop ends.
std::vector<std::string> SplitOperands(std::string_view text) {
    std::vector<std::string> operands;
    if (text.empty()) return operands;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        operands.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return operands;
}

}  // namespace

bool ObjdumpAvailable() { return std::system(fmt::format("{} --version >/dev/null 2>&1", kObjdump).c_str()) == 0; }

std::vector<ObjdumpInstruction> DisassembleWithObjdump(std::span<const uint32_t> words, uint32_t base,
                                                       std::string_view options) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word >> 24));
        bytes.push_back(static_cast<uint8_t>(word >> 16));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
        bytes.push_back(static_cast<uint8_t>(word));
    }
    std::string input = dir.Write("corpus.bin", bytes);
    std::string output = (dir.Path() / "corpus.txt").string();
    // A raw file has no header, so machine, byte order and load address must all be given. -D is
    // needed because objdump treats the contents as data, which -d would skip. The index computed
    // below relies on --adjust-vma making the listing start at base.
    std::string command = fmt::format("{} -D -b binary -m powerpc:750 -EB -M {} --adjust-vma=0x{:X} '{}' > '{}'",
                                      kObjdump, options, base, input, output);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("objdump failed: " + command);

    std::vector<ObjdumpInstruction> result(words.size());
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // "80000000:\t60 00 00 00 \tori     r0,r0,0"
        size_t colon = line.find(":\t");
        // Title and section lines have no colon followed by a tab and drop out here.
        if (colon == std::string::npos) continue;
        size_t textTab = line.find('\t', colon + 2);
        if (textTab == std::string::npos) continue;
        uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        // With base 0x80000000, address 0x80000008 gives index 2. An address below base wraps to a
        // huge value, which the next check rejects.
        uint64_t index = (uint64_t{address} - base) / 4;
        if (address < base || index >= result.size()) continue;
        std::string_view text = std::string_view(line).substr(textTab + 1);
        // Cuts objdump's trailing remarks and symbol names, which would otherwise end up in the
        // last operand.
        size_t comment = text.find_first_of("#<");
        if (comment != std::string_view::npos) text = text.substr(0, comment);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        size_t blank = text.find(' ');
        std::string_view mnemonic = text.substr(0, blank);
        if (mnemonic == ".long") continue;
        ObjdumpInstruction& instruction = result[index];
        instruction.Mnemonic = std::string(mnemonic);
        if (blank != std::string_view::npos) {
            std::string_view rest = text.substr(blank);
            size_t first = rest.find_first_not_of(' ');
            instruction.Operands = SplitOperands(first == std::string_view::npos ? "" : rest.substr(first));
        }
    }
    return result;
}

}  // namespace recomp::test
