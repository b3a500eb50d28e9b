/*
 * Checks the text produced for guest registers and branch conditions, driven mostly by tables of a
 * name and its expected C++ expression. The register calls take no residency argument: they find
 * one through the emission context, so constructing a ResidentScope switches their output from
 * context fields to locals for the rest of that scope. Each call made under a residency also
 * records what it touched, which the tests read back afterwards. The name classification
 * underneath is tested on its own at the end, including how version suffixes such as the "_7" in
 * "r3_7" are dropped.
 */
#include <gtest/gtest.h>

#include "CodegenTestSupport.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

using test::ResidentScope;

// Read and Write differ where a name has no assignable home in the context. A CR field is read by
// shifting and masking the whole register, which cannot stand on the left of an assignment, so its
// write form is the plain name. The shift is 28 - 4 * field: cr2 gives 20 and cr7 gives 0. Names
// outside the table's register classes read as "0" and are written under their own name.
struct AccessCase {
    const char* Name;
    const char* Read;
    const char* Write;
    // Only r, f, cr, ctr and xer change form here; lr, srr, msr, hid and gqr have no local and
    // keep their ctx-> form even under a residency.
    const char* ResidentRead;   // while a residency is installed
    const char* ResidentWrite;
};

// Every register class read and written, in context and resident form.
const AccessCase kAccessCases[] = {
    {"r3_7", "ctx->gpr[3]", "ctx->gpr[3]", "r3", "r3"},
    {"r0", "ctx->gpr[0]", "ctx->gpr[0]", "r0", "r0"},
    {"r31_2", "ctx->gpr[31]", "ctx->gpr[31]", "r31", "r31"},
    {"f1_4", "ctx->fpr[1].d", "ctx->fpr[1].d", "f1.d", "f1.d"},
    {"f31", "ctx->fpr[31].d", "ctx->fpr[31].d", "f31.d", "f31.d"},
    {"cr0_3", "((ctx->cr >> 28) & 0xF)", "cr0_3", "((cr >> 28) & 0xF)", "cr0_3"},
    {"CR2", "((ctx->cr >> 20) & 0xF)", "CR2", "((cr >> 20) & 0xF)", "CR2"},
    {"cr7", "((ctx->cr >> 0) & 0xF)", "cr7", "((cr >> 0) & 0xF)", "cr7"},
    {"CR5", "((ctx->cr >> 8) & 0xF)", "CR5", "((cr >> 8) & 0xF)", "CR5"},
    {"Lr", "ctx->lr", "ctx->lr", "ctx->lr", "ctx->lr"},
    {"lr_3", "ctx->lr", "ctx->lr", "ctx->lr", "ctx->lr"},
    {"ctr_4", "ctx->ctr", "ctx->ctr", "ctr", "ctr"},
    {"CTR", "ctx->ctr", "ctx->ctr", "ctr", "ctr"},
    {"cr_1", "ctx->cr", "ctx->cr", "cr", "cr"},
    {"xer_2", "ctx->xer", "ctx->xer", "xer", "xer"},
    {"srr0", "ctx->srr0", "ctx->srr0", "ctx->srr0", "ctx->srr0"},
    {"SRR1_1", "ctx->srr1", "ctx->srr1", "ctx->srr1", "ctx->srr1"},
    {"msr", "ctx->msr", "ctx->msr", "ctx->msr", "ctx->msr"},
    {"hid0", "ctx->hid0", "ctx->hid0", "ctx->hid0", "ctx->hid0"},
    {"HID1_2", "ctx->hid1", "ctx->hid1", "ctx->hid1", "ctx->hid1"},
    {"hid2", "ctx->hid2", "ctx->hid2", "ctx->hid2", "ctx->hid2"},
    {"gqr0", "ctx->gqr[0]", "ctx->gqr[0]", "ctx->gqr[0]", "ctx->gqr[0]"},
    {"GQR7_1", "ctx->gqr[7]", "ctx->gqr[7]", "ctx->gqr[7]", "ctx->gqr[7]"},
    // Names that read as "0": no guest register of this table.
    {"R3", "0", "R3", "0", "R3"},
    {"F1", "0", "F1", "0", "F1"},
    {"r32", "0", "r32", "0", "r32"},
    {"f32", "0", "f32", "0", "f32"},
    {"gqr8", "0", "gqr8", "0", "gqr8"},
    {"cr8", "0", "cr8", "0", "cr8"},
    {"fpscr", "0", "fpscr", "0", "fpscr"},
    {"dar", "0", "dar", "0", "dar"},
    {"tbl", "0", "tbl", "0", "tbl"},
    {"ea_1", "0", "ea_1", "0", "ea_1"},
};

TEST(CxxRegisterAccess, ReadsAndWritesEveryRegisterClass) {
    for (const AccessCase& c : kAccessCases) {
        EXPECT_EQ(CxxRegisterAccess::RegisterToCtxRead(c.Name), c.Read) << c.Name;
        EXPECT_EQ(CxxRegisterAccess::RegisterToCtxWrite(c.Name), c.Write) << c.Name;
    }
}

// The scope must exist before the loop. Its residency accepts registers as they come and notes
// them, so the expectations after the loop depend on the whole table having been run.
TEST(CxxRegisterAccess, ResidentRegistersReadAndWriteTheirLocals) {
    ResidentScope resident;
    for (const AccessCase& c : kAccessCases) {
        EXPECT_EQ(CxxRegisterAccess::RegisterToCtxRead(c.Name), c.ResidentRead) << c.Name;
        EXPECT_EQ(CxxRegisterAccess::RegisterToCtxWrite(c.Name), c.ResidentWrite) << c.Name;
    }
    RegisterResidency& residency = resident.Residency();
    // Suffixes are gone and duplicates merge: r3_7, r0 and r31_2 give 0, 3 and 31. Rejected names
    // such as R3 and r32 leave no trace.
    EXPECT_EQ(residency.UsedGprs(), (std::set<int32_t>{0, 3, 31}));
    EXPECT_EQ(residency.UsedFprs(), (std::set<int32_t>{1, 31}));
    EXPECT_TRUE(residency.UsesCr() && residency.WritesCr());  // "cr" written; field reads only read
    EXPECT_TRUE(residency.UsesCtr() && residency.WritesCtr());
    EXPECT_TRUE(residency.UsesXer() && residency.WritesXer());
    // The declaration order is fixed whatever the order of access: general registers ascending,
    // then float registers ascending, then cr, ctr and xer.
    EXPECT_EQ(residency.DeclaredLocalNames(),
              (std::vector<std::string>{"r0", "r3", "r31", "f1", "f31", "cr", "ctr", "xer"}));
}

TEST(CxxRegisterAccess, TheRealPassRefusesRegistersTheRecordingDidNotSee) {
    // The recording holds just a read of r3 and a write of ctr. Snapshot turns it into the
    // residency of the real pass, which can no longer take in new registers.
    RegisterResidency recorder = RegisterResidency::CreateRecorder("0x80000000");
    recorder.Gpr(3, false);
    recorder.Ctr(true);
    RegisterResidency real = recorder.Snapshot();
    EmissionSlots slots;
    // The slots keep a pointer, so the snapshot has to outlive the scope. Declaring real, slots
    // and scope in this order ensures it, as locals are destroyed in reverse.
    slots.Residency = &real;
    EmissionContextScope scope(slots);
    EXPECT_EQ(CxxRegisterAccess::RegisterToCtxRead("r3_1"), "r3");
    EXPECT_EQ(CxxRegisterAccess::RegisterToCtxWrite("ctr_2"), "ctr");
    struct Refused {
        const char* Name;
        bool Write;
        const char* Message;
    };
    // Being recorded is judged per kind of access: r3 has a local, yet writing it is refused
    // because it was only read while recording. The cr0 case names cr in its message, since a
    // field read needs the whole register.
    for (const Refused& r : {Refused{"r3_1", true, "Register residency did not localize r3 for this function body."},
                             Refused{"r4", false, "Register residency did not localize r4 for this function body."},
                             Refused{"f2", false, "Register residency did not localize f2 for this function body."},
                             Refused{"cr0", false, "Register residency did not localize cr for this function body."},
                             Refused{"xer", true, "Register residency did not localize xer for this function body."}}) {
        try {
            if (r.Write) CxxRegisterAccess::RegisterToCtxWrite(r.Name);
            else CxxRegisterAccess::RegisterToCtxRead(r.Name);
            // Reached only when no exception was thrown. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << r.Name << " was accepted";
        } catch (const TranslatorError& e) {
            // The refusal counts as a broken invariant: the locals are declared from the
            // recording, so an unrecorded access would use a local that was not declared or would
            // miss its write-back.
            EXPECT_EQ(e.Kind(), ErrorKind::BrokenInvariant);
            EXPECT_STREQ(e.what(), r.Message);
        }
    }
}

// For a CR field, the mask is the condition's bit in a nibble (lt 8, gt 4, eq 2, so 1) shifted
// left by 28 - 4 * field. "beq" on cr3 gives 2 << 16 = 0x00020000. The negated kinds bge, ble, bne
// and bns use the same mask and compare with == 0 instead.
struct ConditionCase {
    const char* Kind;
    const char* Register;
    const char* Expected;
    // Raw conditions are rewritten inside their text: ctx->ctr becomes ctr, and GetCRBit(ctx, ...)
    // becomes GetCRBitResident(cr, ...).
    const char* Resident;
};

// Every branch kind over CR fields, the count register and raw conditions.
const ConditionCase kConditionCases[] = {
    {"blt", "cr0_3", "((ctx->cr & 0x80000000u) != 0)", "((cr & 0x80000000u) != 0)"},
    {"bge", "cr0", "((ctx->cr & 0x80000000u) == 0)", "((cr & 0x80000000u) == 0)"},
    {"bgt", "cr1", "((ctx->cr & 0x04000000u) != 0)", "((cr & 0x04000000u) != 0)"},
    {"ble", "cr2_1", "((ctx->cr & 0x00400000u) == 0)", "((cr & 0x00400000u) == 0)"},
    {"beq", "cr3", "((ctx->cr & 0x00020000u) != 0)", "((cr & 0x00020000u) != 0)"},
    {"bne", "cr0_3", "((ctx->cr & 0x20000000u) == 0)", "((cr & 0x20000000u) == 0)"},
    {"BNE", "cr1_7", "((ctx->cr & 0x02000000u) == 0)", "((cr & 0x02000000u) == 0)"},
    {"bso", "cr0", "((ctx->cr & 0x10000000u) != 0)", "((cr & 0x10000000u) != 0)"},
    {"bns", "CR6", "((ctx->cr & 0x00000010u) == 0)", "((cr & 0x00000010u) == 0)"},
    {"blt", "cr7", "((ctx->cr & 0x00000008u) != 0)", "((cr & 0x00000008u) != 0)"},
    {"bdnz", "ctr_4", "(ctx->ctr != 0)", "(ctr != 0)"},
    {"BDZ", "ctr", "(ctx->ctr == 0)", "(ctr == 0)"},
    {"bc", "ctr", "ctx->ctr", "ctr"},
    // A field test on a value that is no CR field tests the bit of its low nibble.
    {"bne", "r3_1", "((ctx->gpr[3] & 0x2) == 0)", "((r3 & 0x2) == 0)"},
    {"beq", "t", "((t & 0x2) != 0)", "((t & 0x2) != 0)"},
    {"bgt", "t", "((t & 0x4) != 0)", "((t & 0x4) != 0)"},
    {"ble", "t", "((t & 0x4) == 0)", "((t & 0x4) == 0)"},
    {"blt", "t", "((t & 0x8) != 0)", "((t & 0x8) != 0)"},
    {"bge", "t", "((t & 0x8) == 0)", "((t & 0x8) == 0)"},
    {"bso", "t", "((t & 0x1) != 0)", "((t & 0x1) != 0)"},
    {"bns", "t", "((t & 0x1) == 0)", "((t & 0x1) == 0)"},
    // cr8 is no field: the raw path reads it as a temporary.
    {"beq", "cr8", "((cr8 & 0x2) != 0)", "((cr8 & 0x2) != 0)"},
    {"raw", "((true) && ((GetCRBit(ctx, 0, 2) == true)))", "((true) && ((GetCRBit(ctx, 0, 2) == true)))",
     "((true) && ((GetCRBitResident(cr, 0, 2) == true)))"},
    {"raw", "(ctx->ctr != 0) && (ctx->ctr != 1)", "(ctx->ctr != 0) && (ctx->ctr != 1)", "(ctr != 0) && (ctr != 1)"},
    {"raw", "", "", ""},
};

TEST(CxxRegisterAccess, ToConditionCoversEveryKind) {
    for (const ConditionCase& c : kConditionCases)
        EXPECT_EQ(CxxRegisterAccess::ToCondition(c.Kind, c.Register), c.Expected) << c.Kind << " " << c.Register;
    // Installed only after the first loop, which needs the context forms; from here to the end of
    // the test the same inputs give the resident forms.
    ResidentScope resident;
    for (const ConditionCase& c : kConditionCases)
        EXPECT_EQ(CxxRegisterAccess::ToCondition(c.Kind, c.Register), c.Resident) << c.Kind << " " << c.Register;
}

TEST(CxxRegisterAccess, RawConditionsRecordOnlyTheRegistersTheyMention) {
    // A condition that names no register must leave the residency empty, otherwise locals would be
    // declared and synced for nothing.
    ResidentScope resident;
    EXPECT_EQ(CxxRegisterAccess::ResidentRawCondition("(x != 0)"), "(x != 0)");
    EXPECT_TRUE(resident.Residency().IsEmpty());
    // The returned text is dropped; the call is made for its side effect of recording a read of
    // cr, with no write and no use of ctr.
    CxxRegisterAccess::ResidentRawCondition("GetCRBit(ctx, 1, 0)");
    EXPECT_TRUE(resident.Residency().UsesCr());
    EXPECT_FALSE(resident.Residency().UsesCtr());
    EXPECT_FALSE(resident.Residency().WritesCr());
}

// The pair is the bit within the field and whether it must be set for the branch to be taken. Case
// is ignored, but the kind must match whole: "bltl" gets mask 0, and so does "bdz", which tests
// the count register rather than a CR field.
TEST(CxxRegisterAccess, CrFieldConditionTest) {
    EXPECT_EQ(CxxRegisterAccess::CrFieldConditionTest("BLT"), (CrFieldCondition{8, true}));
    EXPECT_EQ(CxxRegisterAccess::CrFieldConditionTest("bns"), (CrFieldCondition{1, false}));
    EXPECT_EQ(CxxRegisterAccess::CrFieldConditionTest("bltl"), (CrFieldCondition{0, false}));
    EXPECT_EQ(CxxRegisterAccess::CrFieldConditionTest("bdz"), (CrFieldCondition{0, false}));
}

// A suffix counts as a version only if digits follow the underscore, so r3_ and r3_x are no
// registers. The r and f classes need lower case, while CR fields and special registers accept
// either. Number is -1 for a special register without an index, whereas gQr7 carries 7.
TEST(RegisterNames, ClassifiesBasesAndSpans) {
    struct Case {
        const char* Name;
        RegisterClass Class;
        int32_t Number;
    };
    const Case cases[] = {
        {"r31", RegisterClass::Gpr, 31},   {"r32", RegisterClass::None, -1},     {"R3", RegisterClass::None, -1},
        {"f05", RegisterClass::Fpr, 5},    {"f1_12", RegisterClass::Fpr, 1},     {"CR7", RegisterClass::CrField, 7},
        {"cr8", RegisterClass::None, -1},  {"Ctr", RegisterClass::Special, -1},  {"HID2", RegisterClass::Special, -1},
        {"gQr7", RegisterClass::Special, 7}, {"gqr8", RegisterClass::None, -1},  {"fpscr", RegisterClass::None, -1},
        {"r3_", RegisterClass::None, -1},  {"r3_x", RegisterClass::None, -1},    {"lr_2", RegisterClass::Special, -1},
        {"_5", RegisterClass::None, -1},   {"addr_lwz_80001234", RegisterClass::None, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegisterNames::Classify(c.Name), (RegisterClassification{c.Class, c.Number})) << c.Name;

    EXPECT_EQ(RegisterNames::RegisterBaseSpan("r3_12"), "r3");
    EXPECT_EQ(RegisterNames::RegisterBaseSpan("r3_"), "r3_");
    EXPECT_EQ(RegisterNames::RegisterBaseSpan("_5"), "");
    // This variant cuts at the first underscore whatever follows it, unlike RegisterBaseSpan,
    // which leaves "r3_" whole.
    EXPECT_EQ(CxxRegisterAccess::BaseRegisterSpan("addr_lwz_80001234"), "addr");
    EXPECT_EQ(RegisterNames::GetRegisterBaseName("f3_12"), "f3");
    const std::string whole = "addr_lwz_80001234";
    // With nothing to strip, the argument itself comes back by reference. The result is therefore
    // valid only as long as the string passed in.
    EXPECT_EQ(&RegisterNames::GetRegisterBaseName(whole), &whole);

    int32_t index = 0;
    // The index parsers accept upper case, although Classify rejects "R3".
    EXPECT_TRUE(RegisterNames::TryParseGprRegisterIndex("R3", index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(RegisterNames::TryParseGprRegisterIndex("r31_4", index));
    EXPECT_EQ(index, 31);
    EXPECT_FALSE(RegisterNames::TryParseGprRegisterIndex("r32", index));
    // A failed parse overwrites the output with -1 instead of keeping the 31 from the call before.
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(RegisterNames::TryParseFloatRegisterIndex("F13", index));
    EXPECT_EQ(index, 13);
    // The argument registers are f1 to f13, so both neighbours are tried.
    EXPECT_FALSE(RegisterNames::IsAbiFloatArgumentRegister("f0"));
    EXPECT_TRUE(RegisterNames::IsAbiFloatArgumentRegister("f13_2"));
    EXPECT_FALSE(RegisterNames::IsAbiFloatArgumentRegister("f14"));
    // A CR field needs a local of its own because its write form is the bare name; lr and r5 are
    // written to their context field.
    EXPECT_FALSE(RegisterNames::IsCpuRegisterNoLocalNeeded("cr0_3"));
    EXPECT_TRUE(RegisterNames::IsCpuRegisterNoLocalNeeded("lr_2"));
    EXPECT_TRUE(RegisterNames::IsCpuRegisterNoLocalNeeded("r5_1"));
}

TEST(RegisterNames, IsFloatValueFromRegisterOrRepresentation) {
    // The map is keyed by base name, so tmp_3 finds the entry for tmp. f2_1 has no entry and is a
    // float by its register class alone.
    RepresentationEnvironment representations({{"tmp", ValueRepresentation::Double}, {"n", ValueRepresentation::Int32}});
    EXPECT_TRUE(RegisterNames::IsFloatValue(IrValue::Register("f2_1"), representations));
    EXPECT_TRUE(RegisterNames::IsFloatValue(IrValue::Register("tmp_3"), representations));
    EXPECT_FALSE(RegisterNames::IsFloatValue(IrValue::Register("n"), representations));
    EXPECT_FALSE(RegisterNames::IsFloatValue(IrValue::Register("r3"), representations));
    EXPECT_FALSE(RegisterNames::IsFloatValue(IrValue::Register(""), representations));
    EXPECT_FALSE(RegisterNames::IsFloatValue(IrValue::Imm(1), representations));
}

}  // namespace
}  // namespace recomp
