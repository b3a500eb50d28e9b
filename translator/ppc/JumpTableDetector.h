#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "guest/ProgramImage.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// The instructions decoded so far for a function, in ascending address order, with the
// position of each address. Searches move by position, so neighbours in the view may be
// apart in memory where code between them has not been reached.
class JumpTableView {
public:
    explicit JumpTableView(std::vector<const PpcInstruction*> ordered);

    const std::vector<const PpcInstruction*>& Instructions() const { return ordered_; }
    size_t Size() const { return ordered_.size(); }
    const PpcInstruction& At(int position) const { return *ordered_[static_cast<size_t>(position)]; }
    // -1 when no instruction at that address is in the view.
    int PositionOf(uint32_t address) const;
    bool Contains(uint32_t address) const { return PositionOf(address) >= 0; }

private:
    std::vector<const PpcInstruction*> ordered_;
};

// Recognises a switch dispatch through ctr: a bounded index selects a 32-bit entry of a
// table (absolute, or relative to the table base) that is moved to ctr and branched to by
// bctr. Pattern matching over the preceding instructions only; never simulates code.
class JumpTableDetector {
public:
    static constexpr int kMoveSearchLimit = 6;
    static constexpr int kSearchLimit = 192;
    static constexpr uint32_t kMaxBound = 511;

    // The table's distinct case targets in table order, or null when no table is found.
    static std::shared_ptr<const std::vector<uint32_t>> TryRecognize(const JumpTableView& view, uint32_t bctrAddress,
                                                                     uint32_t functionStart, uint32_t functionLimit,
                                                                     const ProgramImage& image);

    // A computed branch from the link register, as hand-written code dispatches into
    // unrolled blocks of equal size: "mflr Rl" after a linking branch (taken or not, it
    // sets lr), plus a scaled index ("slwi", "mulli", sums of them), moved to ctr. The
    // possible targets are Base + Stride * k; what bounds k is the function's extent,
    // which the caller knows.
    struct LinkRelativeBranch {
        uint32_t Base;
        uint32_t Stride;
    };
    static std::optional<LinkRelativeBranch> TryRecognizeLinkRelativeBranch(const JumpTableView& view,
                                                                            uint32_t bctrAddress);

    // The matchers TryRecognize is built from; -1 or nullopt when the pattern is absent.
    static int FindPrevious(const JumpTableView& view, int from, std::string_view mnemonic, int maxDistance);
    // The load the register's value at `from` is made from: its last write when that is an
    // "lwz" or "lwzx" into it, or, when that is the relative "add R, Rt, Rb", the
    // "lwzx Rt, Rb, Ri" that wrote Rt (Rb unchanged since). Any other write: -1.
    static int FindPreviousLoad(const JumpTableView& view, int from, const PpcRegisterOperand& reg);
    static std::optional<uint32_t> TryResolveLisAddiConstant(const JumpTableView& view, int from, std::string_view reg);
    static std::optional<uint32_t> TryResolvePcRelativeLoadedConstant(const JumpTableView& view, int from,
                                                                      std::string_view reg, const ProgramImage& image);
    static std::optional<uint32_t> TryResolvePicBaseRegister(const JumpTableView& view, int from,
                                                             std::string_view reg, const ProgramImage& image);
    // gcc's secure-PLT form of the same base, at the "addi" position: a linking branch,
    // then "mflr P", "addis P, P, hi", "addi P, P, lo" with nothing else writing P between:
    // P = the branch's return address + (hi << 16) + lo.
    static std::optional<uint32_t> TryResolveAddisAddiPicBase(const JumpTableView& view, int addi,
                                                              std::string_view reg);
    static std::optional<uint32_t> TryFindUpperBound(const JumpTableView& view, int load, int32_t indexRegister);
    struct CompareImmediate {
        int32_t Register;
        int32_t Immediate;
    };
    static std::optional<CompareImmediate> TryGetCompareImmediate(const PpcInstruction& instruction);
    // Whether the compare at `compare` picks out single values (the first branch on its
    // field before the table load tests equal or less than), as gcc's compare with 0 of
    // a switch's index does beside the real bound, whose branch tests greater than.
    static bool SelectsASingleCase(const JumpTableView& view, int compare, int load);
    static bool IsIndexDerivation(const PpcInstruction& instruction);
    // The largest index an index-deriving "rlwinm" with a mask begin above 0 lets through,
    // or nullopt for any other instruction.
    static std::optional<uint32_t> TryGetMaskBound(const PpcInstruction& instruction);
    // Whether the instruction may write the general-purpose register, from its word.
    static bool DefinesGpr(const PpcInstruction& instruction, int32_t reg);
    static std::optional<uint32_t> TryReadWord(const ProgramImage& image, uint32_t address);
};

}  // namespace recomp
