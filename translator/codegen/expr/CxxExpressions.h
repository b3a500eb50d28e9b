#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ir/IrAddress.h"
#include "ir/IrInstructions.h"
#include "ir/IrValue.h"

namespace recomp {

// The C++ text of IR operands, addresses and destinations, and of every binary operator.
// Register operands go through CxxRegisterAccess, so they follow the current residency.
class CxxExpressions {
public:
    // A constant in signed decimal, a guest register's access text, a temporary's name;
    // "0" for a value without a constant or name, or of another kind.
    static std::string ToExpression(const IrValue& value);
    // As ToExpression, except that a negative constant whose low word lies in
    // [0x80000000, 0x94000000) assigned to a GPR, LR or CTR is written as an unsigned
    // guest address ("0x80000000u"), as the guest meant it.
    static std::string ToRegisterAssignmentExpression(std::string_view destination, const IrValue& value);
    static bool IsUnsigned32BitGuestRegister(std::string_view name) noexcept;
    static std::string ToDestination(std::string_view name);
    // "B" or "(B + offset)"; B is the base register's access text or the base name.
    static std::string Address(const IrAddress& address);
    // 8, 16, 64 for 1, 2, 8 bytes; 32 for every other size.
    static int32_t Bits(int32_t sizeBytes) noexcept;
    // The C++ expression of `binary` over the operand texts. An operator word outside the
    // known set is an argument-out-of-range error naming "Op".
    static std::string BinaryExpressionWithOperands(const IrBinary& binary, std::string_view left,
                                                    std::string_view right);
    // The operand passed as int32_t or uint32_t: cast, unless it is a resident register local
    // (uint32_t already) passed as uint32_t, or a literal, written in the type's own spelling.
    static std::string As32(bool isUnsigned, std::string_view operand);
    static void AppendBinaryExpression(std::string& out, const IrBinary& binary, std::string_view left,
                                       std::string_view right);
};

}  // namespace recomp
