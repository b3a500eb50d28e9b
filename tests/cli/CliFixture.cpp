/*
 * Sets up a temporary folder with a tiny DOL and its function map, produces manifest text that
 * refers to them, and runs Main with its output captured.
 */
#include "cli/CliFixture.h"

#include <sstream>

#include "cli/TranslatorEntry.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "guest/DolBuilder.h"

namespace recomp::test {

Workspace::Workspace() {
    std::vector<uint8_t> dol = DolBuilder()
                                   .Text(1, 0x80003100, {0x4E, 0x80, 0x00, 0x20})  // blr
                                   .Bss(0x80004000, 0x100)
                                   .Entry(0x80003100)
                                   .Build();
    dir_.Write("build/main.dol", dol);
    // Hashed from the same bytes that were written, so the hash in ValidYaml matches the file.
    dolSha256_ = ChecksumUtilities::Sha256Hex(dol);
    dir_.Write("build/functions.map", "80003100 main\n");
}

std::string Workspace::Manifest(const std::string& yaml, const std::string& relative) const {
    return dir_.Write(relative, yaml);
}

// The text ends inside the translation section: extra lines indented by two spaces extend that
// section, and unindented ones start a new one.
std::string Workspace::ValidYaml(const std::string& extra) const {
    return "schema_version: 1\n"
           "workspace_root: ../..\n"
           "project:\n  id: p\n  display_name: Sample\n"
           "memory:\n  sda_base: '0x80005000'\n  sda2_base: '0x80006000'\n"
           "inputs:\n  dol:\n    path: build/main.dol\n    sha256: " +
           dolSha256_ +
           "\n"
           "translation:\n  function_map:\n    path: build/functions.map\n" +
           extra;
}

RunResult RunMain(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    try {
        result.Status = Main(arguments, out, err);
    } catch (const TranslatorError& error) {
        result.Error = error.what();
    }
    result.Out = out.str();
    result.Err = err.str();
    return result;
}

}  // namespace recomp::test
