/*
 * Infers the calling-convention facts of guest functions from their IR and memoises the result by
 * address. A query resolves its target text to a loaded address, reads the memo, and otherwise
 * analyses the function. That analysis asks this same provider about its callees, so queries
 * recurse on one thread, and the thread's InFlight set cuts cycles. A cut makes a result depend on
 * where the walk began, so a parallel prewarm has two phases: the first memoises results that no
 * cut touched and sets the others aside with the callees they asked about, and the second replays
 * the single-thread walk over those records to settle them. The memo and the target cache are
 * shared between threads; the in-flight set and the frame stacks belong to one thread.
 */
#include "native/InferredGuestFunctionAbiProvider.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/BasicBlockBuilder.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaResult.h"
#include "analysis/SsaTransformer.h"
#include "core/IndexedParallel.h"
#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLifter.h"
#include "native/GuestFunctionAbiInference.h"
#include "ppc/PpcDisassembler.h"

namespace recomp {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the names a fixed order whatever order the set iterates in. The comparison is plain string
// order, so "f10" comes before "f2".
std::vector<std::string> SortedNames(const IgnoreCaseSet& names) {
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace

std::string ToString(const GuestAbiPrewarmReport& report) {
    return RecordText("GuestAbiPrewarmReport")
        .Field("AddressCount", report.AddressCount)
        .Field("PhaseASeconds", report.PhaseASeconds)
        .Field("PhaseBSeconds", report.PhaseBSeconds)
        .Field("PhaseBComputedCount", report.PhaseBComputedCount)
        .Done();
}

InferredGuestFunctionAbiProvider::InferredGuestFunctionAbiProvider(std::shared_ptr<const ProgramImage> image,
                                                                   std::shared_ptr<const ICanonicalIrProvider> store,
                                                                   int32_t maxInstructions, int32_t maxBytes)
    : image_(std::move(image)),
      store_(std::move(store)),
      maxInstructions_(maxInstructions),
      maxBytes_(maxBytes) {
    // Only the image is mandatory. A null store is accepted, and Analyze then lifts the function
    // itself.
    if (!image_) Fail(ErrorKind::InvalidArgument, "The inferred ABI provider needs a program image.");
}

// Pads to eight upper-case digits, so 0x1F0 becomes "func_000001F0". The prewarm code puts its
// addresses through this spelling to enter by the same public query as the IR's own call targets.
std::string InferredGuestFunctionAbiProvider::FunctionTargetName(uint32_t address) {
    return fmt::format("func_{:08X}", address);
}

std::string InferredGuestFunctionAbiProvider::LabelFor(uint32_t address) { return fmt::format("0x{:08X}", address); }

bool InferredGuestFunctionAbiProvider::TryResolveTargetAddress(std::string_view target, uint32_t& address) const {
    std::string key(target);
    {
        decltype(targetAddressCache_)::const_accessor found;
        if (targetAddressCache_.find(found, key)) {
            // A negative entry is a remembered refusal, so a target that does not parse or is not
            // loaded is turned down without another look at the image. `address` is left untouched
            // in that case.
            if (found->second < 0) return false;
            address = static_cast<uint32_t>(found->second);
            return true;
        }
    }
    uint32_t parsed = 0;
    // The signed 64-bit slot holds every 32-bit address beside the -1 marker: 0xFFFFFFFF is stored
    // as 4294967295 and cannot be mistaken for a refusal.
    int64_t resolved = -1;
    if (GuestTargetParser::TryParseAddress(target, parsed) && image_->IsLoadedAddress(parsed)) resolved = parsed;
    decltype(targetAddressCache_)::accessor slot;
    targetAddressCache_.insert(slot, key);
    slot->second = resolved;
    if (resolved < 0) return false;
    address = parsed;
    return true;
}

// True means the analysis has finished, not that it succeeded: `abi` may come back null, which
// records a failed analysis. Callers have to test the pointer as well.
bool InferredGuestFunctionAbiProvider::TryGetMemo(uint32_t address, SharedGuestFunctionAbi& abi) const {
    decltype(abiCache_)::const_accessor found;
    if (!abiCache_.find(found, address)) return false;
    abi = found->second;
    return true;
}

void InferredGuestFunctionAbiProvider::StoreMemo(uint32_t address, SharedGuestFunctionAbi abi) const {
    // Last writer wins; two threads analysing one address store equal results.
    decltype(abiCache_)::accessor slot;
    abiCache_.insert(slot, address);
    slot->second = std::move(abi);
}

// Counts a memoised failure as done, so a prewarm does not repeat an analysis that threw.
bool InferredGuestFunctionAbiProvider::IsMemoised(uint32_t address) const {
    SharedGuestFunctionAbi ignored;
    return TryGetMemo(address, ignored);
}

// Copies the memo into address order. Null values are kept and mark the functions whose analysis
// failed.
std::map<uint32_t, SharedGuestFunctionAbi> InferredGuestFunctionAbiProvider::MemoContents() const {
    std::map<uint32_t, SharedGuestFunctionAbi> contents;
    for (const auto& [address, abi] : abiCache_) contents.emplace(address, abi);
    return contents;
}

bool InferredGuestFunctionAbiProvider::TryGetGuestFunctionAbi(std::string_view target,
                                                              SharedGuestFunctionAbi& abi) const {
    // Set before anything can fail, so a false return leaves the empty facts in `abi`; Answer
    // writes to it only when it returns true.
    abi = GuestFunctionAbi::Empty();
    uint32_t address = 0;
    if (!TryResolveTargetAddress(target, address)) return false;

    ThreadAnalysisState& state = threadState_.local();
    // An empty frame stack means this is the root request of a prewarm task, which has no asking
    // function to record the answer for.
    if (!state.Tracking || state.FrameStack.empty()) return Answer(address, state, abi);
    // A direct self-call says nothing about the function's own facts and taints nothing.
    if (state.FrameStack.back() == address) return false;
    const bool known = Answer(address, state, abi);
    DeferredAnalysis& asks = state.FrameAsks.back();  // taken after the nested frames are gone
    // Callees and Answers grow in step, one entry per question in the order asked, and a callee
    // asked about twice appears twice. The replay in PrewarmDeferred depends on that order.
    asks.Callees.push_back(address);
    // An unknown callee is stored as null, which lets AnalyzeWithCuts compare "unknown then" with
    // "unknown now".
    asks.Answers.push_back(known ? abi : nullptr);
    return known;
}

// Tries the cheapest source first: the memo, then a provisional result from phase A, then a fresh
// analysis. The in-flight check sits between the last two, so a function is never entered twice on
// one thread's path.
bool InferredGuestFunctionAbiProvider::Answer(uint32_t address, ThreadAnalysisState& state,
                                              SharedGuestFunctionAbi& abi) const {
    const bool tracked = state.Tracking;
    SharedGuestFunctionAbi cached;
    if (TryGetMemo(address, cached)) {
        if (!cached) return false;  // an earlier analysis failed: unknown, for every caller
        abi = std::move(cached);
        return true;
    }
    if (tracked && state.Deferrals->RecursiveAddresses.count(address) != 0) {
        // Its result rests on a cut, and so will the asker's. Its provisional result, where
        // phase A has one, is what phase B most often confirms, so the asker's result is
        // then most often confirmed too.
        state.TaintFramesInFlight();
        decltype(state.Deferrals->Analyses)::const_accessor provisional;
        // An address is marked recursive before its record is inserted, so another thread may find
        // the mark without a record. That case answers unknown, just as a recorded failure does.
        if (!state.Deferrals->Analyses.find(provisional, address) || !provisional->second.Result) return false;
        abi = provisional->second.Result;
        return true;
    }
    if (!state.InFlight.insert(address).second) {
        // Already being analysed further out on this thread: a cycle.
        if (tracked) {
            state.TaintFramesInFlight();
            state.Deferrals->RecursiveAddresses.insert({address, true});
        }
        return false;
    }

    // The three stacks are pushed and popped together, one level per analysis in progress, so
    // back() of each describes the same function.
    if (tracked) {
        state.FrameTaints.push_back(false);
        state.FrameStack.push_back(address);
        state.FrameAsks.emplace_back();
    }
    SharedGuestFunctionAbi result;
    try {
        // Analyze comes back into TryGetGuestFunctionAbi for the callees, so this call may push
        // and pop many deeper frames before it returns.
        result = std::make_shared<const GuestFunctionAbi>(Analyze(address));
    } catch (...) {
        result = nullptr;  // memoised as unknown below
    }
    // Reached after success and failure alike, since the handler above swallows the exception. A
    // leftover entry would make later queries on this thread see a cycle that is not there.
    state.InFlight.erase(address);

    bool memoise = true;
    if (tracked) {
        bool tainted = state.FrameTaints.back();
        DeferredAnalysis asks = std::move(state.FrameAsks.back());
        state.FrameTaints.pop_back();
        state.FrameStack.pop_back();
        state.FrameAsks.pop_back();
        if (tainted) {
            // The caller has read a result that rests on a cut, so its own result does too. The
            // taint climbs one level at each return until it reaches the root.
            if (!state.FrameTaints.empty()) state.FrameTaints.back() = true;
            state.Deferrals->RecursiveAddresses.insert({address, true});
            asks.Result = result;
            // Insertion keeps an existing record, so if two threads analysed this address the
            // first one's result stays paired with the answers it was built from.
            state.Deferrals->Analyses.insert({address, std::move(asks)});
            memoise = false;
        }
    }
    // A null result is stored too, so an untainted failure is remembered as unknown and not
    // analysed again.
    if (memoise) StoreMemo(address, result);
    if (!result) return false;
    abi = std::move(result);
    return true;
}

void InferredGuestFunctionAbiProvider::PrewarmTracked(uint32_t address, PrewarmDeferrals& deferrals) const {
    // An address already marked recursive is left to phase B, which settles it whichever thread
    // met it first.
    if (IsMemoised(address) || deferrals.RecursiveAddresses.count(address) != 0) return;
    ThreadAnalysisState& state = threadState_.local();
    // The stacks must start empty, because TryGetGuestFunctionAbi takes an empty FrameStack as the
    // sign of a root request.
    state.FrameTaints.clear();
    state.FrameStack.clear();
    state.FrameAsks.clear();
    state.Deferrals = &deferrals;
    state.Tracking = true;
    try {
        SharedGuestFunctionAbi ignored;
        TryGetGuestFunctionAbi(FunctionTargetName(address), ignored);
    } catch (...) {
        // A prewarm task never fails the prewarm; phase B retries the address.
    }
    // Runs on both paths out of the try. Later queries on this thread are then untracked, and no
    // pointer to the caller's deferrals stays behind in the thread state.
    state.Tracking = false;
    state.Deferrals = nullptr;
}

// Returns false when the walk needs an address that phase A left no record for. Nothing has been
// memoised here by then, so the caller can fall back to the serial walk. `computed` is written
// only on success and counts the roots the serial loop would have started, not the analyses run.
bool InferredGuestFunctionAbiProvider::PrewarmDeferred(const std::vector<uint32_t>& sorted,
                                                       const PrewarmDeferrals& deferrals, int degree,
                                                       int32_t& computed) const {
    // The single-thread walk is a depth-first search: roots in ascending address order, each
    // analysis descending into its callees in the order it asks them, a callee on the
    // current path cut, a finished or memoised one read. Replayed over the recorded callees
    // it tells each analysis which of its callees the walk cut (those on the path when it
    // ran) and which it read (all the others, finished before it). With the cut ones in
    // flight on its thread and the read ones memoised, an analysis gives the walk's result
    // on any thread, so it runs as soon as the ones it reads are done.
    struct Node {
        uint32_t Address = 0;
        const DeferredAnalysis* Recorded = nullptr;
        std::vector<uint32_t> Cut;
        // Nodes that read this one's result and so must wait for it; the ids are positions in
        // `nodes`.
        std::vector<int32_t> Readers;
        bool OnPath = false;
    };
    // Appending to a deque leaves references to existing nodes valid, while a vector could move
    // them as the walk adds callees.
    std::deque<Node> nodes;
    std::unordered_map<uint32_t, int32_t> nodeOf;
    struct Frame {
        int32_t Node;
        size_t Next;
    };
    std::vector<Frame> path;

    // Puts an address to analyse on the path; -1 when phase A recorded no callees for it.
    auto enter = [&](uint32_t address) -> int32_t {
        decltype(deferrals.Analyses)::const_accessor found;
        if (!deferrals.Analyses.find(found, address)) return -1;
        const int32_t id = static_cast<int32_t>(nodes.size());
        Node& node = nodes.emplace_back();
        node.Address = address;
        node.Recorded = &found->second;  // stays put: nothing writes the map after phase A
        node.OnPath = true;
        nodeOf.emplace(address, id);
        path.push_back(Frame{id, 0});
        return id;
    };
    // Take A calling B and B calling A, with A the lower address. A is entered, then B, with A as
    // B's reader. B finds A on the path and cuts it, so B.Cut is {A} and no edge runs from A to B.
    // B is therefore settled first with A unknown, and A then reads B's memoised result.
    int32_t roots = 0;
    for (uint32_t root : sorted) {
        uint32_t resolved = 0;
        // A root already reached as a callee of an earlier one has its node, as the serial walk
        // would have it memoised by now.
        if (IsMemoised(root) || nodeOf.contains(root)) continue;
        ++roots;
        if (!TryResolveTargetAddress(FunctionTargetName(root), resolved)) continue;  // refused, never analysed
        if (enter(root) < 0) return false;
        while (!path.empty()) {
            // Copied, not referenced, because enter() pushes onto `path` and may reallocate it.
            const Frame frame = path.back();
            Node& node = nodes[static_cast<size_t>(frame.Node)];
            // Every recorded callee has been replayed. Off the path, the node counts as finished,
            // so later askers read it and no longer cut it.
            if (frame.Next == node.Recorded->Callees.size()) {
                node.OnPath = false;
                path.pop_back();
                continue;
            }
            // Advanced in the stored frame before descending, so the walk resumes at the next
            // callee when this one is done.
            ++path.back().Next;
            const uint32_t callee = node.Recorded->Callees[frame.Next];
            auto known = nodeOf.find(callee);
            if (known != nodeOf.end()) {
                Node& other = nodes[static_cast<size_t>(known->second)];
                if (other.OnPath)
                    node.Cut.push_back(callee);
                else
                    other.Readers.push_back(frame.Node);
            } else if (!IsMemoised(callee)) {
                // A memoised callee gets no node, since its result is already there to read. This
                // one is new: it is walked to its end before the asker continues, so it finishes
                // first.
                const int32_t id = enter(callee);
                if (id < 0) return false;
                nodes[static_cast<size_t>(id)].Readers.push_back(frame.Node);
            }
        }
    }
    computed = roots;

    // An edge runs from a callee to a reader that finishes later in the walk, so the edges cannot
    // form a cycle and a dependency order exists.
    std::vector<std::vector<int32_t>> readers;
    readers.reserve(nodes.size());
    for (Node& node : nodes) {
        std::sort(node.Readers.begin(), node.Readers.end());
        // A function that asks about one callee twice is listed twice as its reader. Sorting first
        // lets unique drop the repeats: {4, 2, 4} becomes {2, 4}.
        node.Readers.erase(std::unique(node.Readers.begin(), node.Readers.end()), node.Readers.end());
        readers.push_back(std::move(node.Readers));
    }
    IndexedParallel::ForInDependencyOrder(readers, LoopOptions{degree}, [&](int32_t id) {
        const Node& node = nodes[static_cast<size_t>(id)];
        AnalyzeWithCuts(node.Address, node.Cut, *node.Recorded);
    });
    return true;
}

// Settles one deferred function, reusing phase A's result when each recorded question would get
// the same answer now, and analysing again otherwise.
void InferredGuestFunctionAbiProvider::AnalyzeWithCuts(uint32_t address, const std::vector<uint32_t>& cut,
                                                       const DeferredAnalysis& recorded) const {
    // A cut callee answers false; every other one the walk reads is memoised by now. Most
    // of phase A's answers were the walk's already: a cut deep in a cycle seldom changes
    // what its callers see.
    bool same = recorded.Callees.size() == recorded.Answers.size();
    for (size_t i = 0; same && i < recorded.Callees.size(); ++i) {
        SharedGuestFunctionAbi now;
        const uint32_t callee = recorded.Callees[i];
        const bool cutNow = std::find(cut.begin(), cut.end(), callee) != cut.end();
        const SharedGuestFunctionAbi& then = recorded.Answers[i];
        // For a cut callee `now` stays null, so it matches only if phase A was told unknown as
        // well. Two nulls agree, a shared pointer match avoids the deeper comparison, and a callee
        // that is neither cut nor memoised forces a new analysis.
        same = (cutNow || TryGetMemo(callee, now)) && (now == then || (now && then && *now == *then));
    }
    if (same) {
        StoreMemo(address, recorded.Result);
        return;
    }
    ThreadAnalysisState& state = threadState_.local();
    std::unordered_set<uint32_t> outer(cut.begin(), cut.end());
    // With the cut callees placed in flight, Answer meets them as cycles and returns unknown, as
    // the single-thread walk did. The thread's own set waits in `outer` and is put back on both
    // ways out.
    state.InFlight.swap(outer);
    try {
        SharedGuestFunctionAbi ignored;
        // Called for its effect: tracking is off here, so Answer memoises whatever the analysis
        // gives.
        TryGetGuestFunctionAbi(FunctionTargetName(address), ignored);
    } catch (...) {
        state.InFlight.swap(outer);
        throw;
    }
    state.InFlight.swap(outer);
}

GuestAbiPrewarmReport InferredGuestFunctionAbiProvider::Prewarm(const std::vector<uint32_t>& addresses,
                                                                int32_t maxDegree) const {
    std::vector<uint32_t> sorted(addresses);
    std::sort(sorted.begin(), sorted.end());
    // Duplicates go before counting, so {5, 3, 5} is walked as {3, 5} and reported as two
    // addresses.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty()) return {};

    // Zero or a negative limit means one worker per processor.
    const int32_t degree = maxDegree > 0 ? maxDegree : ProcessorCount();
    const Clock::time_point start = Clock::now();
    const bool parallel = degree >= 2 && sorted.size() >= 2;
    PrewarmDeferrals deferrals;
    if (parallel)
        IndexedParallel::For(static_cast<int32_t>(sorted.size()), LoopOptions{degree},
                             [&](int32_t i) { PrewarmTracked(sorted[i], deferrals); });
    const double phaseA = SecondsSince(start);

    int32_t computed = 0;
    // The serial walk serves a single worker or a single address, and is also the fallback when
    // the replay gives up. Its ascending order is the one PrewarmDeferred reproduces, so both
    // routes visit roots alike.
    if (!parallel || !PrewarmDeferred(sorted, deferrals, degree, computed)) {
        computed = 0;
        for (uint32_t address : sorted) {
            if (IsMemoised(address)) continue;
            ++computed;
            SharedGuestFunctionAbi ignored;
            TryGetGuestFunctionAbi(FunctionTargetName(address), ignored);
        }
    }
    GuestAbiPrewarmReport report;
    report.AddressCount = static_cast<int32_t>(sorted.size());
    report.PhaseASeconds = phaseA;
    // Whatever follows phase A is counted here, including a replay that gave up and the serial
    // walk after it.
    report.PhaseBSeconds = SecondsSince(start) - phaseA;
    report.PhaseBComputedCount = computed;
    return report;
}

// Uses IR from decoded_ first, then from the store, and lifts the function only if neither has it.
// An exception outside the inner try reaches Answer, which records the function as unknown.
GuestFunctionAbi InferredGuestFunctionAbiProvider::Analyze(uint32_t address) const {
    std::optional<IrFunction> stored;
    if (decoded_ != nullptr)
        if (auto found = decoded_->find(address); found != decoded_->end()) stored = found->second;
    if (!stored && store_) stored = store_->TryGet(address);
    const bool fromStore = stored.has_value();
    IrFunction function = fromStore ? std::move(*stored) : BuildLinearIr(address);
    IrCfgPtr graph = IrCfg::Build(function);

    // Both inferences receive this provider for their callee questions, which is where the
    // recursion through TryGetGuestFunctionAbi starts.
    IgnoreCaseSet arguments = GuestFunctionAbiInference::InferArgumentRegisters(function, *graph, *this);
    IgnoreCaseSet scalarFloats = GuestFunctionAbiInference::InferScalarFloatArguments(function, *graph, *this);

    bool returnsFloat = false;
    try {
        // IR that was found ready is used as SSA with the graph built above, while freshly lifted
        // linear IR has to be converted first.
        SsaResult ssa = fromStore ? SsaResult{function, graph} : SsaTransformer().Convert(function);
        ssa.ValidateUseDef();
        RepresentationEnvironment representations = RepresentationClassifier().Classify(ssa.Function);
        returnsFloat = FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, representations).IsFloat;
    } catch (...) {
        // The argument facts stand without return facts.
        returnsFloat = false;
    }
    return GuestFunctionAbi(SortedNames(scalarFloats), false, returnsFloat, SortedNames(arguments));
}

// Decodes and lifts the function, then regroups the lifted IR into one block per guest block,
// labelled by its start address.
IrFunction InferredGuestFunctionAbiProvider::BuildLinearIr(uint32_t address) const {
    std::optional<PpcInstructionList> decoded = PpcDisassembler::DisassembleFunctionCore(
        *image_, address, maxInstructions_, maxBytes_, nullptr, nullptr, true);
    const PpcInstructionList& instructions = *decoded;
    std::vector<BasicBlock> guestBlocks = BasicBlockBuilder::Build(instructions);
    std::vector<LiftedInstruction> lifted = PpcLifter().Lift(instructions, true);

    // The map points into `lifted`, which must stay alive and unchanged until the blocks are
    // filled.
    std::unordered_map<uint32_t, const IrInstructionList*> irByAddress;
    irByAddress.reserve(lifted.size());
    for (const LiftedInstruction& one : lifted)
        if (one.Origin() && one.Ir()) irByAddress.emplace(one.Origin()->Address(), &one.Ir());

    std::vector<IrBasicBlock> blocks;
    blocks.reserve(guestBlocks.size() + 1);
    for (const BasicBlock& guestBlock : guestBlocks) {
        auto ir = std::make_shared<std::vector<IrInstructionPtr>>();
        for (const PpcInstruction& instruction : guestBlock.Instructions()) {
            auto it = irByAddress.find(instruction.Address());
            // One instruction without IR fails the whole function. Skipping it would lose its
            // register reads and writes and give wrong argument facts.
            if (it == irByAddress.end())
                Fail(ErrorKind::BrokenInvariant, fmt::format("Failed to lift instruction at 0x{:08X}", instruction.Address()));
            ir->insert(ir->end(), (*it->second)->begin(), (*it->second)->end());
        }
        blocks.emplace_back(LabelFor(guestBlock.Start()), std::move(ir));
    }
    AddMissingReferencedBlocks(blocks);
    // Placeholder blocks are appended at the end, so the front is still the first guest block. The
    // label is copied out here, before `blocks` is moved into the function.
    std::string entry = blocks.empty() ? std::string("entry") : blocks.front().Label();
    return IrFunction(FunctionTargetName(address), std::move(entry),
                      std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
}

// Gives every label named by a branch, jump or jump table a block of its own. A jump to 0x82001000
// from a function whose decoded blocks do not include it gets a block holding just a comment,
// while the label "return" gets a return without a value.
void InferredGuestFunctionAbiProvider::AddMissingReferencedBlocks(std::vector<IrBasicBlock>& blocks) {
    IgnoreCaseSet existing;
    for (const IrBasicBlock& block : blocks) existing.insert(block.Label());

    std::vector<std::string> referenced;
    IgnoreCaseSet seen;
    // Keeps the first spelling of a label and ignores blanks and later mentions, so "0x8200ABCD"
    // and "0x8200abcd" count as one.
    auto refer = [&](const std::string& label) {
        if (!IsBlank(label) && seen.insert(label).second) referenced.push_back(label);
    };
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* branch = instruction->As<IrBranch>()) {
                refer(branch->TrueLabel());
                refer(branch->FalseLabel());
            }
    // Separate passes fix the order of the added blocks: branch targets first, then jump targets,
    // then table cases, wherever they occur in the function.
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* jump = instruction->As<IrJump>()) refer(jump->TargetLabel());
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* table = instruction->As<IrJumpTable>())
                if (table->Cases())
                    for (const IrJumpTableCase& one : *table->Cases()) refer(one.TargetLabel());

    // The labels were gathered beforehand because appending to `blocks` while looping over it
    // would invalidate the iteration.
    for (const std::string& label : referenced) {
        // The insertion fails for a label that already has a block, so a real block is never
        // shadowed by a placeholder.
        if (!existing.insert(label).second) continue;
        IrInstructionPtr only = EqualsIgnoreCase(label, "return")
                                    ? IrInstructionPtr(std::make_shared<IrReturn>(std::nullopt))
                                    : IrInstructionPtr(std::make_shared<IrComment>("synthetic missing target"));
        blocks.emplace_back(label, std::make_shared<const std::vector<IrInstructionPtr>>(1, only));
    }
}

}  // namespace recomp
