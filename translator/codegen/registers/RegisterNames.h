#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"
#include "ir/IrValue.h"

namespace recomp {

// What a register base names in generated code. A name without a class is a temporary
// or a condition-register local of the function, never a guest register.
enum class RegisterClass : int32_t { None = 0, Gpr = 1, Fpr = 2, CrField = 3, Special = 4 };

struct RegisterClassification {
    RegisterClass Class = RegisterClass::None;
    int32_t Number = -1;  // GPR, FPR, CR field or GQR number; -1 otherwise
    bool operator==(const RegisterClassification&) const = default;
};

// Register names of SSA values and the fixed texts through which generated code reaches
// the guest registers. The 32-entry name tables are built once and shared by all threads.
class RegisterNames {
public:
    // The name before its first "_" when at least one character follows it and all of them
    // are decimal digits (an SSA version); otherwise the whole name.
    static std::string_view RegisterBaseSpan(std::string_view name) noexcept;
    // RegisterBaseSpan as a string; suffixed names come from a per-thread cache that is
    // emptied once it holds 8192 entries, so a returned base is valid until the thread's
    // next call.
    static const std::string& GetRegisterBaseName(const std::string& name);

    // r0..r31 and f0..f31 (lower-case prefix, one or two digits), cr0..cr7 (either case),
    // and the special registers lr, cr, ctr, xer, msr, hid0..hid2, srr0, srr1, gqr0..gqr7
    // in any case.
    static RegisterClassification ClassifyRegisterBase(std::string_view base) noexcept;
    // The generator's classification of a name: its base span, classified.
    static RegisterClassification Classify(std::string_view name) noexcept {
        return ClassifyRegisterBase(RegisterBaseSpan(name));
    }
    static bool IsGuestRegister(std::string_view name) noexcept { return Classify(name).Class != RegisterClass::None; }

    static bool IsFloatRegister(std::string_view name) noexcept { return Classify(name).Class == RegisterClass::Fpr; }
    static bool IsAbiFloatArgumentRegister(std::string_view name) noexcept;
    // A register value that names an FPR, or whose representation is a float type.
    static bool IsFloatValue(const IrValue& value, const RepresentationEnvironment& representations);
    static bool IsCpuRegisterNoLocalNeeded(std::string_view name) noexcept;

    // The names every instruction defines or uses that are no guest register reached
    // through the context or a resident local (temporaries, CR fields), so the body must
    // declare them. A name that differs from an earlier one only in letter case is the
    // same local; range pointers are declared apart and CR field sets write into the
    // whole CR, so neither contributes its definition. Sorted by plain code-unit order.
    static std::vector<std::string> CollectNonRegisterLocals(const IrFunction& function);

    // "r"/"R" (respectively "f"/"F") and a decimal number 0..31 in the rest of the base
    // span, blanks and sign allowed; -1 otherwise.
    static bool TryParseGprRegisterIndex(std::string_view name, int32_t& index) noexcept;
    static bool TryParseFloatRegisterIndex(std::string_view name, int32_t& index) noexcept;

    // Table entries for 0..31, built on the spot for any other number.
    static std::string GprRegisterName(int32_t n);     // "r" + n
    static std::string FprRegisterName(int32_t n);     // "f" + n
    static std::string FprScalarLocalName(int32_t n);  // "f" + n + ".d"
    static std::string CtxGprName(int32_t n);          // "ctx->gpr[" + n + "]"
    static std::string CtxFprScalarName(int32_t n);    // "ctx->fpr[" + n + "].d"
};

}  // namespace recomp
