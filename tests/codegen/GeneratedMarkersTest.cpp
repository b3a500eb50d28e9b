/*
 * Pins the exact text of the generated marker lines and of a function's definition line, then
 * checks how emission records call targets and label addresses. The text tests compare whole
 * strings, so a changed width, order or space fails them. The recorder tests share state through
 * EmissionContext: an EmissionContextScope installs pointers to sets owned by the test, the static
 * record calls write through them, and leaving the scope puts the previous slots back. Those sets
 * must therefore outlive the scope that points at them.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/emit/GeneratedMarkers.h"
#include "codegen/expr/CxxIdentifiers.h"

namespace recomp {
namespace {

TEST(GeneratedMarkers, GuestAbiMarkerPrintsEveryFieldAtItsWidth) {
    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = 0x8;
    contract.GprPossibleWriteMask = 0x8;
    contract.GprReturnMask = 0xFFFFFFFFu;
    contract.FprReadBeforeWriteMask = 0x2;
    contract.FprPossibleWriteMask = 0xC000;
    contract.FprReturnMask = 0;
    contract.CrReadBeforeWriteMask = 5;
    contract.CrPossibleWriteMask = 0x80;
    contract.ReadsXerBeforeWrite = true;
    contract.MayWriteXer = false;
    contract.MayWriteCtr = true;  // not part of the marker
    // Both flags together give fence=1, while CanSuspend by itself gives fence=0 below, so
    // suspension alone does not raise the fence.
    contract.BoundaryFlags = GuestCallBoundaryFlags::CanSuspend | GuestCallBoundaryFlags::RequiresCompleteContext;
    EXPECT_EQ(GeneratedMarkers::GuestAbi(contract),
              "RECOMP_GUEST_ABI gpr_read=0x00000008 gpr_write=0x00000008 gpr_return=0xFFFFFFFF "
              "fpr_read=0x00000002 fpr_write=0x0000C000 fpr_return=0x00000000 cr_read=0x05 cr_write=0x80 "
              "xer_read=1 xer_write=0 fence=1");

    contract.BoundaryFlags = GuestCallBoundaryFlags::CanSuspend;
    std::string marker = GeneratedMarkers::GuestAbi(contract);
    EXPECT_TRUE(marker.ends_with(" fence=0")) << marker;
    EXPECT_EQ(marker.find('\n'), std::string::npos);
    EXPECT_NE(marker.back(), ' ');
}

TEST(GeneratedMarkers, RegistrationLineMatchesThePatternTheBuildReadsBack) {
    // The mask accepts one or more hex digits here; the fixed eight-digit padding is pinned by the
    // expected strings instead.
    const std::regex buildPattern(
        "// RECOMP_REGISTRATION base 0x[0-9A-Fa-f]{8} [A-Za-z_][A-Za-z0-9_]* preserves=(true|false) "
        "fpr_mask=0x[0-9A-Fa-f]+");
    struct Case {
        uint32_t Address;
        const char* Symbol;
        bool Preserves;
        uint32_t Mask;
        const char* Expected;
    };
    const Case cases[] = {
        {0x80004000u, "func_80004000", true, 0, "// RECOMP_REGISTRATION base 0x80004000 func_80004000 preserves=true fpr_mask=0x00000000"},
        {0x800A0B0Cu, "func_800A0B0C", false, 0xC000, "// RECOMP_REGISTRATION base 0x800A0B0C func_800A0B0C preserves=false fpr_mask=0x0000C000"},
        {0x00000001u, "_", false, 0xFFFFC000u, "// RECOMP_REGISTRATION base 0x00000001 _ preserves=false fpr_mask=0xFFFFC000"},
    };
    for (const Case& c : cases) {
        std::string line = GeneratedMarkers::BaseRegistration(c.Address, c.Symbol, c.Preserves, c.Mask);
        EXPECT_EQ(line, c.Expected);
        // regex_match must consume the whole line, so a trailing blank or line break would fail
        // it.
        EXPECT_TRUE(std::regex_match(line, buildPattern)) << line;
    }
}

TEST(GeneratedMarkers, FunctionDefinitionSignature) {
    EXPECT_EQ(CxxIdentifiers::FunctionDefinitionSignature("func_80004000"),
              "extern \"C\" void func_80004000(CpuContext* ZRQ_RESTRICT ctx)");
}

TEST(EmissionRecorders, RecordIntoTheInstalledSetsOnlyAndRestoreThePreviousOnes) {
    // Nothing installed: recording is a no-op.
    EmissionContext::RecordEmittedDirectCallTarget(0x80001000u);
    EmissionContext::RecordEmittedLocalLabel("loc_80001000");

    std::set<uint32_t> calls, labels;
    {
        EmissionSlots slots;
        slots.DirectCallTargets = &calls;
        slots.LocalLabelAddresses = &labels;
        EmissionContextScope scope(slots);
        // Unsorted and with 0x80003000 twice: the set keeps a single copy.
        for (uint32_t target : {0x80003000u, 0x80001000u, 0x80003000u}) EmissionContext::RecordEmittedDirectCallTarget(target);
        // Three of these are recorded: the plain label, the one with blanks around its digits, and
        // loc_0 as address 0. The rest leave no entry: a non-hex tail, a capital L, no digits, no
        // underscore, and 1FFFFFFFF, which needs more than 32 bits.
        for (const char* label : {"loc_80002000", "loc_ 8000A00C ", "loc_inl1_cont_80002004", "Loc_80005000", "loc_",
                                  "loc", "loc_1FFFFFFFF", "loc_0"})
            EmissionContext::RecordEmittedLocalLabel(label);
        {
            std::set<uint32_t> inner;
            EmissionSlots nested;
            nested.DirectCallTargets = &inner;
            // The inner slots replace the outer ones rather than adding to them, so 0x80009000
            // never reaches calls.
            EmissionContextScope innerScope(nested);
            EmissionContext::RecordEmittedDirectCallTarget(0x80009000u);
            EXPECT_EQ(inner, (std::set<uint32_t>{0x80009000u}));
        }
        EmissionContext::RecordEmittedDirectCallTarget(0x80004000u);
    }
    // No slots are installed again, so this target is dropped and is absent from the expected set.
    EmissionContext::RecordEmittedDirectCallTarget(0x80005000u);
    EXPECT_EQ(calls, (std::set<uint32_t>{0x80001000u, 0x80003000u, 0x80004000u}));
    EXPECT_EQ(labels, (std::set<uint32_t>{0x0u, 0x80002000u, 0x8000A00Cu}));
}

TEST(EmissionRecorders, ScopeRestoresTheSlotsWhenEmissionFails) {
    std::set<uint32_t> calls;
    try {
        EmissionSlots slots;
        slots.DirectCallTargets = &calls;
        EmissionContextScope scope(slots);
        // Unwinding destroys the scope before the handler runs, so the slot is already null again
        // afterwards.
        throw std::runtime_error("emission failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(EmissionContext::Slots().DirectCallTargets, nullptr);
}

}  // namespace
}  // namespace recomp
