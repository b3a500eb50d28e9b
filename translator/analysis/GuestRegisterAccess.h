#pragma once

#include <string_view>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateMask.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

// Which guest registers an IR instruction reads and writes, as masks. The contract analysis
// names registers by their SSA base and counts the hidden effects of callees, thunks and
// helpers; the state liveness names them by their hardware base and handles calls itself.
class GuestRegisterAccess {
public:
    // The register a base name stands for: r0-r31 and f0-f31 (lower case only), cr0-cr7,
    // crb0-crb31 (its field), cr (all fields), xer, ctr, lr, fpscr, gqr0-gqr7, hid0-hid2;
    // anything else names nothing.
    static GuestStateMask OfBase(std::string_view base) noexcept;
    // The name up to a trailing "_<digits>" (or bare "_") that follows its first "_",
    // looked up as a base; blank names name nothing.
    static GuestStateMask OfSsaName(std::string_view name) noexcept;
    // The hardware base of the name (see RegisterNameUtils) looked up as a base.
    static GuestStateMask OfHardwareName(std::string_view name) noexcept;

    // Bits first..31 of one register class; empty past r31.
    static uint32_t FromRegisterOn(int32_t first) noexcept;

    struct Writes {
        GuestStateMask Possible;
        GuestStateMask Definite;
    };

    // Contract analysis view. `callees` may be null (the local contract).
    static GuestStateMask ContractReads(const IrInstruction& instruction, const GuestAbiContractMap* callees);
    static Writes ContractWrites(const IrInstruction& instruction, const GuestAbiContractMap* callees);

    // State liveness view: a call reads only its register arguments and writes its
    // destination; a branch reads only its condition register.
    static GuestStateMask StateReads(const IrInstruction& instruction);
    static GuestStateMask StateWrites(const IrInstruction& instruction);
};

}  // namespace recomp
