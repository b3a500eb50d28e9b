// Special registers, system, cache and trap instructions. A translated game runs as an
// ordinary program: the registers the generated code models are read and written by
// name, supervisor state it does not model is left to the runtime or recorded as a
// comment, and cache, TLB and ordering instructions have no effect of their own.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ir/IrArena.h"
#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

struct SpecialRegister {
    int32_t Number;
    std::string_view Name;
};

constexpr SpecialRegister kModelledRegisters[] = {
    {1, "xer"},     {8, "lr"},      {9, "ctr"},     {26, "srr0"},   {27, "srr1"},   {912, "gqr0"},
    {913, "gqr1"},  {914, "gqr2"},  {915, "gqr3"},  {916, "gqr4"},  {917, "gqr5"},  {918, "gqr6"},
    {919, "gqr7"},  {920, "hid2"},  {1008, "hid0"}, {1009, "hid1"},
};

// Supervisor registers that belong to the operating system (the decrementer, the SPRGs,
// the performance monitor, the breakpoint registers, the L2 cache control and the like):
// their writes go to the runtime instead of becoming silent no-ops.
bool IsPrivileged(int32_t n) noexcept {
    return n == 16 || n == 22 || (n >= 272 && n <= 279) || (n >= 952 && n <= 954) || (n >= 956 && n <= 958) ||
           n == 1010 || n == 1011 || n == 1013 || n == 1017;
}

std::optional<std::string_view> ModelledRegister(int32_t n) noexcept {
    for (const SpecialRegister& r : kModelledRegisters)
        if (r.Number == n) return r.Name;
    return std::nullopt;
}

template <size_t Count>
bool WithCount(C c) {
    return c.OperandCount() == Count;
}

// mflr rD and friends: rD = register / register = rS.
#define MOVE_FROM(spelling, reg)                                              \
    {spelling, [](C c, O out) {                                               \
         if (!WithCount<1>(c)) return false;                                  \
         EmitAssign(out, c.Text(0), RegisterValue(reg));                      \
         return true;                                                         \
     }}
#define MOVE_TO(spelling, reg)                                                \
    {spelling, [](C c, O out) {                                               \
         if (!WithCount<1>(c)) return false;                                  \
         EmitAssign(out, reg, RegisterValue(c.Text(0)));                      \
         return true;                                                         \
     }}

bool Mfspr(C c, O out) {
    if (!WithCount<2>(c)) return false;
    int32_t n = ParseImmediate(c.Text(1));
    if (auto name = ModelledRegister(n)) {
        EmitAssign(out, c.Text(0), RegisterValue(*name));
        return true;
    }
    EmitComment(out, fmt::format("mfspr {} unsupported @ 0x{}", n, c.X8()));
    EmitCall(out, c.Text(0), "PPC_ReadSpr", {ConstValue(n)});
    return true;
}

bool Mtspr(C c, O out) {
    if (!WithCount<2>(c)) return false;
    int32_t n = ParseImmediate(c.Text(0));
    const std::string& source = c.Text(1);
    if (auto name = ModelledRegister(n)) {
        EmitAssign(out, std::string(*name), RegisterValue(source));
        return true;
    }
    EmitComment(out, fmt::format("mtspr {} ({}) @ 0x{}", n, IsPrivileged(n) ? "privileged/OS register" : "unknown SPR",
                                 c.X8()));
    EmitCall(out, "", "PPC_WriteSpr", {ConstValue(n), RegisterValue(source)});
    return true;
}

// Any time-base number other than the upper half reads the lower half.
bool Mftb(C c, O out) {
    EmitCall(out, c.Text(0), "PPC_Mftb", {});
    return true;
}

bool Mftbu(C c, O out) {
    EmitCall(out, c.Text(0), "PPC_Mftbu", {});
    return true;
}

// Segment registers are not modelled: reads see 0, writes do nothing.
bool Mfsr(C c, O out) {
    if (!WithCount<2>(c)) return false;
    ParseImmediate(c.Text(1));
    EmitAssign(out, c.Text(0), ConstValue(0));
    return true;
}

bool Mfsrin(C c, O out) {
    if (!WithCount<2>(c)) return false;
    EmitAssign(out, c.Text(0), ConstValue(0));
    return true;
}

bool Mtsr(C c, O out) {
    if (!WithCount<2>(c)) return false;
    EmitComment(out, fmt::format("mtsr {} @ 0x{} (no-op)", ParseImmediate(c.Text(0)), c.X8()));
    return true;
}

bool Mtsrin(C c, O out) {
    if (!WithCount<2>(c)) return false;
    EmitComment(out, fmt::format("mtsrin @ 0x{} (no-op)", c.X8()));
    return true;
}

bool Sc(C, O out) {
    EmitCall(out, "", "OSSystemCall", {});
    return true;
}

bool Rfi(C, O out) {
    out.push_back(IrArena::Make<IrReturn>(std::nullopt));
    return true;
}

bool NoOp(C c, O out) {
    EmitComment(out, fmt::format("{} @ 0x{} (no-op)", c.Mnemonic(), c.X8()));
    return true;
}

IrValue TrapLeft(C c) { return RegisterValue(GprName(c.FieldA())); }
int32_t TrapCondition(C c) { return static_cast<int32_t>(c.FieldD()); }

bool Tw(C c, O out) {
    EmitCall(out, "", "PPC_TrapWord", {ConstValue(TrapCondition(c)), TrapLeft(c), RegisterValue(GprName(c.FieldB()))});
    return true;
}

bool Twi(C c, O out) {
    EmitCall(out, "", "PPC_TrapWord",
             {ConstValue(TrapCondition(c)), TrapLeft(c), ConstValue(SignExtend16(static_cast<int32_t>(c.Word())))});
    return true;
}

constexpr PpcLiftRow kRows[] = {
    MOVE_FROM("mflr", "lr"),
    MOVE_TO("mtlr", "lr"),
    MOVE_FROM("mfctr", "ctr"),
    MOVE_TO("mtctr", "ctr"),
    MOVE_FROM("mfxer", "xer"),
    MOVE_TO("mtxer", "xer"),
    MOVE_FROM("mfmsr", "msr"),
    MOVE_TO("mtmsr", "msr"),
    {"mfsrin", Mfsrin},
    {"mfspr", Mfspr},
    {"mtspr", Mtspr},
    {"mftb", Mftb},
    {"mftbu", Mftbu},
    {"mfsr", Mfsr},
    {"mtsr", Mtsr},
    {"mtsrin", Mtsrin},
    {"sc", Sc},
    {"rfi", Rfi},
    {"isync", NoOp},
    {"sync", NoOp},
    {"eieio", NoOp},
    {"icbi", NoOp},
    {"dcbf", NoOp},
    {"dcbi", NoOp},
    {"dcba", NoOp},
    {"dcbst", NoOp},
    {"dcbt", NoOp},
    {"dcbtst", NoOp},
    {"tlbie", NoOp},
    {"tlbsync", NoOp},
    {"tw", Tw},
    {"twi", Twi},
};

#undef MOVE_FROM
#undef MOVE_TO

}  // namespace

const PpcLiftFamily& SystemFamily() {
    static const PpcLiftFamily family{"special registers, system, cache and trap", kRows};
    return family;
}

}  // namespace recomp
