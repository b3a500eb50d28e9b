#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

// One binary payload that the assembler embeds byte for byte under a C symbol.
struct AssemblyBlob {
    std::string FileName;  // inside the blob directory
    std::string Symbol;    // C name, without any assembler symbol prefix
    std::shared_ptr<const std::vector<uint8_t>> Data;
    std::string Comment;  // one line, written above the blob

    // Field-wise, the bytes compared by identity.
    bool operator==(const AssemblyBlob&) const = default;
};

// What differs between object formats in the blob file: the read-only section, the
// prefix the platform's C compiler puts before a C name, and closing directives.
struct AssemblyDialect {
    std::string_view SectionDirective;
    std::string_view SymbolPrefix;
    std::string_view Trailer;  // whole lines, each ending in "\n"
};

// Mach-O: C names carry a leading underscore.
inline constexpr AssemblyDialect kMachOAssembly{".section __TEXT,__const", "_", ""};
// ELF: C names as written; the note keeps the linker from asking for an executable stack.
inline constexpr AssemblyDialect kElfAssembly{".section .rodata", "", ".section .note.GNU-stack,\"\",@progbits\n"};
// The object format of the platform this translator was built for, which is the one the
// native build compiles the generated files on.
const AssemblyDialect& HostAssemblyDialect();

// Writes the blob files and the assembly file that includes them, and deletes blobs that
// an earlier run left behind.
class AssemblyBlobWriter {
public:
    static void Write(const std::string& assemblyPath, const std::string& blobDirectory,
                      const std::string& includeDirectory, const std::vector<AssemblyBlob>& blobs,
                      const std::vector<std::string>& headerLines, const AssemblyDialect& dialect = HostAssemblyDialect());

    // The assembly text alone; `.incbin` names includeDirectory/FileName made absolute.
    static std::string AssemblyText(const std::string& includeDirectory, const std::vector<AssemblyBlob>& blobs,
                                    const std::vector<std::string>& headerLines, const AssemblyDialect& dialect);
};

}  // namespace recomp
