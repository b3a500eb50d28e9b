#include <gtest/gtest.h>

#include <string>

#include "AssembledFixture.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "ppc/SetjmpLikeFunctions.h"

namespace recomp {
namespace {

using test::Fixture;
using test::kEntry;

struct StoreCase {
    const char* What;
    const char* Source;  // the function under test starts at the first instruction
    bool SetjmpLike;
};

// Straight-line code at the entry that stores LR and r1 through the argument pointer, as
// the C libraries' setjmp does, against code that stores only one of them, stores them
// elsewhere or stores them after they stopped being the entry's values.
const StoreCase kStoreCases[] = {
    {"glibc's pointer-guarded stores",
     "mr r5, r1\n lwz r6, -28684(r2)\n xor r5, r6, r5\n stw r5, 0(r3)\n mflr r0\n stw r14, 12(r3)\n"
     " xor r0, r6, r0\n stw r0, 8(r3)\n mfcr r0\n stw r0, 84(r3)\n li r3, 0\n blr\n",
     true},
    {"a setjmp alias that sets the mask flag and branches to the stores",
     "li r4, 1\n b save\n nop\nsave:\n stw r1, 0(r3)\n mflr r0\n stw r0, 4(r3)\n li r3, 0\n blr\n", true},
    {"the buffer through a copy of r3", "mr r9, r3\n mflr r0\n stw r0, 4(r9)\n stw r1, 0(r9)\n li r3, 0\n blr\n", true},
    {"an ordinary prologue, which stores LR through r1",
     "stwu r1, -16(r1)\n mflr r0\n stw r0, 20(r1)\n stw r1, 8(r1)\n lwz r0, 20(r1)\n mtlr r0\n addi r1, r1, 16\n blr\n",
     false},
    {"only the return address, as a profiling hook stores it", "mflr r0\n stw r0, 0(r3)\n blr\n", false},
    {"LR read after it was replaced", "mtlr r4\n mflr r0\n stw r0, 4(r3)\n stw r1, 0(r3)\n blr\n", false},
    {"through r3 after r3 was loaded anew", "lwz r3, 0(r3)\n mflr r0\n stw r0, 4(r3)\n stw r1, 0(r3)\n blr\n", false},
    {"r1 after the function moved it", "stwu r1, -16(r1)\n mflr r0\n stw r0, 4(r3)\n stw r1, 0(r3)\n blr\n", false},
    {"stores behind a call", "bl next\nnext:\n mflr r0\n stw r0, 4(r3)\n stw r1, 0(r3)\n blr\n", false},
};

TEST(SetjmpLikeFunctions, StoresOfLrAndR1ThroughTheArgumentMakeASetjmp) {
    for (const StoreCase& c : kStoreCases) {
        FIXTURE_OR_SKIP(fixture, c.Source);
        EXPECT_EQ(SetjmpLikeFunctions::StoresReturnContext(fixture.Image(), kEntry), c.SetjmpLike) << c.What;
    }
}

TEST(SetjmpLikeFunctions, AnEntryOutsideTheImageOrMisalignedIsNone) {
    FIXTURE_OR_SKIP(fixture, "stw r1, 0(r3)\n mflr r0\n stw r0, 4(r3)\n blr\n");
    EXPECT_TRUE(SetjmpLikeFunctions::StoresReturnContext(fixture.Image(), kEntry));
    EXPECT_FALSE(SetjmpLikeFunctions::StoresReturnContext(fixture.Image(), kEntry + 2));
    EXPECT_FALSE(SetjmpLikeFunctions::StoresReturnContext(fixture.Image(), 0x10000000));
}

TEST(SetjmpLikeFunctions, NamesTheFamilyAndGlibcsAliases) {
    for (const char* name : {"setjmp", "_setjmp", "__setjmp", "sigsetjmp", "__sigsetjmp", "__GI__setjmp",
                             "__vmx_setjmp", "__vmx__sigsetjmp", "__novmx_setjmp", "__novmx__sigsetjmp"})
        EXPECT_TRUE(SetjmpLikeFunctions::IsSetjmpName(name)) << name;
    for (const char* name : {"longjmp", "__longjmp", "__sigjmp_save", "setjmp_wrapper", "__vmxsetjmp", "__GI_", "", "main"})
        EXPECT_FALSE(SetjmpLikeFunctions::IsSetjmpName(name)) << name;
}

// glibc's own setjmp family in a static program: every function the map names as one
// stores like one, and its longjmp, the mask saver and the program's own functions do not.
TEST(SetjmpLikeFunctions, FindsGlibcsSetjmpFamilyByItsStores) {
#ifndef RECOMP_GUEST_PROGRAMS_DIR
    GTEST_SKIP() << "guest programs are not built";
#else
    const std::string stem = std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/setjmp_errors";
    ProgramImage image = ProgramImageBuilder::Build(DolFile::Load(stem + ".dol"), 0x80000000, 0x01800000);
    FunctionMap map = FunctionMap::Load(stem + ".map");
    int32_t named = 0;
    for (const auto& [address, name] : map.NamesByAddress()) {
        const bool stores = SetjmpLikeFunctions::StoresReturnContext(image, address);
        if (SetjmpLikeFunctions::IsSetjmpName(name)) {
            ++named;
            EXPECT_TRUE(stores) << name;
        }
        if (name == "longjmp" || name == "__longjmp" || name == "__sigjmp_save" || name == "main" ||
            name.starts_with("Protected")) {
            EXPECT_FALSE(stores) << name;
        }
    }
    EXPECT_GE(named, 2);
#endif
}

}  // namespace
}  // namespace recomp
