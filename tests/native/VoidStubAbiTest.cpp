/*
 * Checks how register signatures are derived from the text of native stub macros. In-memory
 * sources pass through comment and literal stripping, then through the analysis, which maps each
 * accepted stub address to a register signature. One test takes the longer path, from a source
 * folder on disk through the index builder to sorted entries. The last test covers the signature
 * value itself, whose normalisation the other comparisons rely on.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/GuestFunctionAbi.h"
#include "native/NativeSourceParsing.h"
#include "native/RuntimeNativeFunctionAbiProvider.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

using Provider = RuntimeNativeFunctionAbiProvider;
using Names = std::vector<std::string>;

NativeSourceFile Source(std::string path, std::string_view text) {
    // Stripping happens here, before analysis, so a stub inside a `//` comment is already gone
    // when the macros are searched.
    return NativeSourceFile{"/rt/src/" + path, path, NativeSourceParsing::StripCommentsAndLiterals(text)};
}

GuestFunctionAbi Abi(Names scalarFloats, Names arguments) { return GuestFunctionAbi(scalarFloats, false, false, arguments); }

TEST(VoidStubAbi, ParametersTakeRegistersOfTheirClassInOrder) {
    struct Case {
        const char* Parameters;
        // Two counters run independently: by-value floats and doubles take f registers, while
        // integers, pointers, references and other types take r registers. So "int a, float b,
        // double* c, double d" gives r3, f1, r4, f2. Commas inside `<>` or `()` do not split a
        // parameter. The r class ends at r10 and the f class at f13; the ninth int and the
        // fourteenth float get nothing, yet the other class goes on.
        Names Registers;
    } cases[] = {
        {"int a, float b, double* c, double d", {"r3", "f1", "r4", "f2"}},
        {"void", {}},
        {"  VOID ", {}},
        {"", {}},
        {"float& a, const float* b, const double &c", {"r3", "r4", "r5"}},
        {"std::map<int, long> m, float (*fn)(int, double), double x", {"r3", "r4", "f1"}},
        {"int a, int b, int c, int d, int e, int f, int g, int h, int i, float x",
         {"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "f1"}},
        {"float a, float b, float c, float d, float e, float f, float g, float h, float i, float j, float k, "
         "float l, float m, float n, int x",
         {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "r3"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Provider::InferArgumentRegisters(c.Parameters), c.Registers) << c.Parameters;
}

TEST(VoidStubAbi, StubsOfCppSourcesOnly) {
    std::vector<NativeSourceFile> sources = {
        Source("a/Audio.cpp",
               "PPC_NATIVE_OVERRIDE_VOID(80001000, audio_stub, (float x, int y, float z), { Mix(x, y, z); });\n"
               "PPC_NATIVE_OVERRIDE_VOID(80001004, ctx_stub, (CpuContext* ctx), { Run(ctx); });\n"
               "PPC_NATIVE_OVERRIDE_VOID(180001008, wide_stub, (int a), {});\n"
               "// PPC_NATIVE_OVERRIDE_VOID(8000100C, commented, (int a), {});\n"
               "PPC_NATIVE_OVERRIDE_VOID(00080001010, empty_stub, (), {});\n"),
        Source("Header.h", "PPC_NATIVE_OVERRIDE_VOID(80002000, header_stub, (int a), {});\n"),
        Source("b/UPPER.CPP", "PPC_NATIVE_OVERRIDE_VOID( 80002004 ,\n  upper_stub ,\n  ( void ) ,\n{});\n"),
    };
    auto abis = Provider::AnalyzeVoidStubAbis(sources);
    // Three stubs remain: 80001000, 80001010 (leading zeros are accepted) and 80002004. The
    // context-pointer stub, the nine-digit address that exceeds 32 bits, the commented stub and
    // the header's stub are left out. The extension test ignores case, so UPPER.CPP counts.
    ASSERT_EQ(abis.size(), 3u);
    // The second list keeps parameter order across both classes, while the first holds just the
    // float registers.
    EXPECT_EQ(*abis.at(0x80001000), Abi({"f1", "f2"}, {"f1", "r3", "f2"}));
    EXPECT_FALSE(abis.at(0x80001000)->ReturnsFloat());
    EXPECT_EQ(*abis.at(0x80001010), Abi({}, {}));
    EXPECT_EQ(*abis.at(0x80002004), Abi({}, {}));
}

TEST(VoidStubAbi, LaterStubForOneAddressWins) {
    std::vector<NativeSourceFile> sources = {
        Source("A.cpp", "PPC_NATIVE_OVERRIDE_VOID(80001000, first, (int a), {});\n"
                        "PPC_NATIVE_OVERRIDE_VOID(80001000, second, (int a, int b), {});\n"),
        Source("B.cpp", "PPC_NATIVE_OVERRIDE_VOID(80001000, third, (double d), {});\n"),
    };
    // The last source wins over earlier ones. Once it is removed, the later of the two stubs
    // within A.cpp wins.
    EXPECT_EQ(*Provider::AnalyzeVoidStubAbis(sources).at(0x80001000), Abi({"f1"}, {"f1"}));
    sources.pop_back();
    EXPECT_EQ(*Provider::AnalyzeVoidStubAbis(sources).at(0x80001000), Abi({}, {"r3", "r4"}));
}

TEST(VoidStubAbi, IndexListsStubsWithRegistersInOrderIgnoringCase) {
    test::TempDir dir;
    dir.Write("src/Gx.cpp",
              "PPC_NATIVE_OVERRIDE_VOID(80003000, many, (int a, int b, int c, int d, int e, int f, int g, int h, float x), {});\n"
              "PPC_NATIVE_OVERRIDE_VOID(80002000, none, (void), {});\n");
    RuntimeNativeIndex index = RuntimeNativeIndexBuilder::Build((dir.Path() / "src").string());
    // Entries are ordered by address, not by position in the source. Registers are sorted as text,
    // which puts r10 before r3.
    EXPECT_EQ(index.VoidStubAbis,
              (std::vector<RuntimeNativeAbiEntry>{
                  {0x80002000, {}, {}},
                  {0x80003000, {"f1", "r10", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}, {"f1"}}}));
}

TEST(GuestFunctionAbi, NamesLoseVersionsAndCase) {
    // Names are lower-cased, lose their `_n` suffix, and are then merged; blank ones are dropped.
    // Four inputs thus leave f1 alone.
    GuestFunctionAbi abi({"F1", "f1_2", " ", ""}, true, false, {"r3_0", "R3"});
    EXPECT_EQ(abi.ScalarFloatArgumentRegisters().size(), 1u);
    EXPECT_TRUE(abi.TakesScalarFloat("f1"));
    EXPECT_TRUE(abi.TakesScalarFloat("F1"));
    EXPECT_TRUE(abi.TakesScalarFloat("f1_7"));
    EXPECT_FALSE(abi.TakesScalarFloat("f2"));
    EXPECT_EQ(abi.ArgumentRegisters().size(), 1u);
    EXPECT_TRUE(abi.ReturnsPairedScalarFloat());
    EXPECT_TRUE(abi.ReturnsFloat());
    // A paired float return implies a float return, so passing false for the third argument still
    // equals passing true.
    EXPECT_EQ(abi, GuestFunctionAbi({"f1"}, true, true, {"r3"}));
    EXPECT_NE(abi, GuestFunctionAbi({"f1"}, false, true, {"r3"}));
    EXPECT_EQ(*GuestFunctionAbi::Empty(), GuestFunctionAbi({}, false, false, {}));
    EXPECT_EQ(GuestFunctionAbi::Empty(), GuestFunctionAbi::Empty());
}

}  // namespace
}  // namespace recomp
