#include "codegen/body/FunctionBodyEmitter.h"
#include "codegen/body/IndexedJumpTable.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codegen/body/DeadReloads.h"
#include "codegen/calls/CarryForwarding.h"
#include "codegen/calls/FloatNanDeferral.h"
#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "codegen/gqr/HoistedGqrs.h"
#include "codegen/memory_ranges/BlockRangeVersions.h"
#include "codegen/memory_ranges/CountedLoopSpans.h"
#include "codegen/memory_ranges/LoopInvariantLoads.h"
#include "codegen/memory_ranges/LoopPointerSpans.h"
#include "codegen/memory_ranges/NaturalLoops.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/memory/MemoryAccessEmitter.h"
#include "codegen/memory/SingleWordStores.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/registers/RepresentationFormatter.h"
#include "codegen/registers/ResidencyBoundarySync.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

constexpr std::string_view kPad = "    ";
constexpr std::string_view kArmPad = "        ";
constexpr std::string_view kNestedArmPad = "            ";

// True when the first "(" of the text closes at its last character, so the whole condition
// already stands in one pair of parentheses.
bool InOneOuterPair(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i + 1 == text.size();
    }
    return false;
}


// The buffer of the calling thread goes back to its cache however the body ends.
class BufferLease {
public:
    BufferLease() : buffer_(std::move(EmissionContext::TextBuffer())) { buffer_.clear(); }
    ~BufferLease() {
        buffer_.clear();
        EmissionContext::TextBuffer() = std::move(buffer_);
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;
    std::string& Text() noexcept { return buffer_; }

private:
    std::string buffer_;
};

class BodyWriter {
public:
    BodyWriter(const FunctionBodyInputs& inputs, RegisterResidency* residency, int32_t bodyOffset, std::string& out)
        : in_(inputs), residency_(residency), bodyOffset_(bodyOffset), out_(out), loopLoads_(inputs.LoopPlans().Loads),
          loopSpans_(inputs.LoopPlans().Spans) {}

    // With dropUnused, the declarations and empty blocks that nothing names, and the
    // reloads no path reads, are left out once the body is written (the names derived
    // from text positions stay as they were).
    void Write(bool dropUnused) {
        const IrFunction& function = *in_.Function;
        JoinLoopFlags(function);
        out_ += "{\n";
        const size_t declarationsAt = out_.size();
        WriteDeclarations();
        bool declared = out_.size() != declarationsAt;
        declarationsEnd_ = out_.size();
        if (residency_ != nullptr) {
            size_t before = out_.size();
            residency_->AppendEntryLoads(out_);
            if (out_.size() != before) out_ += "\n";
        }
        HoistedGqrs::EmitHoistedGqrPrologue(out_, in_.HoistedGqrIndices);
        fmt::format_to(std::back_inserter(out_), "    goto {};\n\n", Label(function.EntryLabel()));
        for (const IrBasicBlock& block : *function.Blocks()) WriteBlock(block);
        if (dropUnused) {
            std::vector<std::pair<size_t, size_t>> dropped;
            if (residency_ != nullptr) dropped = DeadReloads::FindDeadReloadLines(out_, declarationsEnd_);
            declared = DropUnused(declarationsAt, std::move(dropped));
        }
        DeclareRamWindow(declarationsAt, declared);
        out_ += "}";
    }

private:
    const std::string& Label(const std::string& blockLabel) const {
        auto found = in_.Labels->find(blockLabel);
        if (found == in_.Labels->end())
            Fail(ErrorKind::MissingEntry,
                 fmt::format("Block '{}' of '{}' has no C++ label.", blockLabel, in_.FunctionSymbol));
        return found->second;
    }

    void WriteDeclarations() {
        auto line = std::back_inserter(out_);
        const RepresentationEnvironment* representations = in_.Facts.Representations;
        for (const std::string& name : in_.NonRegisterLocals) {
            const size_t begin = out_.size();
            std::optional<ValueRepresentation> representation;
            if (representations != nullptr) representation = representations->Get(name);
            std::string_view initial = RepresentationFormatter::DefaultValue(representation);
            fmt::format_to(line, "    {}{} {}", name.starts_with("abi_saved_lr_") ? "volatile " : "",
                           RepresentationFormatter::ToCxx(representation), name);
            if (!initial.empty()) fmt::format_to(line, " = {}", initial);
            out_ += ";\n";
            droppable_.push_back({begin, out_.size(), name, false});
        }
        for (const std::string& range : in_.RangePointers) {
            const size_t begin = out_.size();
            fmt::format_to(line, "    uint8_t* {} = nullptr;\n", range);
            droppable_.push_back({begin, out_.size(), range, false});
        }
        for (const GqrEntryGuard& guard : in_.GqrGuards)
            fmt::format_to(line, "    const bool {} = ctx->gqr[{}u] == 0x{:08X}u;\n",
                           GqrEntryGuardName(guard.Index, guard.Value), guard.Index, guard.Value);
        const size_t runs = in_.FifoPlan != nullptr ? in_.FifoPlan->Runs().size() : 0;
        if (runs != 0)
            for (const GpuFifoBurstRun& run : in_.FifoPlan->Runs())
                fmt::format_to(line, "    uint8_t {}[{}];\n", run.BufferName, run.TotalBytes);
        for (const LoopInvariantLoad& load : loopLoads_.Loads) {
            fmt::format_to(line, "    {} {} = 0;\n    bool {}_ram = false;\n", LoopInvariantType(load), load.Local, load.Local);
            if (HoldsSingleHalves(load)) fmt::format_to(line, "    PPC_FPR {} = {{}};\n", HalvesLocal(load));
        }
        for (const LoopInvariantRange& range : loopLoads_.Ranges) {
            fmt::format_to(line, "    uint8_t* {} = nullptr;\n", range.Local);
            for (const LoopRangeWord& word : range.Words) fmt::format_to(line, "    uint32_t {} = 0u;\n", word.Local);
        }
        // A loop's sequences may all be written otherwise (without resident registers there
        // are none), so its FPSCR local may go unread.
        for (const std::string& local : loopLoads_.FpscrLocals)
            fmt::format_to(line, "    [[maybe_unused]] uint32_t {} = 0u;\n", local);
        // A span may cover only accesses that are written otherwise (a stack slot through its
        // stack fact), so the host bytes its check sets may go unread.
        for (const LoopPointerSpan& span : loopSpans_.Spans)
            fmt::format_to(line, "    [[maybe_unused]] uint8_t* {} = nullptr;\n", span.Local);
        keptDeclarations_ = !in_.GqrGuards.empty() || runs != 0 || !loopLoads_.Empty() || !loopSpans_.Empty();
        if (!in_.NonRegisterLocals.empty() || !in_.RangePointers.empty() || keptDeclarations_) out_ += "\n";
    }

    // A local that no text after the declarations names is never read, and a label no jump
    // names is never jumped to: both go (an empty block with its label), with the
    // declarations' blank line when no declaration is left, and with them the spans already
    // `dropped`. Whether a declaration is left.
    bool DropUnused(size_t declarationsAt, std::vector<std::pair<size_t, size_t>> dropped) {
        if (droppable_.empty()) {
            Erase(std::move(dropped));
            return declarationsEnd_ != declarationsAt;
        }
        std::unordered_map<std::string_view, int32_t> uses;
        // Most words of a body (registers, the context, helpers) are no droppable name: the
        // names' first letters and lengths turn them away before the map is asked.
        std::bitset<128> firsts;
        uint64_t lengths = 0;
        auto lengthBit = [](size_t length) { return uint64_t{1} << std::min<size_t>(length, 63); };
        for (const Droppable& span : droppable_) {
            uses.emplace(span.Name, 0);
            if (!span.Name.empty()) firsts.set(static_cast<unsigned char>(span.Name.front()) & 127u);
            lengths |= lengthBit(span.Name.size());
        }
        const std::string_view text(out_);
        auto identifierChar = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        };
        for (size_t i = declarationsEnd_; i < text.size();) {
            if (!identifierChar(text[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < text.size() && identifierChar(text[end])) ++end;
            if ((text[i] < '0' || text[i] > '9') && firsts.test(static_cast<unsigned char>(text[i]) & 127u) &&
                (lengths & lengthBit(end - i)) != 0)
                if (auto found = uses.find(text.substr(i, end - i)); found != uses.end()) ++found->second;
            i = end;
        }
        bool declarationLeft = keptDeclarations_;
        for (const Droppable& span : droppable_) {
            // A label names itself once where it is placed.
            const bool used = uses.at(span.Name) > (span.Label ? 1 : 0);
            if (used) declarationLeft = declarationLeft || !span.Label;
            else dropped.emplace_back(span.Begin, span.End);
        }
        if (!declarationLeft && declarationsEnd_ != declarationsAt)
            dropped.emplace_back(declarationsEnd_ - 1, declarationsEnd_);  // the blank line
        Erase(std::move(dropped));
        return declarationLeft;
    }

    // Takes the spans, which do not overlap, out of the text.
    void Erase(std::vector<std::pair<size_t, size_t>> spans) {
        if (spans.empty()) return;
        std::sort(spans.begin(), spans.end());
        std::string kept;
        kept.reserve(out_.size());
        size_t from = 0;
        for (auto [begin, end] : spans) {
            kept.append(out_, from, begin - from);
            from = end;
        }
        kept.append(out_, from, std::string::npos);
        out_.swap(kept);
    }

    // The window is fixed while guest code runs (Memory::RamWindow), so one copy taken at
    // entry serves the whole body; only a body that reaches memory declares it.
    void DeclareRamWindow(size_t declarationsAt, bool besideOthers) {
        if (out_.find(GuestMemoryHelpers::kRamWindow, declarationsAt) == std::string::npos) return;
        out_.insert(declarationsAt, fmt::format("    const Memory::RamWindow {} = Memory::CurrentWindow();\n{}",
                                                GuestMemoryHelpers::kRamWindow, besideOthers ? "" : "\n"));
    }

    void ExitFlush(std::string_view pad) {
        if (residency_ != nullptr) residency_->AppendFlush(out_, pad, ResidencyBoundarySync::Full, true);
    }

    void Edge(std::string& out, std::string_view pad, std::string_view from, const std::string& to) {
        static const NextBlockLabelMap noLayout;
        BlockEdges::RecordEdge(to);
        BlockEdges::EmitGotoUnlessFallthrough(out, pad, from, to, in_.NextBlocks != nullptr ? *in_.NextBlocks : noLayout,
                                              *in_.Labels, in_.FunctionSymbol);
    }

    void Emit(const IrBasicBlock& block, const IrInstruction& instruction, int32_t ordinal, bool frameProven,
              std::optional<uint32_t> linkValue, std::optional<uint32_t> checkedReturn,
              int32_t indentLevel = 1) {
        InstructionSite site;
        site.BlockLabel = block.Label();
        site.CallOrdinal = ordinal;
        site.BodyOffset = bodyOffset_;
        site.IndentLevel = indentLevel;
        site.FrameBaseProven = frameProven;
        site.FallthroughLinkValue = linkValue;
        site.CheckedReturnAddress = checkedReturn;
        InstructionEmitter::EmitInstruction(site, instruction, out_, in_.Facts);
    }

    static bool IsTerminator(const IrInstruction& instruction) {
        switch (instruction.KindId()) {
            case IrKind::Branch:
            case IrKind::Jump:
            case IrKind::Return:
            case IrKind::JumpTable:
            case IrKind::Undefined: return true;
            default: return false;
        }
    }

    void WriteBlock(const IrBasicBlock& block) {
        const std::string& label = block.Label();
        const std::string& cxxLabel = Label(label);
        EmissionContext::RecordEmittedLocalLabel(cxxLabel);
        if (residency_ != nullptr) residency_->BeginBlock(label);
        const size_t blockAt = out_.size();
        fmt::format_to(std::back_inserter(out_), "{}:\n{{\n", cxxLabel);
        const size_t contentAt = out_.size();

        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        const IrInstruction* terminator =
            !instructions.empty() && IsTerminator(*instructions.back()) ? instructions.back().get() : nullptr;
        const int32_t count = static_cast<int32_t>(instructions.size()) - (terminator != nullptr ? 1 : 0);
        const std::vector<bool>* suppressed = nullptr;
        if (in_.Suppressed != nullptr)
            if (auto found = in_.Suppressed->find(label); found != in_.Suppressed->end()) suppressed = &found->second;
        CarryForwarding::BeginBlock(block);
        SingleWordStores::BeginBlock(block);
        const auto ownFpscr = loopLoads_.FpscrOfBlock.find(label);
        std::string loopFpscr = ownFpscr != loopLoads_.FpscrOfBlock.end() ? loopLoads_.FpscrLocals[ownFpscr->second] : "";
        // Where the loop's flag holds, the enables are clear: the sequences read none.
        if (const std::string_view spanFlag = SpanFlagOf(label); !spanFlag.empty() && !loopFpscr.empty())
            loopFpscr = fmt::format("({} != nullptr ? 0u : {})", spanFlag, loopFpscr);
        FloatNanDeferral::BeginBlock(block, suppressed, residency_ != nullptr, loopFpscr);

        std::optional<CountedLoopSpan> span;
        if (in_.CountedLoopRanges && in_.Facts.Representations != nullptr)
            if ((span = CountedLoopSpans::Find(block, *in_.Facts.Representations)))
                WriteCountedLoopPasses(block, *span, count, suppressed);
        std::vector<EarlyRangeResolution> early;
        if (!span && in_.Facts.Representations != nullptr && !HasFifoSlots(label, count))
            early = BlockRangeVersions::Find(block, *in_.Facts.Representations);

        const std::string_view loopFlag = SpanFlagOf(label);
        if (early.empty() && !span && !loopFlag.empty() && LoopFlagTests(block) >= 2) {
            // The block once where the loop's flag holds, once where it does not: the host
            // compiler then drops every test of it in each (it does not merge tests across
            // the fallbacks' joins by itself).
            WriteBothWays(loopFlag, true, block, count, suppressed, nullptr, loopFpscr);
        } else if (early.empty() && !span && loopFlag.empty() && LoopsUnsuppressed(block, terminator, count)) {
            WriteUnsuppressedLoop(block, *terminator->As<IrBranch>(), count, suppressed, loopFpscr);
        } else if (early.empty()) {
            WriteInstructions(block, count, suppressed, nullptr);
        } else {
            // The block once with every early range known non-null, once as it is.
            std::vector<bool> resolved(instructions.size(), false);
            std::string condition;
            for (const EarlyRangeResolution& range : early) {
                resolved[range.Instruction] = true;
                if (auto entry = loopLoads_.RangeOfResolution.find(instructions[range.Instruction].get());
                    entry != loopLoads_.RangeOfResolution.end()) {
                    // Resolved as the loop was entered, its words read then.
                    fmt::format_to(std::back_inserter(condition), "{}({} = {}) != nullptr", condition.empty() ? "" : " && ",
                                   range.Range, loopLoads_.Ranges[entry->second].Local);
                    continue;
                }
                const std::string address = CxxExpressions::Address(IrAddress(range.Base, static_cast<int32_t>(range.Offset)));
                const std::string resolved =
                    fmt::format("ResolveRangeHost({}, {}, 0, {}u, {}, {})", GuestMemoryHelpers::kRamWindow, address,
                                range.Length, range.NeedsRead ? "true" : "false", range.NeedsWrite ? "true" : "false");
                // Within its loop's span, whose check on entry proved every pass's bytes RAM.
                if (auto covered = loopSpans_.Covered.find(instructions[range.Instruction].get());
                    covered != loopSpans_.Covered.end()) {
                    const std::string& span = loopSpans_.Spans[covered->second].Local;
                    fmt::format_to(std::back_inserter(condition), "{}({} = {} != nullptr ? InRamHost({}, {}) : {}) != nullptr",
                                   condition.empty() ? "" : " && ", range.Range, span, GuestMemoryHelpers::kRamWindow,
                                   address, resolved);
                    continue;
                }
                fmt::format_to(std::back_inserter(condition), "{}({} = {}) != nullptr", condition.empty() ? "" : " && ",
                               range.Range, resolved);
            }
            WriteBothWays(condition, false, block, count, suppressed, &resolved, loopFpscr);
        }
        WriteLoopEntryReads(label);
        WriteEnd(block, terminator);
        CarryForwarding::EndBlock();
        SingleWordStores::EndBlock();
        FloatNanDeferral::EndBlock();
        const bool empty = out_.size() == contentAt;
        out_ += "}\n\n";
        // A block whose label no jump names is reached by falling into it, if at all: an
        // empty one goes whole, any other keeps its braces without the label line.
        if (empty) droppable_.push_back({blockAt, out_.size(), cxxLabel, true});
        else droppable_.push_back({blockAt, blockAt + cxxLabel.size() + 2, cxxLabel, true});
    }

    // `if (condition) { the instructions but those `skipped` marks } else { all of them }`,
    // each from the block's entry state.
    void WriteBothWays(std::string_view condition, bool likely, const IrBasicBlock& block, int32_t count,
                       const std::vector<bool>* suppressed, const std::vector<bool>* skipped,
                       std::string_view loopFpscr) {
        fmt::format_to(std::back_inserter(out_), "    if ({}){} {{\n", condition, likely ? " [[likely]]" : "");
        if (residency_ != nullptr) residency_->BeginAlternatives();
        WriteInstructions(block, count, suppressed, skipped);
        out_ += "    } else {\n";
        WriteLastAlternative(block, count, suppressed, loopFpscr);
        out_ += "    }\n";
    }

    // The block's instructions as written, from its entry state, as the last of the copies.
    void WriteLastAlternative(const IrBasicBlock& block, int32_t count, const std::vector<bool>* suppressed,
                              std::string_view loopFpscr) {
        if (residency_ != nullptr) residency_->NextAlternative();
        CarryForwarding::BeginBlock(block);
        FloatNanDeferral::BeginBlock(block, suppressed, residency_ != nullptr, loopFpscr);
        WriteInstructions(block, count, suppressed, nullptr);
        if (residency_ != nullptr) residency_->EndAlternatives();
    }

    // A block that branches back to itself, does paired arithmetic whose enabled exceptions
    // suppress results, and holds nothing that can change FPSCR's enables: its passes can
    // run where a test of them on entering found them clear.
    static bool LoopsUnsuppressed(const IrBasicBlock& block, const IrInstruction* terminator, int32_t count) {
        const IrBranch* branch = terminator != nullptr ? terminator->As<IrBranch>() : nullptr;
        if (branch == nullptr ||
            (!EqualsIgnoreCase(branch->TrueLabel(), block.Label()) && !EqualsIgnoreCase(branch->FalseLabel(), block.Label())))
            return false;
        bool suppressing = false;
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        for (int32_t i = 0; i < count; ++i) {
            if (!LoopInvariantLoads::KeepsFpscrEnables(*instructions[i])) return false;
            if (const IrCall* call = instructions[i]->As<IrCall>())
                if (const PairedInlineSpec* spec = InlineCallSpecs::FindPaired(call->Target()))
                    suppressing = suppressing || spec->TakesContext;
        }
        return suppressing;
    }

    // The loop's passes where FPSCR enables no exception, as it is on entering the block, in
    // a copy of the block that branches back to itself: its paired arithmetic suppresses
    // nothing and so needs no target as it was, and the host compiler then keeps no
    // register's double from pass to pass that only the loop's exit reads. Otherwise the
    // block runs as written.
    void WriteUnsuppressedLoop(const IrBasicBlock& block, const IrBranch& branch, int32_t count,
                               const std::vector<bool>* suppressed, std::string_view loopFpscr) {
        const std::string& label = block.Label();
        const std::string again = Label(label) + "_unsuppressed";
        fmt::format_to(std::back_inserter(out_), "    if (PpcFloatEnablesClearInline(PpcFloatFpscrInline(ctx))) [[likely]] {{\n{}:\n", again);
        if (residency_ != nullptr) residency_->BeginAlternatives();
        {
            EnablesClearScope clear(loopFpscr);
            WriteInstructions(block, count, suppressed, nullptr);
        }
        WriteLoopEntryReads(label);
        const std::string condition = BranchCondition(label, branch);
        auto target = [&](const std::string& to) {
            BlockEdges::RecordEdge(to);
            return EqualsIgnoreCase(to, label) ? again : CxxIdentifiers::RequireLabel(to, *in_.Labels, label, in_.FunctionSymbol);
        };
        WriteIf(condition);
        fmt::format_to(std::back_inserter(out_), " goto {};\n", target(branch.TrueLabel()));
        fmt::format_to(std::back_inserter(out_), "    goto {};\n    }}\n", target(branch.FalseLabel()));
        WriteLastAlternative(block, count, suppressed, loopFpscr);
    }

    // The block's instructions but its terminator, without those `skipped` marks.
    void WriteInstructions(const IrBasicBlock& block, int32_t count, const std::vector<bool>* suppressed,
                           const std::vector<bool>* skipped) {
        const std::string& label = block.Label();
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        for (int32_t i = 0; i < count; ++i) {
            const IrInstruction& instruction = *instructions[i];
            int32_t ordinal = -1;
            if (const auto* call = instruction.As<IrCall>()) {
                ordinal = 0;
                for (int32_t j = 0; j < i; ++j)
                    if (const auto* earlier = instructions[j]->As<IrCall>(); earlier && earlier->Target() == call->Target())
                        ++ordinal;
            }
            if (suppressed != nullptr && static_cast<size_t>(i) < suppressed->size() && (*suppressed)[i]) continue;
            if (skipped != nullptr && (*skipped)[static_cast<size_t>(i)]) continue;
            const std::optional<uint32_t> linkValue = BlockEdges::TryGetLocalFallthroughLr(instructions, i);
            const bool linkWriteDropped = suppressed != nullptr && i > 0 &&
                                          static_cast<size_t>(i - 1) < suppressed->size() &&
                                          (*suppressed)[static_cast<size_t>(i - 1)];
            const std::optional<uint32_t> checkedReturn = linkWriteDropped ? std::nullopt : linkValue;
            const bool frameProven = instruction.Is<IrCall>() && in_.Facts.StackFacts != nullptr &&
                                     InlineGuestThunks::HasLocallyProvenStackFrameBase(instructions, i, *in_.Facts.StackFacts);
            if (auto read = loopLoads_.Reads.find(&instruction); read != loopLoads_.Reads.end()) {
                WriteLoopInvariantRead(block, instruction, loopLoads_.Loads[read->second]);
                continue;
            }
            // The copy where every early range resolved (the only one that skips their
            // resolutions) holds the loop's ranges too: their words were read on entry.
            if (skipped != nullptr)
                if (auto read = loopLoads_.RangeReads.find(&instruction); read != loopLoads_.RangeReads.end()) {
                    WriteLoopRangeRead(instruction, loopLoads_.Ranges[read->second]);
                    continue;
                }
            if (auto span = loopSpans_.Covered.find(&instruction); span != loopSpans_.Covered.end())
                if (WriteThroughLoopSpan(instruction, loopSpans_.Spans[span->second])) continue;
            {
                FifoSlotScope slot(in_.FifoPlan != nullptr ? in_.FifoPlan->Slot(label, i) : nullptr);
                Emit(block, instruction, ordinal, frameProven, linkValue, checkedReturn);
            }
            if (in_.FifoPlan != nullptr)
                if (const GpuFifoBurstRun* run = in_.FifoPlan->Completion(label, i))
                    fmt::format_to(std::back_inserter(out_), "    GX_HLE_FIFO_WriteBurst({}, {}u);\n", run->BufferName,
                                   run->TotalBytes);
            HoistedGqrs::EmitHoistedGqrReloads(out_, kPad, instruction, in_.HoistedGqrIndices, in_.GqrCalleeWriteMasks);
        }
    }

    bool HasFifoSlots(const std::string& label, int32_t count) const {
        if (in_.FifoPlan == nullptr) return false;
        for (int32_t i = 0; i < count; ++i)
            if (in_.FifoPlan->Slot(label, i) != nullptr || in_.FifoPlan->Completion(label, i) != nullptr) return true;
        return false;
    }

    // Every pass of a counted loop, while the check of the pointers' whole span holds: the
    // block's instructions with the covered accesses unchecked, the count register's
    // decrement among them, then the loop's exit as its branch takes it after the last
    // pass. The block runs as written for every pass when the check fails (a count of 0
    // included); the check is made again on entering the block, so it also covers a loop
    // entered from elsewhere.
    void WriteCountedLoopPasses(const IrBasicBlock& block, const CountedLoopSpan& span, int32_t count,
                                const std::vector<bool>* suppressed) {
        using E = CxxExpressions;
        const std::string counter = E::ToExpression(IrValue::Register(span.Counter));
        std::string condition = fmt::format("{} != 0u", counter);
        for (const CountedLoopPointer& pointer : span.Pointers)
            fmt::format_to(std::back_inserter(condition), " && CountedLoopInRam({}, {}, {}, {}, {}, {})",
                           GuestMemoryHelpers::kRamWindow, counter, E::ToExpression(IrValue::Register(pointer.EntryName)),
                           pointer.Step, pointer.First, pointer.End);
        auto line = std::back_inserter(out_);
        fmt::format_to(line, "    if ({}) {{\n", condition);
        // Each pointer's host bytes from its lowest byte of the pass, which the check proved
        // RAM for every pass it covers.
        for (size_t k = 0; k < span.Pointers.size(); ++k) {
            const CountedLoopPointer& pointer = span.Pointers[k];
            const std::string entry = E::ToExpression(IrValue::Register(pointer.EntryName));
            const std::string address = pointer.First == 0 ? entry
                                        : pointer.First > 0 ? fmt::format("{} + {}u", entry, pointer.First)
                                                            : fmt::format("{} - {}u", entry, -pointer.First);
            fmt::format_to(line, "        uint8_t* ppc_span_{} = InRamHost({}, {});\n", k, GuestMemoryHelpers::kRamWindow,
                           address);
        }
        out_ += "        do {\n";
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        constexpr std::string_view pad = "            ";
        auto at = [](const CountedLoopAccess& access) {
            return access.Offset == 0 ? fmt::format("ppc_span_{}", access.Pointer)
                                      : fmt::format("ppc_span_{} + {}", access.Pointer, access.Offset);
        };
        for (int32_t i = 0; i < count; ++i) {
            if (suppressed != nullptr && static_cast<size_t>(i) < suppressed->size() && (*suppressed)[i]) continue;
            const IrInstruction& instruction = *instructions[i];
            const std::optional<CountedLoopAccess>& access = span.Covered[static_cast<size_t>(i)];
            if (!access) {
                Emit(block, instruction, -1, false, std::nullopt, std::nullopt, 3);
            } else if (const auto* load = instruction.As<IrLoad>()) {
                fmt::format_to(line, "{}{} = InRamRead{}({});\n", pad, E::ToDestination(load->Destination()),
                               E::Bits(load->SizeBytes()), at(*access));
                for (const std::string& ps1 : FloatValueExpressions::Ps1OfSingleResult(instruction))
                    fmt::format_to(line, "{}{}\n", pad, ps1);
            } else if (const auto* store = instruction.As<IrStore>()) {
                const int32_t bits = E::Bits(store->SizeBytes());
                std::string value = E::ToExpression(store->Source());
                if (bits != 32) value = fmt::format("static_cast<uint{}_t>({})", bits, value);
                fmt::format_to(line, "{}InRamWrite{}({}, {});\n", pad, bits, at(*access), value);
            }
        }
        for (size_t k = 0; k < span.Pointers.size(); ++k)
            if (span.Pointers[k].Step != 0) fmt::format_to(line, "{}ppc_span_{} += {};\n", pad, k, span.Pointers[k].Step);
        fmt::format_to(line, "        }} while ({} != 0u);\n", counter);
        const std::string& label = block.Label();
        WriteLoopEntryReads(label);
        const auto& exit = instructions.back()->As<IrBranch>()->FalseLabel();
        BlockEdges::RecordEdge(exit);
        fmt::format_to(line, "        goto {};\n    }}\n",
                       CxxIdentifiers::RequireLabel(exit, *in_.Labels, label, in_.FunctionSymbol));
    }

    // An lfs of the loop writes both halves from its single: they are set once on entry, in a
    // register of their own, rather than narrowed again from ps0 on every pass.
    static bool HoldsSingleHalves(const LoopInvariantLoad& load) { return load.IsFloat && load.SizeBytes == 4; }
    static std::string HalvesLocal(const LoopInvariantLoad& load) { return load.Local + "_halves"; }

    static std::string LoopInvariantType(const LoopInvariantLoad& load) {
        return load.IsFloat ? "double" : fmt::format("uint{}_t", CxxExpressions::Bits(load.SizeBytes));
    }

    // On an edge into the loop: its value, when the bytes are RAM now (nothing in the loop
    // can change them, and reading RAM has no effect of its own).
    // What the loops entered through this block's edges read as they are entered, written
    // at the block's end (and at every other way out of it).
    void WriteLoopEntryReads(const std::string& label) {
        if (auto reads = loopLoads_.ReadAtEnd.find(label); reads != loopLoads_.ReadAtEnd.end())
            for (size_t index : reads->second) WriteLoopInvariantEntryRead(loopLoads_.Loads[index]);
        if (auto ranges = loopLoads_.RangesAtEnd.find(label); ranges != loopLoads_.RangesAtEnd.end())
            for (size_t index : ranges->second) WriteLoopRangeEntryRead(loopLoads_.Ranges[index]);
        if (auto reads = loopLoads_.FpscrAtEnd.find(label); reads != loopLoads_.FpscrAtEnd.end())
            for (size_t index : reads->second)
                fmt::format_to(std::back_inserter(out_), "    {} = PpcFloatFpscrInline(ctx);\n", loopLoads_.FpscrLocals[index]);
        if (auto checks = loopSpans_.CheckAtEnd.find(label); checks != loopSpans_.CheckAtEnd.end())
            for (size_t index : checks->second) WriteLoopSpanCheck(index);
    }

    // An access of a loop whose pointers' span the loop's entry checked: through the span's
    // host bytes, or as written when the check failed.
    bool WriteThroughLoopSpan(const IrInstruction& instruction, const LoopPointerSpan& span) {
        const MemoryEmitContext c{out_, kPad, *in_.Facts.Representations, *in_.Facts.KnownValues, *in_.Facts.StackFacts,
                                  in_.Facts.ChainedNames};
        if (const auto* load = instruction.As<IrLoad>()) {
            // lfs writes both halves however its bytes are read: from the word, as anywhere.
            return MemoryAccessEmitter::TryEmitLoadThroughRam(c, *load, span.Local);
        }
        const auto* store = instruction.As<IrStore>();
        return store != nullptr && MemoryAccessEmitter::TryEmitStoreThroughRam(c, *store, span.Local);
    }

    // On an edge into a loop whose accesses walk memory: RAM's host bytes when every byte
    // the passes can reach through each pointer is RAM, the count and the pointers being
    // what the first pass starts with.
    void WriteLoopSpanCheck(size_t index) {
        using E = CxxExpressions;
        const LoopPointerSpan& span = loopSpans_.Spans[index];
        const SpanFlags& joined = spanFlags_[index];
        // Counted down by k to zero, a loop makes count / k passes when k divides the count;
        // any other count skips zero (its passes are not these), and the check fails.
        std::string counter = E::ToExpression(IrValue::Register(span.Counter));
        if (span.CountStep != 1)
            counter = fmt::format("({} % {}u == 0u ? {} / {}u : 0u)", counter, span.CountStep, counter, span.CountStep);
        std::string condition;
        for (const CountedLoopPointer& pointer : span.Pointers)
            fmt::format_to(std::back_inserter(condition), "{}CountedLoopInRam({}, {}, {}, {}, {}, {})",
                           condition.empty() ? "" : " && ", GuestMemoryHelpers::kRamWindow, counter,
                           E::ToExpression(IrValue::Register(pointer.EntryName)), pointer.Step, pointer.First, pointer.End);
        for (size_t load : joined.Loads) fmt::format_to(std::back_inserter(condition), " && {}_ram", loopLoads_.Loads[load].Local);
        if (joined.Fpscr)
            fmt::format_to(std::back_inserter(condition), " && PpcFloatEnablesClearInline({})",
                           loopLoads_.FpscrLocals[*joined.Fpscr]);
        fmt::format_to(std::back_inserter(out_), "    {} = {} ? {}.Host : nullptr;\n", span.Local, condition, GuestMemoryHelpers::kRamWindow);
    }

    // A loop with a span check holds one flag for all its entry facts: the check also asks
    // the values its loads of known addresses read on entry to be RAM's, and FPSCR's
    // enables, as its sequences of double operations read them, to be clear. Its passes then
    // test that one flag (the host compiler merges the tests of one value) where they would
    // test each fact. Those facts are set on entering the loop that holds them, which holds
    // this one, so they are known when the check is made.
    struct SpanFlags {
        std::vector<size_t> Loads;  // by index in loopLoads_.Loads
        std::optional<size_t> Fpscr;  // by index in loopLoads_.FpscrLocals
    };

    void JoinLoopFlags(const IrFunction& function) {
        spanFlags_.assign(loopSpans_.Spans.size(), {});
        for (const IrBasicBlock& block : *function.Blocks()) {
            const auto span = loopSpans_.SpanOfBlock.find(block.Label());
            if (span == loopSpans_.SpanOfBlock.end()) continue;
            SpanFlags& flags = spanFlags_[span->second];
            if (auto fpscr = loopLoads_.FpscrOfBlock.find(block.Label()); fpscr != loopLoads_.FpscrOfBlock.end())
                flags.Fpscr = fpscr->second;
            if (block.Instructions())
                for (const IrInstructionPtr& instruction : *block.Instructions())
                    if (auto read = loopLoads_.Reads.find(instruction.get()); read != loopLoads_.Reads.end() &&
                        std::find(flags.Loads.begin(), flags.Loads.end(), read->second) == flags.Loads.end())
                        flags.Loads.push_back(read->second);
        }
    }

    // How many of the block's instructions test its loop's flag: its loads of values read on
    // entry, its accesses through the span and its double operations (of the sequences, which
    // read the enables through it).
    int32_t LoopFlagTests(const IrBasicBlock& block) const {
        const bool enables = spanFlags_[loopSpans_.SpanOfBlock.at(block.Label())].Fpscr.has_value();
        int32_t tests = 0;
        bool sequence = false;
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (loopLoads_.Reads.contains(instruction.get()) || loopSpans_.Covered.contains(instruction.get())) {
                ++tests;
            } else if (enables && !sequence && LoopInvariantLoads::IsSequenceOperation(*instruction)) {
                sequence = true;
                ++tests;
            }
        }
        return tests;
    }

    // The flag a block of a loop with a span check tests for its entry facts, or empty.
    std::string_view SpanFlagOf(const std::string& label) const {
        const auto span = loopSpans_.SpanOfBlock.find(label);
        return span != loopSpans_.SpanOfBlock.end() ? std::string_view(loopSpans_.Spans[span->second].Local) : "";
    }

    // On an edge into the loop: the range's host bytes, and its words while it is RAM (the
    // base is the loop's throughout, and nothing in the loop writes memory).
    void WriteLoopRangeEntryRead(const LoopInvariantRange& range) {
        auto line = std::back_inserter(out_);
        fmt::format_to(line, "    {} = ResolveRangeHost({}, {}, 0, {}u, true, false);\n    if ({} != nullptr) {{\n", range.Local,
                       GuestMemoryHelpers::kRamWindow,
                       CxxExpressions::Address(IrAddress(range.Base, static_cast<int32_t>(range.Offset))), range.Length,
                       range.Local);
        for (const LoopRangeWord& word : range.Words)
            fmt::format_to(line, "        {} = InRamRead{}({}{});\n", word.Local, CxxExpressions::Bits(word.SizeBytes),
                           range.Local, word.Offset == 0 ? "" : fmt::format(" + {}", word.Offset));
        out_ += "    }\n";
    }

    void WriteLoopRangeRead(const IrInstruction& instruction, const LoopInvariantRange& range) {
        using E = CxxExpressions;
        auto line = std::back_inserter(out_);
        if (const auto* load = instruction.As<IrResolvedLoad>()) {
            fmt::format_to(line, "{}{} = {};\n", kPad, E::ToDestination(load->Destination()),
                           LoopInvariantLoadPlan::WordLocal(range, load->RangeOffset(), load->SizeBytes()));
            return;
        }
        const auto& pair = *instruction.As<IrResolvedLoadPair>();
        const int32_t element = pair.ElementSizeBytes(), low = pair.RangeOffset(), high = low + element;
        fmt::format_to(line, "{}{} = {};\n{}{} = {};\n", kPad, E::ToDestination(pair.FirstDestination()),
                       LoopInvariantLoadPlan::WordLocal(range, pair.Descending() ? high : low, element), kPad,
                       E::ToDestination(pair.SecondDestination()),
                       LoopInvariantLoadPlan::WordLocal(range, pair.Descending() ? low : high, element));
    }

    void WriteLoopInvariantEntryRead(const LoopInvariantLoad& load) {
        fmt::format_to(std::back_inserter(out_),
                       "    {}_ram = LoopInvariantInRam({}, 0x{:08X}u, {}u);\n    if ({}_ram) {} = {}({}, 0x{:08X}u);\n",
                       load.Local, GuestMemoryHelpers::kRamWindow, load.Address, load.SizeBytes, load.Local, load.Local,
                       GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, CxxExpressions::Bits(load.SizeBytes),
                                                      load.IsFloat),
                       GuestMemoryHelpers::kRamWindow, load.Address);
        if (HoldsSingleHalves(load))
            fmt::format_to(std::back_inserter(out_), "    {0}.d = {1};\n    PpcSetPs1FromPs0Inline({0});\n",
                           HalvesLocal(load), load.Local);
    }

    // A load of the loop: the value read on entry, or the access as written when the bytes
    // were not RAM.
    void WriteLoopInvariantRead(const IrBasicBlock& block, const IrInstruction& instruction,
                                const LoopInvariantLoad& load) {
        const IrLoad& read = *instruction.As<IrLoad>();
        const std::string_view spanFlag = SpanFlagOf(block.Label());
        const std::string flag = spanFlag.empty() ? load.Local + "_ram" : std::string(spanFlag);
        fmt::format_to(std::back_inserter(out_), "    if ({}) [[likely]] {{\n        {} = {};\n", flag,
                       CxxExpressions::ToDestination(read.Destination()), load.Local);
        for (const std::string& ps1 :
             FloatValueExpressions::Ps1OfSingleResult(instruction, HoldsSingleHalves(load) ? HalvesLocal(load) : ""))
            fmt::format_to(std::back_inserter(out_), "        {}\n", ps1);
        out_ += "    } else {\n";
        Emit(block, instruction, -1, false, std::nullopt, std::nullopt, 2);
        out_ += "    }\n";
    }

    void WriteEnd(const IrBasicBlock& block, const IrInstruction* terminator) {
        const std::string& label = block.Label();
        if (terminator == nullptr) {
            std::optional<std::string> successor;
            if (in_.Cfg != nullptr)
                if (std::vector<std::string> successors = in_.Cfg->Successors(label); !successors.empty())
                    successor = successors.front();
            if (!successor || IsBlank(*successor)) {
                const auto& instructions = *block.Instructions();
                // An indirect jump's own code already left the function, flushing first.
                if (instructions.empty() || !instructions.back()->Is<IrIndirectJump>()) {
                    ExitFlush(kPad);
                }
                out_ += "    return;\n";
                return;
            }
            Edge(out_, kPad, label, *successor);
            return;
        }
        switch (terminator->KindId()) {
            case IrKind::Undefined:
                Emit(block, *terminator, -1, false, std::nullopt, std::nullopt);
                ExitFlush(kPad);
                out_ += "    return;\n";
                return;
            case IrKind::Return:
                ExitFlush(kPad);
                out_ += "    return;\n";
                return;
            case IrKind::Jump: Edge(out_, kPad, label, terminator->As<IrJump>()->TargetLabel()); return;
            case IrKind::Branch: WriteBranch(label, *terminator->As<IrBranch>()); return;
            case IrKind::JumpTable: WriteJumpTable(block, *terminator->As<IrJumpTable>()); return;
            default: return;
        }
    }

    std::string BranchCondition(const std::string& label, const IrBranch& branch) const {
        if (in_.FlagPlan != nullptr)
            if (auto fused = in_.FlagPlan->FusedBranches.find(label); fused != in_.FlagPlan->FusedBranches.end()) {
                static const RepresentationEnvironment noRepresentations;
                return FlagElision::FusedConditionExpression(
                    fused->second, in_.Facts.Representations != nullptr ? *in_.Facts.Representations : noRepresentations);
            }
        return CxxRegisterAccess::ToCondition(branch.Condition(), branch.ConditionRegister());
    }

    // "    if (condition)", where the condition expressions carry their own outer
    // parentheses: a second pair around an equality makes clang warn
    // (-Wparentheses-equality), so the "if" uses theirs.
    void WriteIf(std::string_view condition) {
        if (InOneOuterPair(condition)) fmt::format_to(std::back_inserter(out_), "    if {}", condition);
        else fmt::format_to(std::back_inserter(out_), "    if ({})", condition);
    }

    void WriteBranch(const std::string& label, const IrBranch& branch) {
        CxxIdentifiers::RequireLabel(branch.TrueLabel(), *in_.Labels, label, in_.FunctionSymbol);
        CxxIdentifiers::RequireLabel(branch.FalseLabel(), *in_.Labels, label, in_.FunctionSymbol);
        const std::string condition = BranchCondition(label, branch);
        std::string otherwise;
        Edge(otherwise, kArmPad, label, branch.FalseLabel());
        WriteIf(condition);
        out_ += " {\n";
        Edge(out_, kArmPad, label, branch.TrueLabel());
        if (!otherwise.empty()) {
            out_ += "    } else {\n";
            out_ += otherwise;
        }
        out_ += "    }\n";
    }

    void WriteJumpTable(const IrBasicBlock& block, const IrJumpTable& table) {
        const std::string& label = block.Label();
        auto line = std::back_inserter(out_);
        const std::string selector = CxxExpressions::ToExpression(IrValue::Register(table.Selector()));
        const std::vector<IrJumpTableCase> none;
        const std::vector<IrJumpTableCase>& cases = table.Cases() != nullptr ? *table.Cases() : none;
        const std::optional<IndexedJumpTable> indexed = IndexedJumpTable::Of(cases);
        if (indexed) {
            out_ += "    {\n";
            if (auto slot = IndexedJumpTable::FindSlot(block, table.Selector(), in_.Facts.KnownValues))
                WriteSlotCases(label, selector, *slot, cases);
            indexed->WriteIndex(out_, selector);
        } else {
            fmt::format_to(line, "    switch (static_cast<uint32_t>({})) {{\n", selector);
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            const IrJumpTableCase& c = cases[i];
            const std::string& target = CxxIdentifiers::RequireLabel(c.TargetLabel(), *in_.Labels, label,
                                                                     in_.FunctionSymbol);
            if (indexed)
                fmt::format_to(line, "    case {}u: // 0x{:08X}\n", i + 1, c.TargetAddress());
            else
                fmt::format_to(line, "    case 0x{:08X}u:\n", c.TargetAddress());
            BlockEdges::RecordEdge(c.TargetLabel());
            fmt::format_to(line, "        goto {};\n        break;\n", target);
        }
        out_ += "    default:\n";
        if (in_.TableFallbackInstructions != nullptr)
            if (auto found = in_.TableFallbackInstructions->find(label); found != in_.TableFallbackInstructions->end())
                for (const IrInstructionPtr& instruction : found->second)
                    Emit(block, *instruction, -1, false, std::nullopt, std::nullopt, 2);
        ExitFlush(kArmPad);
        fmt::format_to(line, "        InvokeIndirectJump({}, ctx);\n        return;\n    }}\n", selector);
        if (indexed) out_ += "    }\n";
    }

    // The case of the table word's slot, taken when the word still holds the case's target:
    // the host's jump then waits for the index alone, not for the table word's load. A slot
    // whose word was rewritten, or any other target, falls through to the dispatch by address.
    // The cases are in table order, one word each, when the table names every target once.
    void WriteSlotCases(const std::string& label, const std::string& selector, const IndexedJumpTable::Slot& slot,
                        const std::vector<IrJumpTableCase>& cases) {
        auto line = std::back_inserter(out_);
        const std::string held = CxxExpressions::ToExpression(IrValue::Register(slot.Base));
        const std::string base = slot.BaseValue ? fmt::format("0x{:08X}u", *slot.BaseValue)
                                                : fmt::format("static_cast<uint32_t>({})", held);
        fmt::format_to(line, "    const uint32_t ppcJumpSlotOffset = static_cast<uint32_t>({}) - {};\n",
                       CxxExpressions::ToExpression(IrValue::Register(slot.Address)), base);
        out_ += "    switch (ppcJumpSlotOffset >> 2 | ppcJumpSlotOffset << 30) {\n";
        for (size_t i = 0; i < cases.size(); ++i) {
            const IrJumpTableCase& c = cases[i];
            const std::string& target = CxxIdentifiers::RequireLabel(c.TargetLabel(), *in_.Labels, label,
                                                                     in_.FunctionSymbol);
            fmt::format_to(line, "    case {}u:\n        if (static_cast<uint32_t>({}) == 0x{:08X}u) {{\n", i, selector,
                           c.TargetAddress());
            BlockEdges::RecordEdge(c.TargetLabel());
            fmt::format_to(line, "            goto {};\n        }}\n        break;\n", target);
        }
        out_ += "    default:\n        break;\n    }\n";
    }

    // A declaration line or a whole block of the text, and the name that keeps it.
    struct Droppable {
        size_t Begin;
        size_t End;
        std::string_view Name;
        bool Label;
    };

    const FunctionBodyInputs& in_;
    RegisterResidency* residency_;
    int32_t bodyOffset_;
    std::string& out_;
    std::vector<Droppable> droppable_;
    size_t declarationsEnd_ = 0;
    bool keptDeclarations_ = false;  // GQR guards or FIFO buffers, which always stay
    const LoopInvariantLoadPlan& loopLoads_;
    const LoopPointerSpanPlan& loopSpans_;
    std::vector<SpanFlags> spanFlags_;
};

}  // namespace

const FunctionBodyInputs::FunctionLoopPlans& FunctionBodyInputs::LoopPlans() const {
    if (loopPlans_ != nullptr) return *loopPlans_;
    auto plans = std::make_shared<FunctionLoopPlans>();
    if ((LoopInvariantLoads || LoopPointerSpans) && Function != nullptr && Function->Blocks() &&
        !Function->Blocks()->empty()) {
        IrCfgPtr built = Cfg == nullptr ? IrCfg::Build(*Function) : nullptr;
        const IrCfg& cfg = Cfg != nullptr ? *Cfg : *built;
        const std::vector<NaturalLoop> loops = NaturalLoops::Find(cfg);
        if (LoopInvariantLoads && Facts.KnownValues != nullptr && Facts.Representations != nullptr)
            plans->Loads = LoopInvariantLoads::Find(*Function, cfg, loops, *Facts.KnownValues, *Facts.Representations);
        if (LoopPointerSpans) plans->Spans = LoopPointerSpans::Find(cfg, loops, CountedLoopRanges ? Facts.Representations : nullptr);
    }
    loopPlans_ = std::move(plans);
    return *loopPlans_;
}

std::vector<std::string> FunctionBodyInputs::ExistingLocalNames() const {
    std::vector<std::string> names = NonRegisterLocals;
    names.insert(names.end(), RangePointers.begin(), RangePointers.end());
    for (const GqrEntryGuard& guard : GqrGuards) names.push_back(GqrEntryGuardName(guard.Index, guard.Value));
    return names;
}

std::string FunctionBodyEmitter::EmitFunctionBody(const FunctionBodyInputs& inputs, RegisterResidency* residency,
                                                  int32_t bodyOffset, bool discard) {
    if (inputs.Function == nullptr || inputs.Labels == nullptr)
        Fail(ErrorKind::BrokenInvariant, "A function body needs its function and its label map.");
    EmissionSlots slots;
    slots.DirectCallTargets = inputs.DirectCallTargets;
    slots.LocalLabelAddresses = inputs.LocalLabelAddresses;
    slots.Residency = residency;
    slots.HoistedGqrs = &inputs.HoistedGqrIndices;
    EmissionContextScope scope(slots);
    BufferLease buffer;
    BodyWriter(inputs, residency, bodyOffset, buffer.Text()).Write(!discard);
    return discard ? std::string() : std::string(buffer.Text());
}

std::string FunctionBodyEmitter::EmitWithResidency(const FunctionBodyInputs& inputs, uint32_t entryPoint,
                                                   int32_t bodyOffset, bool useResidency) {
    if (!useResidency) return EmitFunctionBody(inputs, nullptr, bodyOffset, false);
    std::optional<RegisterResidency> residency = SolveResidency(inputs, entryPoint, bodyOffset);
    return EmitFunctionBody(inputs, residency ? &*residency : nullptr, bodyOffset, false);
}

std::optional<RegisterResidency> FunctionBodyEmitter::SolveResidency(const FunctionBodyInputs& inputs,
                                                                     uint32_t entryPoint, int32_t bodyOffset) {
    RegisterResidency recorder = RegisterResidency::CreateRecorder(inputs.Function->EntryLabel());
    EmitFunctionBody(inputs, &recorder, bodyOffset, true);
    RegisterResidency residency = recorder.Snapshot();
    if (residency.IsEmpty()) return std::nullopt;
    RegisterResidency::RequireResidencyNamesAreFree(residency, entryPoint, inputs.ExistingLocalNames());
    return residency;
}

CxxLabelMap FunctionBodyEmitter::BuildLabelMap(const IrFunction& function) {
    CxxLabelMap labels;
    for (const IrBasicBlock& block : *function.Blocks()) labels[block.Label()] = CxxIdentifiers::SanitizeLabel(block.Label());
    return labels;
}

std::vector<std::string> FunctionBodyEmitter::CollectRangePointers(const IrFunction& function) {
    std::vector<std::string> names;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* range = instruction->As<IrResolveGuestMemoryRange>())
                if (std::find(names.begin(), names.end(), range->Destination()) == names.end())
                    names.push_back(range->Destination());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace recomp
