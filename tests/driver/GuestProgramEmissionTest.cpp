// Every function of the guest test programs becomes C++, and the emitted files, batched
// many functions to a translation unit, compile warning-free with g++ and clang against
// the runtime headers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/context/CxxEmissionResult.h"
#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

// Translates each address in the program's map and returns the C++ text of those that succeed. A
// failure is recorded without ending the loop, so one run names all the functions that fail, and
// the result can be shorter than the map.
std::vector<std::string> EmitEveryFunction(const std::string& name, bool allowUnsupported) {
    DolFile dol = DolFile::Load(fmt::format("{}/{}.dol", RECOMP_GUEST_PROGRAMS_DIR, name));
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
    FunctionMap map = FunctionMap::Load(fmt::format("{}/{}.map", RECOMP_GUEST_PROGRAMS_DIR, name));
    FunctionTranslator translator(image);
    TranslationOptions options;
    // The translator is told about all entry points up front, before the first function is
    // translated, so the order of the loop does not affect which addresses it knows.
    options.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
    options.AllowUnsupportedInstructions = allowUnsupported;
    std::vector<std::string> files;
    for (uint32_t entry : map.Addresses()) {
        try {
            const FunctionTranslationResult result = translator.Translate(entry, &options);
            if (result.Emission == nullptr) {
                ADD_FAILURE() << fmt::format("0x{:08X}: no C++", entry);
                continue;
            }
            // The text is copied out because the result is destroyed at the end of each iteration.
            files.push_back(result.Emission->Code);
        } catch (const TranslatorError& error) {
            ADD_FAILURE() << fmt::format("0x{:08X}: {}", entry, error.what());
        }
    }
    return files;
}

// The batch size must be above zero, or the outer loop would never advance. With 95 files and 40
// per unit, the units take files 0 to 39, 40 to 79 and 80 to 94, the last one cut short by the
// minimum.
void CompileInBatches(const std::string& name, const std::vector<std::string>& files, size_t perUnit) {
    test::TempDir dir;
    std::vector<std::string> units;
    for (size_t first = 0; first < files.size(); first += perUnit) {
        std::string unit;
        for (size_t i = first; i < std::min(files.size(), first + perUnit); ++i) unit += files[i] + "\n";
        units.push_back(dir.Write(fmt::format("{}_{}.cpp", name, units.size()), unit));
    }
    const std::string include = (test::SourceDir() / "runtime" / "include").string();
    for (const char* compiler : {RECOMP_HOST_CXX, "clang++"}) {
        std::string list;
        // The quotes are for xargs, which strips them and so keeps a path with spaces as one
        // argument.
        for (const std::string& unit : units) list += "'" + unit + "'\n";
        const std::string listFile = dir.Write("units.txt", list);
        // One compiler process is started per unit, up to four at a time. xargs returns a nonzero
        // status if any of them fails, so a single status covers the whole batch, and the objects
        // are discarded because only diagnostics matter.
        const test::HostCommandResult build = test::RunHostCommand(fmt::format(
            "xargs -P 4 -n 1 '{}' -std=c++20 -O0 -Wall -Wextra -Werror -I'{}' -c -o /dev/null < '{}' 2>&1", compiler,
            include, listFile));
        EXPECT_EQ(build.Status, 0) << compiler << "\n" << build.Output.substr(0, 20000);
    }
}

TEST(GuestProgramEmission, EveryFunctionOfTheSmallProgramCompiles) {
    const std::vector<std::string> files = EmitEveryFunction("small", false);
    // A floor on the count catches a map that loaded almost empty, which would otherwise compile
    // with ease.
    ASSERT_GT(files.size(), 10u);
    CompileInBatches("small", files, 40);
}

// Minutes of emission and compilation: a long test (ctest -L long sets RECOMP_LONG_TESTS=1).
TEST(GuestProgramEmission, EveryFunctionOfTheLargeProgramCompiles) {
    const char* optIn = std::getenv("RECOMP_LONG_TESTS");
    if (optIn == nullptr || std::string_view(optIn) != "1")
        GTEST_SKIP() << "set RECOMP_LONG_TESTS=1 to emit and compile every function of the large program";
    // glibc also holds routines for other processors that it picks at run time; their
    // instructions stay traps.
    const std::vector<std::string> files = EmitEveryFunction("large", true);
    // More than 1000 functions at 150 per unit means at least seven units.
    ASSERT_GT(files.size(), 1000u);
    CompileInBatches("large", files, 150);
}

#endif

}  // namespace
}  // namespace recomp
