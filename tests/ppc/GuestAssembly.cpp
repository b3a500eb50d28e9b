/*
 * Drives the PowerPC cross tools through the shell to turn C or assembly text into test input, and
 * wraps machine code in a RAM image. The assembly that the compile step returns can go to the
 * assemble step, and its bytes on to the image. The link base and the image's text address must
 * then agree, because nothing relocates the code afterwards. A failed tool probe gives nullopt,
 * while a failure on the source itself throws with that source in the message.
 */
#include "GuestAssembly.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "guest/DolBuilder.h"
#include "guest/DolFile.h"
#include "support/TestFiles.h"

namespace recomp::test {

std::optional<AssembledCode> AssembleAt(std::string_view source, uint32_t base) {
    if (std::system("powerpc-linux-gnu-as --version >/dev/null 2>&1") != 0) return std::nullopt;
    TempDir dir;
    std::string input = dir.Write("code.s", std::string(source) + "\n");
    // Code, read-only data and data in one run from base, so switch tables sit beside their code.
    std::string script = dir.Write(
        "code.ld", fmt::format("SECTIONS {{ . = 0x{:X}; .text : {{ *(.text*) *(.rodata*) *(.got2) *(.data*) }} /DISCARD/ : {{ *(.eh_frame*) *(.comment) *(.note*) }} }}\n", base));
    std::string object = (dir.Path() / "code.o").string();
    std::string linked = (dir.Path() / "code.elf").string();
    std::string binary = (dir.Path() / "code.bin").string();
    std::string symbols = (dir.Path() / "code.sym").string();
    // The tools are chained with && so that the first failure stops the run. -L keeps local labels
    // such as .L5 in the symbol table, so callers can look up compiler-made labels too. objcopy
    // reduces the linked file to the bare .text bytes, the first of which belongs at base.
    std::string command = fmt::format(
        "powerpc-linux-gnu-as -mgekko -many -mregnames -L -o '{0}' '{1}' && "
        "powerpc-linux-gnu-ld -e 0 -T '{2}' -o '{3}' '{0}' && "
        "powerpc-linux-gnu-objcopy -O binary -j .text '{3}' '{4}' && "
        "powerpc-linux-gnu-nm '{3}' > '{5}'",
        object, input, script, linked, binary, symbols);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("assembling failed:\n" + std::string(source));
    std::string bytes = ReadFile(binary);
    AssembledCode code{std::vector<uint8_t>(bytes.begin(), bytes.end()), {}};
    std::istringstream lines(ReadFile(symbols));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line such as "80004000 t case0" yields all three fields. If a name occurs twice, the
        // later line wins.
        if (fields >> address >> kind >> name)  // undefined symbols have no address
            code.Symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    return code;
}

std::optional<std::string> CompileToAssembly(std::string_view cSource, std::string_view codeModel) {
    if (std::system("powerpc-linux-gnu-gcc --version >/dev/null 2>&1") != 0) return std::nullopt;
    TempDir dir;
    std::string input = dir.Write("code.c", cSource);
    std::string output = (dir.Path() / "code.s").string();
    // codeModel goes in unquoted, so it may hold several flags or none.
    std::string command =
        fmt::format("powerpc-linux-gnu-gcc -O2 -mcpu=750 {} -S -o '{}' '{}'", codeModel, output, input);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("compiling failed:\n" + std::string(cSource));
    return ReadFile(output);
}

ProgramImage ImageWithText(uint32_t ramBase, int32_t ramSize, uint32_t textAddress, std::vector<uint8_t> text) {
    // The text address is also the entry point, so execution is set to begin at the first byte of
    // text.
    std::vector<uint8_t> dol = DolBuilder().Text(0, textAddress, std::move(text)).Entry(textAddress).Build();
    std::istringstream stream(std::string(dol.begin(), dol.end()));
    return ProgramImageBuilder::Build(DolFile::Load(stream), ramBase, ramSize);
}

}  // namespace recomp::test
