#include "analysis/SsaResult.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/NameTable.h"
#include "core/RecordText.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrRegisterDataFlowWalk.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

constexpr std::array<std::string_view, 97> kAbiRegisters = {
    "r0",   "r1",   "r2",   "r3",   "r4",   "r5",   "r6",   "r7",   "r8",   "r9",   "r10",  "r11",  "r12",
    "r13",  "r14",  "r15",  "r16",  "r17",  "r18",  "r19",  "r20",  "r21",  "r22",  "r23",  "r24",  "r25",
    "r26",  "r27",  "r28",  "r29",  "r30",  "r31",  "f0",   "f1",   "f2",   "f3",   "f4",   "f5",   "f6",
    "f7",   "f8",   "f9",   "f10",  "f11",  "f12",  "f13",  "f14",  "f15",  "f16",  "f17",  "f18",  "f19",
    "f20",  "f21",  "f22",  "f23",  "f24",  "f25",  "f26",  "f27",  "f28",  "f29",  "f30",  "f31",  "cr0",
    "cr1",  "cr2",  "cr3",  "cr4",  "cr5",  "cr6",  "cr7",  "gqr0", "gqr1", "gqr2", "gqr3", "gqr4", "gqr5",
    "gqr6", "gqr7", "cr",   "lr",   "ctr",  "xer",  "fpscr", "msr", "dar",  "dsisr", "iccr", "tbr", "tbl",
    "tbu",  "hid0", "hid1", "hid2", "srr0", "srr1",
};

// Per-block bit sets over the interned names, one flat array per kind of set.
class BitSets {
public:
    BitSets(size_t sets, size_t words) : words_(words), bits_(sets * words, 0) {}
    uint64_t* operator[](size_t set) noexcept { return bits_.data() + set * words_; }
    const uint64_t* operator[](size_t set) const noexcept { return bits_.data() + set * words_; }

private:
    size_t words_;
    std::vector<uint64_t> bits_;
};

bool Test(const uint64_t* bits, uint32_t id) noexcept { return (bits[id / 64] >> (id % 64)) & 1u; }
void Set(uint64_t* bits, uint32_t id) noexcept { bits[id / 64] |= uint64_t{1} << (id % 64); }

}  // namespace

const std::array<std::string_view, 97>& SsaResult::AbiRegisters() noexcept { return kAbiRegisters; }

const std::array<std::string, 194>& SsaResult::AbiEntryNames() {
    static const std::array<std::string, 194> names = [] {
        std::array<std::string, 194> out;
        for (size_t i = 0; i < kAbiRegisters.size(); ++i) {
            out[2 * i] = std::string(kAbiRegisters[i]);
            out[2 * i + 1] = std::string(kAbiRegisters[i]) + "_0";
        }
        return out;
    }();
    return names;
}

// Every name reaches this test at every read and write, so it parses instead of hashing:
// a family prefix with a register number in its own range (no leading zeros, as the
// table spells them), or one of the unnumbered registers.
bool SsaResult::IsAbiRegister(std::string_view hardwareBase) noexcept {
    // Most names are general-purpose or floating-point registers, told apart first: a
    // letter r or f (any case) and one digit, or two without a leading zero up to 31.
    const size_t size = hardwareBase.size();
    auto digit = [&](size_t i) { return hardwareBase[i] >= '0' && hardwareBase[i] <= '9'; };
    if ((size == 2 || size == 3) && ((hardwareBase[0] | 0x20) == 'r' || (hardwareBase[0] | 0x20) == 'f') && digit(1)) {
        if (size == 2) return true;
        return digit(2) && hardwareBase[1] != '0' && (hardwareBase[1] - '0') * 10 + (hardwareBase[2] - '0') <= 31;
    }
    // Condition register fields come next most often: "cr" (any case) and one digit up to 7.
    if (size == 3 && (hardwareBase[0] | 0x20) == 'c' && (hardwareBase[1] | 0x20) == 'r' && digit(2))
        return hardwareBase[2] <= '7';
    char text[6];
    if (hardwareBase.empty() || hardwareBase.size() > sizeof text) return false;
    size_t digits = hardwareBase.size();
    for (size_t i = 0; i < hardwareBase.size(); ++i) {
        char c = hardwareBase[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        text[i] = c;
        if (c >= '0' && c <= '9') {
            if (digits == hardwareBase.size()) digits = i;
        } else if (digits != hardwareBase.size()) {
            return false;  // a letter after the number
        }
    }
    const std::string_view prefix(text, digits);
    const std::string_view number(text + digits, hardwareBase.size() - digits);
    if (number.empty()) {
        static constexpr std::string_view kUnnumbered[] = {"cr",  "lr",  "ctr", "xer", "fpscr", "msr",
                                                           "dar", "dsisr", "iccr", "tbr", "tbl",  "tbu"};
        return std::find(std::begin(kUnnumbered), std::end(kUnnumbered), prefix) != std::end(kUnnumbered);
    }
    if (number.size() > 2 || (number.size() == 2 && number[0] == '0')) return false;
    const int value = number.size() == 1 ? number[0] - '0' : (number[0] - '0') * 10 + (number[1] - '0');
    if (prefix == "r" || prefix == "f") return value <= 31;
    if (prefix == "cr" || prefix == "gqr") return value <= 7;
    if (prefix == "hid") return value <= 2;
    if (prefix == "srr") return value <= 1;
    return false;
}

bool SsaResult::NamesEntryRegister(std::string_view name) noexcept {
    // Validation asks this of every name it reads and writes, and nearly all of them are a
    // general-purpose, floating-point or condition-field register, bare or versioned: those
    // are read off the characters before the first "_" without cutting the base out first.
    const size_t size = name.size();
    auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    auto ends = [&](size_t i) { return i == size || name[i] == '_'; };
    if (size >= 2 && ((name[0] | 0x20) == 'r' || (name[0] | 0x20) == 'f') && digit(1)) {
        if (ends(2)) return true;
        if (digit(2) && ends(3)) return name[1] != '0' && (name[1] - '0') * 10 + (name[2] - '0') <= 31;
    } else if (size >= 3 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'r' && digit(2) && ends(3)) {
        return name[2] <= '7';
    }
    return IsAbiRegister(RegisterNameUtils::HardwareBase(name));
}

namespace {

constexpr uint32_t kRegisterName = NameTable<false>::kNone;

// The id of a name validation tracks, or kRegisterName for a name whose hardware register
// is an entry register: those are available everywhere, so only the other names (the
// lifter's temporaries) can ever fail and only they take part in the analysis.
uint32_t Track(NameTable<false>& names, std::string_view name) {
    if (SsaResult::NamesEntryRegister(name)) return kRegisterName;
    return names.Intern(name);
}

constexpr uint32_t kEndOfInstruction = kRegisterName - 1;

std::string NthUse(const IrInstruction& instruction, size_t k) {
    std::string name;
    size_t at = 0;
    IrRegisterDataFlow::ForEachUse(instruction, [&](std::string_view use) {
        if (at++ != k) return true;
        name = use;
        return false;
    });
    return name;
}

}  // namespace

void SsaResult::ValidateUseDef() const {
    const std::vector<IrBasicBlock>& blocks = *Function.Blocks();
    const size_t n = blocks.size();
    NameTable<false> names;

    // Exact labels to block indices; the views point into the function's own blocks.
    NameTable<false> blockIndex(n);
    // Every instruction's tracked definitions, and the tracked uses of every instruction but
    // a phi (whose sources are checked by name), each instruction's run closed by
    // kEndOfInstruction: the checking pass reads them back in step instead of walking and
    // looking up every name again. One list each for the whole function, in block order.
    size_t instructionCount = 0;
    for (const IrBasicBlock& block : blocks)
        if (block.Instructions()) instructionCount += block.Instructions()->size();
    std::vector<uint32_t> defs, uses;
    std::vector<size_t> defStart(n), useStart(n);
    defs.reserve(2 * instructionCount);
    uses.reserve(3 * instructionCount);
    // The instructions that name something, block after block (block b's from
    // namedStart[b]), with whether each is a phi: the checking pass walks this instead of
    // reading every instruction's kind again, which was a cache miss per instruction.
    struct Named {
        const IrInstruction* instruction;
        bool phi;
    };
    std::vector<Named> named;
    std::vector<size_t> namedStart(n + 1);
    named.reserve(instructionCount);
    for (size_t b = 0; b < n; ++b) {
        if (blockIndex.InternStatic(blocks[b].Label()) != b)
            throw TranslatorError(ErrorKind::InvalidArgument,
                                  "A block with the label '" + blocks[b].Label() + "' has already been added.",
                                  "blocks");
        defStart[b] = defs.size();
        useStart[b] = uses.size();
        namedStart[b] = named.size();
        const IrInstructionList& instructions = blocks[b].Instructions();
        if (!instructions) continue;
        for (const IrInstructionPtr& instruction : *instructions) {
            // Traces are a third of a lifted function; they, like the other kinds that name
            // nothing, get no run in either list, and the checking pass skips them alike.
            if (IrRegisterDataFlow::NamesNothing(*instruction)) continue;
            const bool phi = instruction->Is<IrPhi>();
            named.push_back({instruction.get(), phi});
            ForEachDefinitionInlined(*instruction, [&](std::string_view name) { defs.push_back(Track(names, name)); });
            defs.push_back(kEndOfInstruction);
            if (phi) continue;
            ForEachUseInlined(*instruction, [&](std::string_view name) { uses.push_back(Track(names, name)); });
            uses.push_back(kEndOfInstruction);
        }
    }

    namedStart[n] = named.size();

    const uint32_t entry = blockIndex.Find(Function.EntryLabel());
    if (entry == NameTable<false>::kNone)
        Fail(ErrorKind::BrokenInvariant, "No single block carries the entry label " + Function.EntryLabel() + ".");
    std::vector<uint32_t> entryUses;
    if (const IrInstructionList& instructions = blocks[entry].Instructions()) {
        for (const IrInstructionPtr& instruction : *instructions)
            ForEachUseInlined(*instruction, [&](std::string_view name) {
                if (uint32_t id = Track(names, name); id != kRegisterName) entryUses.push_back(id);
            });
    }

    const size_t words = (names.Count() + 63) / 64;
    BitSets in(n, words), out(n, words), defined(n, words);
    for (size_t b = 0; b < n; ++b) {
        const size_t end = b + 1 < n ? defStart[b + 1] : defs.size();
        for (size_t k = defStart[b]; k < end; ++k)
            if (defs[k] != kRegisterName && defs[k] != kEndOfInstruction) Set(defined[b], defs[k]);
    }
    // A name the entry block reads but never writes comes from the caller.
    for (uint32_t id : entryUses) {
        if (Test(defined[entry], id)) continue;
        Set(in[entry], id);
        Set(out[entry], id);
    }

    // Predecessors by block index: every one for the phi incoming sets, all but the block
    // itself for the availability passes: block b's are predFrom[predStart[b]] up to
    // predFrom[predStart[b + 1]].
    std::vector<uint32_t> predFrom;
    std::vector<size_t> predStart(n + 1);
    // Blocks have one or two successors, so about two edges per block.
    predFrom.reserve(2 * n + 4);
    for (size_t b = 0; b < n; ++b) {
        predStart[b] = predFrom.size();
        // Labels are unique in the graph (ignoring case), so where it lists this very block
        // at the same place that is the block the lookup would find.
        std::optional<IrCfg::BlockIndex> node;
        if (b < Cfg->BlockCount() && Cfg->Label(static_cast<IrCfg::BlockIndex>(b)) == blocks[b].Label())
            node = static_cast<IrCfg::BlockIndex>(b);
        else
            node = Cfg->IndexOf(blocks[b].Label());
        if (!node) continue;
        for (IrCfg::BlockIndex p : Cfg->PredecessorIndices(*node)) {
            const std::string& label = Cfg->Label(p);
            // The graph is normally built from this very function: same labels, same order.
            uint32_t from = p < n && blocks[p].Label() == label ? p : blockIndex.Find(label);
            if (from == NameTable<false>::kNone)
                Fail(ErrorKind::MissingEntry, "The predecessor label '" + label + "' names no block of the function.");
            predFrom.push_back(from);
        }
    }
    predStart[n] = predFrom.size();

    bool changed = words > 0;
    while (changed) {
        changed = false;
        for (size_t b = 0; b < n; ++b) {
            uint64_t* inB = in[b];
            // The meet over the other predecessors, word by word (most functions need one).
            bool anyOther = false;
            for (size_t k = predStart[b]; k < predStart[b + 1] && !anyOther; ++k) anyOther = predFrom[k] != b;
            if (anyOther) {
                for (size_t w = 0; w < words; ++w) {
                    uint64_t word = ~uint64_t{0};
                    for (size_t k = predStart[b]; k < predStart[b + 1]; ++k)
                        if (predFrom[k] != b) word &= out[predFrom[k]][w];
                    if (word != inB[w]) {
                        inB[w] = word;
                        changed = true;
                    }
                }
            }
            uint64_t* outB = out[b];
            const uint64_t* defB = defined[b];
            for (size_t w = 0; w < words; ++w) {
                uint64_t next = inB[w] | defB[w];
                if (next != outB[w]) {
                    outB[w] = next;
                    changed = true;
                }
            }
        }
    }

    // A name that was never interned (nothing defines or reads it) is available nowhere.
    auto available = [&](const uint64_t* set, std::string_view name) {
        if (SsaResult::NamesEntryRegister(name)) return true;
        uint32_t id = names.Find(name);
        return id != NameTable<false>::kNone && Test(set, id);
    };

    std::vector<uint64_t> working(words), incoming(words);
    for (size_t b = 0; b < n; ++b) {
        const IrInstructionList& instructions = blocks[b].Instructions();
        if (!instructions) continue;
        const std::string& label = blocks[b].Label();
        std::copy(in[b], in[b] + words, working.begin());
        size_t nextDef = defStart[b], nextUse = useStart[b];
        auto addDefinitions = [&] {
            for (uint32_t id; (id = defs[nextDef++]) != kEndOfInstruction;)
                if (id != kRegisterName) Set(working.data(), id);
        };
        bool incomingBuilt = false;
        for (size_t at = namedStart[b]; at < namedStart[b + 1]; ++at) {
            const IrInstruction& instruction = *named[at].instruction;
            if (named[at].phi) {
                const auto& phi = static_cast<const IrPhi&>(instruction);
                if (!incomingBuilt) {
                    std::fill(incoming.begin(), incoming.end(), 0);
                    for (size_t k = predStart[b]; k < predStart[b + 1]; ++k)
                        for (size_t w = 0; w < words; ++w) incoming[w] |= out[predFrom[k]][w];
                    incomingBuilt = true;
                }
                if (phi.Sources()) {
                    for (const auto& [from, name] : *phi.Sources()) {
                        if (!available(incoming.data(), name))
                            Fail(ErrorKind::BrokenInvariant,
                                 "Use of " + name + " in phi at block " + label + " has no incoming definition.");
                    }
                }
                addDefinitions();
                continue;
            }
            for (size_t k = 0;; ++k) {
                const uint32_t id = uses[nextUse++];
                if (id == kEndOfInstruction) break;
                if (id != kRegisterName && !Test(working.data(), id))
                    Fail(ErrorKind::BrokenInvariant, fmt::format("Use of {} in block {} has no dominating definition.",
                                                                 NthUse(instruction, k), label));
            }
            addDefinitions();
        }
    }
}

std::string ToString(const SsaResult& result) {
    return RecordText("SsaResult").Field("Function", result.Function.ToString()).Field("Cfg", "IrCfg").Done();
}

}  // namespace recomp
