#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp::test {

// One function emitted twice, with residency and without, and the statements that
// prepare the guest state both runs start from.
struct ResidencyRun {
    std::string ResidentSymbol;
    std::string ContextSymbol;
    std::string Setup;
};

// A main that runs each pair on equal fresh states (RAM at 0x80000000, r1 at its top) and
// prints "ok" or "FAIL", the index, r3, r4, f1's bits and bytes 0, 1 and 37 of the window
// at 0x80002000: "ok" when both runs left equal contexts and equal windows.
inline std::string ResidencyComparisonMain(const std::vector<ResidencyRun>& runs) {
    std::string s =
        "static void Prepare(CpuContext* ctx) {\n"
        "    *ctx = CpuContext{};\n    ctx->gpr[1] = 0x80080000u;\n"
        "    Memory::Initialize(0x80000000u, 0x100000u);\n}\n"
        "static std::vector<uint8_t> Window() {\n"
        "    const uint8_t* p = Memory::GetPointer(0x80002000u, 0x100u);\n"
        "    return std::vector<uint8_t>(p, p + 0x100u);\n}\n"
        "int main() {\n    static CpuContext a, b;\n    int failures = 0;\n";
    for (size_t i = 0; i < runs.size(); ++i)
        s += fmt::format(
            "    {{\n"
            "        CpuContext* ctx = &a; Prepare(ctx); SetCurrentCpuContext(ctx); {1}\n"
            "        {2}(ctx);\n"
            "        std::vector<uint8_t> resident = Window();\n"
            "        ctx = &b; Prepare(ctx); SetCurrentCpuContext(ctx); {1}\n"
            "        {3}(ctx);\n"
            "        bool same = std::memcmp(&a, &b, sizeof a) == 0 && resident == Window();\n"
            "        std::printf(\"%s {0} r3=%08X r4=%08X f1=%016llX m=%02X%02X%02X\\n\", same ? \"ok\" : \"FAIL\",\n"
            "                    a.gpr[3], a.gpr[4], static_cast<unsigned long long>(a.fpr[1].raw), resident[0],\n"
            "                    resident[1], resident[37]);\n"
            "        failures += same ? 0 : 1;\n"
            "    }}\n",
            i, runs[i].Setup, runs[i].ResidentSymbol, runs[i].ContextSymbol);
    return s + "    return failures;\n}\n";
}

struct CompiledRun {
    HostCommandResult Build;
    HostCommandResult Run;
};

// Compiles the program warning-free (-Wall -Wextra -Werror) against the runtime headers
// and runs it when it built.
inline CompiledRun CompileAndRun(const std::string& program, const char* compiler) {
    TempDir dir;
    std::string source = dir.Write("bodies.cpp", program);
    std::string executable = (dir.Path() / "bodies").string();
    CompiledRun result;
    result.Build = RunHostCommand(fmt::format("'{}' -std=c++17 -O1 -Wall -Wextra -Werror -I'{}' -o '{}' '{}'", compiler,
                                              (SourceDir() / "runtime" / "include").string(), executable, source));
    if (result.Build.Status == 0) result.Run = RunHostCommand("'" + executable + "'");
    return result;
}

inline const char* kBodyProgramPrelude =
    "#include <cstdint>\n#include <cstdio>\n#include <cstring>\n#include <vector>\n"
    "#include \"guest_abi/guest_abi.h\"\n\n";

}  // namespace recomp::test
