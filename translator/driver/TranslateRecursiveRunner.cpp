/*
 * Translates a guest program from a start address: discovery finds and translates functions in
 * waves, then Run takes the committed functions through boundary repair and the analysis and
 * emission phases. In a wave the workers write to their own slots, and the calling thread merges
 * the slots in item order, so queues and origins do not depend on thread timing. The phases share
 * `run_` (what was found), `facts_` (what was derived) and the canonical IR store, and rely on the
 * order in which Run calls them. A failed function ends the run or is merely reported, depending
 * on how it was reached.
 */
#include "driver/TranslateRecursiveRunner.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <tbb/concurrent_hash_map.h>

#include "analysis/CanonicalIrStore.h"
#include "cli/CommandLine.h"
#include "core/IndexedParallel.h"
#include "core/ProcessTeardown.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "driver/QueueBatch.h"
#include "driver/StartupState.h"
#include "ir/GuestTargetParser.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "output/FileOutput.h"
#include "output/GeneratedOutputPruner.h"
#include "ppc/PpcDecoder.h"
#include "ppc/ProgramCounterRead.h"
#include "ppc/SetjmpLikeFunctions.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "Usage: translator translate-recursive <start_addr> [--outdir path] [--output-metadata path] [--threads N] "
    "[--prune-stale]\n";

// Making paths absolute and normal gives two spellings of one file, such as "a/./b.cpp" and
// "a/b.cpp", the same text, which the lookup in ReservedPaths needs.
std::string FullPath(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

}  // namespace

// Whether each call target asked so far is of the setjmp family, known by its name in the
// map or by what it stores.
struct SetjmpFamilyMemo {
    tbb::concurrent_hash_map<uint32_t, bool> Members;
};

namespace {

// The instruction after each direct call a function's instructions make to a function of the
// setjmp family.
std::vector<uint32_t> SetjmpResumePoints(const ProgramImage& image, const FunctionMap* map,
                                         const InstructionRanges& ranges, SetjmpFamilyMemo& family) {
    constexpr uint32_t kBranchOpcode = 18;
    std::vector<uint32_t> points;
    // Ranges are a flat list of begin and end pairs, the end being exclusive. A `bl` at 0x80003100
    // to a member yields 0x80003104.
    for (size_t i = 0; i + 1 < ranges.size(); i += 2)
        for (uint32_t address = ranges[i]; address < ranges[i + 1]; address += 4) {
            // Leaves this range only; the next pair is still scanned.
            if (!image.Contains(address, 4)) break;
            const uint32_t word = image.ReadWord(address);
            // The opcode is tested on the raw word first, so that the full decoding is spent on
            // branches alone.
            if (PpcDecoder::GetField(word, 26, 6) != kBranchOpcode) continue;
            const PpcInstruction call = PpcDecoder::Decode(address, word);
            if (!call.IsLinkBranch() || call.BranchTargets().size() != 1) continue;
            const uint32_t target = call.BranchTargets().front();
            bool member = false;
            if (decltype(family.Members)::const_accessor known; family.Members.find(known, target)) {
                member = known->second;
            } else {
                const std::optional<std::string> name = map != nullptr ? map->NameOf(target) : std::nullopt;
                // The name is asked first and decides when it matches. Without a map, or for a
                // target the map does not name, what the code stores has to decide.
                member = (name && SetjmpLikeFunctions::IsSetjmpName(*name)) ||
                         SetjmpLikeFunctions::StoresReturnContext(image, target);
                // Two workers may miss the same target together and both work it out. The later
                // insert then changes nothing, and both had the same answer from the same map and
                // image.
                family.Members.insert({target, member});
            }
            if (!member) continue;
            // A read of the code's own address calls nothing, whatever lies at its target.
            std::optional<PpcInstruction> decoded;
            const bool readsPc = ProgramCounterRead::Is(call, [&](uint32_t at) -> const PpcInstruction* {
                if (!image.Contains(at, 4)) return nullptr;
                // Each lookup overwrites `decoded`, so the pointer returned is good only until the
                // next lookup.
                return &decoded.emplace(PpcDecoder::Decode(at, image.ReadWord(at)));
            });
            if (!readsPc) points.push_back(address + 4);
        }
    return points;
}

}  // namespace

namespace {

// What one discovery translation leaves in its wave slot.
struct DiscoverySlot {
    std::optional<TranslationMetrics> Metrics;  // absent: a failed speculative attempt
    std::vector<uint32_t> Targets;    // inside the text sections
    std::vector<uint32_t> Outside;    // direct targets outside them
    std::set<uint32_t> Guesses;       // targets only the callback scan found
    std::vector<uint32_t> Callbacks;
    // Branch targets within the function that set up a stack frame, as
    // DiscoverSwallowedSiblingEntries finds them.
    std::vector<uint32_t> Swallowed;
    // Targets of its `bctr` instructions and of its reads of its own address;
    // TranslateDataTableStarts does not try these as functions.
    std::vector<uint32_t> InnerLabels;
    GqrFunctionSummaryPtr Gqr;
    uint32_t End = 0;
    InstructionRanges Ranges;
    // The addresses it looked up while finding its bounds. A null log proves nothing, so such a
    // result counts as out of date.
    std::shared_ptr<const BoundaryProbeLog> Probes;
    std::vector<uint32_t> ResumePoints;  // after its calls to the setjmp family
    std::string OutputPath;      // the planned file, as joined
    std::string FullOutputPath;  // and made absolute and normal
};

// Whether a new entry `e` lies on the function's own code. Its own start does not count, nor does
// an address that is no multiple of 4. With the range 0x80003100 to 0x80003120, 0x8000311C is
// covered and 0x80003120 is not.
bool Covers(const InstructionRanges& ranges, uint32_t entry, uint32_t e) {
    if (e == entry || e % 4 != 0) return false;
    for (size_t i = 0; i + 1 < ranges.size(); i += 2)
        if (ranges[i] <= e && e < ranges[i + 1]) return true;
    return false;
}

// The most seeds one wave offers its idle workers; those it does not start are offered again.
constexpr size_t kMaxPrefetchedPerWave = 1024;

}  // namespace

// The small early waves of the walk leave most workers idle while their largest function
// translates. Those workers translate map seeds ahead, each with the known entries of its
// wave. A translation depends on the known entries only through the addresses it found
// unknown, and entries are only ever added, so when none of those has become known by the
// time the seed's own batch comes, translating it then would give this very result: the
// batch takes it. A failed translation is not kept, so its report comes from its batch.
struct SeedPrefetch {
    struct Result {
        std::string Name;
        DiscoverySlot Slot;
        CanonicalIrStore::Payload Ir;  // the canonical IR as the store would hold it
    };
    // Set during the call-graph walk only. It governs the making of results; those already made
    // can still be taken afterwards, until Discovery releases them.
    bool Active = false;
    std::unordered_map<uint32_t, Result> Results;
};

// Defined here, where SetjmpFamilyMemo and SeedPrefetch are complete types, since destroying the
// members that own them needs their definitions.
TranslateRecursiveRunner::~TranslateRecursiveRunner() = default;

// Hooks for lowering and discovery that were left empty are replaced by the translator's own
// calls. Those lambdas capture `this`, so the runner must stay at one address, which
// RunTranslateRecursive ensures by keeping it on the heap.
TranslateRecursiveRunner::TranslateRecursiveRunner(const StartupState& state, Hooks hooks)
    : state_(state), lowering_(std::move(hooks.Lower)), discover_(std::move(hooks.Discover)),
      planStateFree_(hooks.PlanStateFree) {
    if (!lowering_)
        lowering_ = [this](uint32_t address, const IrFunction& function, const TranslationOptions& options) {
            return state_.Translator()->LowerCanonical(address, function, options);
        };
    if (!discover_)
        discover_ = [this](uint32_t address, const TranslationOptions& options) {
            return state_.Translator()->Discover(address, &options);
        };
}

// Returns 1 when the set-up refused the arguments and had printed the usage. An exception from
// SetUp leaves without the failure report below, as it is raised outside the try block.
int TranslateRecursiveRunner::Run(const std::optional<std::string>& positional) {
    if (!SetUp(positional)) return 1;
    try {
        // With an error code, a directory that already exists is no error, so only `error` is
        // tested and not the return value.
        std::error_code error;
        fs::create_directories(settings_.OutputDirectory, error);
        if (error)
            throw TranslatorError(ErrorKind::InputOutput,
                                  fmt::format("Could not create directory '{}': {}", settings_.OutputDirectory,
                                              error.message()),
                                  settings_.OutputDirectory);
        RemoveAbandonedTemporaries();
        Discovery();
        // The phases work on committed functions, so with none they are passed over; the summary
        // is still printed.
        if (run_.CommittedCount > 0) {
            BoundaryRepair();
            GqrInterprocedural();
            // Repair comes before this phase because it can replace or remove the IR and ranges of
            // committed functions, and later results must rest on the final boundaries.
            CanonicalDecodeAndLocalContracts();
            InterproceduralGuestAbi();
            GuestStateLiveness();
            StateFreeSelection();
            AbiPrewarm();
            StateFreeRefinement();
            EmissionWaveAndBundle();
        }
        return Summary();
    } catch (...) {
        // The report is written and flushed before the exception goes on, so the caller still
        // receives the original error.
        state_.Out() << "[translator] Translation failed at " << LocalTime() << ", total time: "
                     << fmt::format("{:.2f}", Elapsed()) << " seconds\n";
        ReportFailure(std::current_exception());
        state_.Out().flush();
        throw;
    }
}

namespace {

std::string DescribeOrigin(const WalkOrigin& origin) {
    switch (origin.How) {
        case WalkOrigin::Kind::StartAddress: return "as the start address";
        case WalkOrigin::Kind::Call: return "by a call from the function at " + FormatAddress(origin.From);
        case WalkOrigin::Kind::CallbackGuess:
            return "as a callback guess (a code address handed on as data) in the function at " +
                   FormatAddress(origin.From);
        case WalkOrigin::Kind::MapSeed: return "as a seed of the function map";
        case WalkOrigin::Kind::DataTable: return "as a code address in a data table";
        case WalkOrigin::Kind::LandingPad: return "as a landing pad of the function at " + FormatAddress(origin.From);
    }
    return "";
}

}  // namespace

// The error, and around it what the user can act on: an entry that is no code at all
// (before the error, which blames the budget), the function whose walk met an instruction
// it cannot translate and how that function was reached, and where the budget is set.
void TranslateRecursiveRunner::ReportFailure(const std::exception_ptr& failure) {
    std::ostream& out = state_.Out();
    bool budget = false;
    std::string message = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const TranslatorError& error) {
        // The thrown error may stand for one of several failures in a wave, so the flag is also
        // raised below by any recorded walk that ran out of budget.
        budget = error.Is(ErrorKind::BudgetExhausted);
        message = error.what();
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    std::vector<std::pair<uint32_t, ErrorKind>> walks;
    {
        std::lock_guard lock(run_.FailedWalksLock);
        walks = run_.FailedWalks;
    }
    // Workers append in the order they fail. Sorting makes the report repeatable and brings equal
    // entries together for unique to remove; after that at most 20 are kept.
    std::sort(walks.begin(), walks.end());
    walks.erase(std::unique(walks.begin(), walks.end()), walks.end());
    if (walks.size() > 20) walks.resize(20);
    for (const auto& [address, kind] : walks)
        if (std::optional<std::string> why = WhyNotCode(address))
            out << "[translator] " << FormatAddress(address) << " is not inside the executable's code: " << *why
                << ".\n";
    out << "[translator] Error: " << message << '\n';
    for (const auto& [address, kind] : walks) {
        budget = budget || IsKindOf(kind, ErrorKind::BudgetExhausted);
        if (!IsKindOf(kind, ErrorKind::NotImplemented)) continue;
        // An address without a recorded origin is described simply as a known entry.
        auto origin = run_.Origins.find(address);
        out << "[translator] The walk of func_" << Hex8(address) << " reached it; that function was reached "
            << (origin != run_.Origins.end() ? DescribeOrigin(origin->second) : "as a known function entry") << ".\n";
    }
    if (budget)
        out << fmt::format("[translator] The manifest sets the budget under translation: as disassembly_budget: "
                           "{{max_instructions: N, max_bytes: N}}; this run used max_instructions {} and max_bytes "
                           "0x{:X}.\n",
                           settings_.Budget.MaxInstructions, static_cast<uint32_t>(settings_.Budget.MaxBytes));
}

std::optional<std::string> TranslateRecursiveRunner::WhyNotCode(uint32_t address) const {
    // The discovery service is created partway through Discovery, so a failure before that point
    // has nothing to ask.
    if (!targets_) return std::nullopt;
    try {
        return targets_->WhyNotCode(address);
    } catch (const std::exception&) {
        return std::nullopt;  // the report must not hide the run's own error
    }
}

// The path for functions whose failure ends the run: it records the address and the kind for
// ReportFailure and rethrows. A wave can have several workers failing, hence a list behind a lock.
FunctionDiscoveryResult TranslateRecursiveRunner::DiscoverReported(uint32_t address, const TranslationOptions& options) {
    try {
        return discover_(address, options);
    } catch (const TranslatorError& error) {
        // The lifter reports what it cannot translate as a broken invariant of its own wording.
        const bool unimplemented = std::string_view(error.what()).starts_with("UNIMPLEMENTED ");
        std::lock_guard lock(run_.FailedWalksLock);
        run_.FailedWalks.emplace_back(address, unimplemented ? ErrorKind::NotImplemented : error.Kind());
        throw;
    }
}

// ---- Set-up ----

bool TranslateRecursiveRunner::SetUp(const std::optional<std::string>& positional) {
    // An option in the place of the address, as in "--threads 4" with no address before it, counts
    // as a missing address.
    if (!positional || (positional->size() >= 2 && positional->compare(0, 2, "--") == 0)) {
        state_.Err() << kUsage;
        return false;
    }
    settings_.Start = GuestTargetParser::ParseHexAddress(*positional);
    const TranslationProjectConfig& project = state_.RequireProject();
    run_.AllowUnsupported = project.Translation.AllowUnsupportedInstructions;
    settings_.Budget = project.Translation.Budget;

    settings_.OutputDirectory = state_.OptionValue("--outdir").value_or(project.Output.Functions);
    settings_.MetadataPath = state_.OptionValue("--output-metadata");
    settings_.BundlePath = state_.OptionValue("--production-source-bundle");
    settings_.WriteFunctionFiles = !state_.HasFlag("--no-function-files");
    settings_.BoundedIr = state_.HasFlag("--bounded-ir");
    settings_.PruneStale = state_.HasFlag("--prune-stale");
    // Without function files the bundle is the output that remains, so a missing or blank bundle
    // path would leave the generated source nowhere to go.
    if (!settings_.WriteFunctionFiles && (!settings_.BundlePath || IsBlank(*settings_.BundlePath)))
        Fail(ErrorKind::InvalidArgument, "--no-function-files requires --production-source-bundle.");

    // Read before the translation starts, because Summary writes the new metadata to the same
    // path. A file that cannot be read costs only a warning, and pruning then goes on without it.
    if (settings_.PruneStale && settings_.MetadataPath && fs::exists(*settings_.MetadataPath)) {
        try {
            settings_.PreviousMetadata = BaseTranslationOutputMetadataFile::Read(*settings_.MetadataPath);
        } catch (const TranslatorError& error) {
            state_.Err() << "[translator] Warning: existing output metadata could not be read; stale pruning will use "
                            "one-time tree migration: "
                         << error.what() << '\n';
        }
    }

    int32_t degree = ProcessorCount();
    if (auto threads = state_.OptionValue("--threads")) {
        try {
            degree = ParseInt(*threads);
        } catch (const TranslatorError& error) {
            // Thrown again with the same kind, so that the message names the option the bad number
            // came from.
            throw TranslatorError(error.Kind(), fmt::format("Invalid value for --threads: {}", error.what()), "--threads");
        }
    }
    // Zero and negative values are accepted and mean one worker: "--threads 0" runs with 1.
    settings_.Loop.MaxDegreeOfParallelism = degree < 2 ? 1 : degree;
    state_.Out() << "[translator] Using up to " << settings_.Loop.MaxDegreeOfParallelism << " worker thread(s).\n";

    started_ = std::chrono::steady_clock::now();
    state_.Out() << "[translator] Starting translation at " << LocalTime() << '\n';
    return true;
}

// A run stopped between writing a temporary and renaming it leaves the temporary behind,
// and no write of a later run would ever reuse its random name.
void TranslateRecursiveRunner::RemoveAbandonedTemporaries() {
    const TranslationProjectConfig& project = state_.RequireProject();
    // The paths of the two files are made absolute before their folder is taken, since the parent
    // of a bare file name is an empty path.
    std::vector<std::string> folders{settings_.OutputDirectory,
                                     fs::path(FullPath(project.Output.RuntimeConfig)).parent_path().string()};
    if (settings_.MetadataPath) folders.push_back(fs::path(FullPath(*settings_.MetadataPath)).parent_path().string());
    if (int32_t removed = FileOutput::RemoveAbandonedTemporaries(folders); removed > 0)
        state_.Out() << "[translator] Removed " << removed << " temporary file(s) that an interrupted run left.\n";
}

// The rest of the set-up runs inside the guarded stretch: the services it first uses may
// fail, and such failures get the run's failure report.
void TranslateRecursiveRunner::Discovery() {
    const TranslationProjectConfig& project = state_.RequireProject();
    const std::shared_ptr<const FunctionMap>& map = state_.Map();
    KnownFunctionEntries& known = *run_.KnownEntries;
    // All entries known beforehand go in before the first translation, so that a function's bounds
    // take account of neighbours that have not been translated yet.
    if (project.Translation.EntryPoints) known.insert(project.Translation.EntryPoints->begin(), project.Translation.EntryPoints->end());
    known.insert(settings_.Start);
    if (map) known.insert(map->Addresses().begin(), map->Addresses().end());
    std::ostream& out = state_.Out();
    out << "[translator] Loaded " << FormatCount(static_cast<int64_t>(known.size()))
        << " known base function start(s) for tail-call boundary detection.\n";
    if (map)
        out << "[translator] Function map: " << FormatCount(static_cast<int64_t>(map->Addresses().size()))
            << " entry point(s), " << FormatCount(static_cast<int64_t>(map->NamedCount())) << " named (" << map->Path()
            << ").\n";
    std::shared_ptr<const RuntimeNativeGuestEffectSet> effects = state_.GuestEffects();
    out << "[translator] Native guest-effect contracts: " << FormatCount(static_cast<int64_t>(effects->Contracts->size()))
        << " total, " << FormatCount(static_cast<int64_t>(effects->PreciseContracts->size())) << " precise, "
        << FormatCount(static_cast<int64_t>(effects->ConservativeContracts->size())) << " full-context.\n";
    run_.Excluded = state_.ExcludedAddresses();
    out << "[translator] Leaf inlining: " << FormatCount(static_cast<int64_t>(state_.LeafInliningBlockedTargets()->size()))
        << " address(es) are not inlinable (native or excluded from translation).\n";

    run_.WorkQueue.emplace_back(settings_.Start, 0);
    // An address enters Enqueued once and stays there, even if its translation fails, so it is not
    // queued a second time.
    run_.Enqueued.insert(settings_.Start);
    run_.Origins.emplace(settings_.Start, WalkOrigin{WalkOrigin::Kind::StartAddress, 0});
    if (map) run_.SeedQueue.assign(map->Addresses().begin(), map->Addresses().end());
    // The set of emitted paths exists only when pruning was asked for; Summary takes its presence
    // as the order to prune.
    if (settings_.PruneStale) run_.EmittedPaths.emplace();
    targets_ = std::make_unique<TranslationTargetDiscovery>([this] { return state_.Dol(); },
                                                            [this] { return state_.Image(); });

    setjmpFamily_ = std::make_unique<SetjmpFamilyMemo>();
    prefetch_ = std::make_unique<SeedPrefetch>();
    prefetch_->Active = true;
    ProcessQueue(false);
    prefetch_->Active = false;
    // The snapshot has to be taken here, before the seeds are added. BoundaryRepair uses it to
    // tell the functions whose failure ends the run from those it may drop.
    run_.ReachedByWalk = run_.Committed;
    const int32_t walked = run_.CommittedCount;
    ProcessSpeculativeSeeds();
    // Nothing after the seeds takes results made ahead, so the memory for their IR is given back
    // here.
    prefetch_.reset();
    const int32_t seeded = run_.CommittedCount;
    // Runs after walk and seeds because it must know the inner labels of the functions translated
    // so far. The pads come last, so that functions found in data tables have theirs translated
    // too.
    TranslateDataTableStarts();
    const int32_t fromData = run_.CommittedCount;
    TranslateLandingPads();
    if (map) {
        // The counts are differences of running totals: 900 after the walk and 1,000 after the
        // seeds print as 900 reached and 100 added.
        out << "[translator] Function starts: " << FormatCount(walked) << " reached by the call-graph walk, "
            << FormatCount(seeded - walked) << " added speculatively from the map.\n";
        ReportSkipped(run_.Skipped, "skipped map entry",
                      " map entry/entries that did not translate; these are seeded only by the map and are never "
                      "reached by a call.");
    }
    if (run_.CommittedCount > fromData)
        out << "[translator] Function starts: " << FormatCount(run_.CommittedCount - fromData)
            << " added from landing pads and the code only they reach.\n";
    ReportSkipped(run_.DroppedGuesses, "dropped callback guess",
                  " callback guess(es) that did not translate; nothing calls them directly, so they were dropped.");
    if (!run_.OutsideCallTargets.empty()) {
        std::vector<std::string> listed;
        // At most 8 addresses are printed; the comparison with the full count decides whether an
        // ellipsis follows.
        for (uint32_t target : run_.OutsideCallTargets)
            if (listed.size() < 8) listed.push_back(FormatAddress(target));
        out << "[translator] Calls outside the code: " << FormatCount(static_cast<int64_t>(run_.OutsideCallTargets.size()))
            << " direct call target(s) outside every text section (" << fmt::format("{}", fmt::join(listed, ", "))
            << (run_.OutsideCallTargets.size() > listed.size() ? ", ..." : "")
            << ") are no function entries; their calls go to the runtime dispatch, which stops the program if one is "
               "ever taken.\n";
    }
    if (run_.CommittedCount > 0) LogPhase("discovery");
}

// The first 20 entries in ascending address order, each after the reason when its address
// is no code at all, then their total.
void TranslateRecursiveRunner::ReportSkipped(std::vector<SkippedMapEntry> entries, std::string_view detail,
                                             std::string_view total) {
    if (entries.empty()) return;
    std::ostream& out = state_.Out();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SkippedMapEntry& a, const SkippedMapEntry& b) { return a.Address < b.Address; });
    for (size_t i = 0; i < entries.size() && i < 20; ++i) {
        if (std::optional<std::string> why = WhyNotCode(entries[i].Address))
            out << "[translator]   " << FormatAddress(entries[i].Address) << " is not inside the executable's code: "
                << *why << ".\n";
        out << "[translator]   " << detail << ' ' << FormatAddress(entries[i].Address) << ": " << entries[i].Message
            << '\n';
    }
    out << "[translator] Skipped " << FormatCount(static_cast<int64_t>(entries.size())) << total << '\n';
}

TranslationOptions TranslateRecursiveRunner::WithProjectFrontEndPolicy(TranslationOptions options) const {
    options.AllowUnsupportedInstructions = run_.AllowUnsupported;
    options.LeafInliningBlockedTargets = state_.LeafInliningBlockedTargets();
    return options;
}

TranslationOptions TranslateRecursiveRunner::WithProjectCodegenPolicy(TranslationOptions options) const {
    options.AllowUnsupportedInstructions = run_.AllowUnsupported;
    options.EnableLeafAbiSpillElision = true;
    return options;
}

// Gives a later translation the name and budget its discovery had, so that the two can differ only
// through the entries known by then. The function must be committed: `at` throws for an address
// without a planned output.
TranslationOptions TranslateRecursiveRunner::PlannedOptions(uint32_t address) const {
    const PlannedFunctionOutput& planned = run_.PlannedOutputs.at(address);
    TranslationOptions options;
    options.PreferredName = planned.Name;
    options.MaxInstructions = planned.MaxInstructions;
    options.MaxBytes = planned.MaxBytes;
    options.AllowUnsupportedInstructions = planned.AllowUnsupportedInstructions;
    options.KnownFunctionEntryPoints = run_.KnownEntries;
    options.GenerateCxx = true;
    options.EnableLeafInlining = true;
    options.LeafInliningAllowMultiBlockCallees = true;
    return options;
}

TranslationOptions TranslateRecursiveRunner::DiscoveryOptions(const std::string& name) const {
    TranslationOptions options;
    options.PreferredName = name;
    options.MaxInstructions = settings_.Budget.MaxInstructions;
    options.MaxBytes = settings_.Budget.MaxBytes;
    // WithProjectFrontEndPolicy replaces this by the project's setting on the last line.
    options.AllowUnsupportedInstructions = false;
    options.KnownFunctionEntryPoints = run_.KnownEntries;
    options.GenerateCxx = true;
    options.EnableLeafInlining = true;
    options.LeafInliningAllowMultiBlockCallees = true;
    return WithProjectFrontEndPolicy(std::move(options));
}

// An empty result means that the function failed and the failure was tolerated. That holds for
// speculative work and for callback guesses, where the target may be plain data. Origins are read
// here without a lock, because the merge changes them between waves and not during one.
std::optional<FunctionDiscoveryResult> TranslateRecursiveRunner::Attempt(const std::string& name, uint32_t address,
                                                                         bool speculative) {
    TranslationOptions options = DiscoveryOptions(name);
    auto origin = run_.Origins.find(address);
    const bool guess = origin != run_.Origins.end() && origin->second.How == WalkOrigin::Kind::CallbackGuess;
    if (!speculative && !guess) return DiscoverReported(address, options);
    try {
        return discover_(address, options);
    } catch (const std::exception& error) {
        // A guess goes to the list of dropped guesses even in a speculative wave, so the two
        // reports do not mix. The walk is not entered in FailedWalks, since it does not fail the
        // run.
        std::lock_guard lock(run_.SkippedLock);
        (guess ? run_.DroppedGuesses : run_.Skipped).push_back({address, error.what()});
        return std::nullopt;
    }
}

// Takes the preferred name, else the fallback, else one made from the address, and makes sure that
// the address is in it. "memcpy" at 0x80003100 becomes "memcpy_80003100", while "func_80003100"
// stays as it is. Functions that share a map name thus get different output files.
std::string TranslateRecursiveRunner::ResolveFunctionName(uint32_t address, const std::optional<std::string>& preferred,
                                                          const std::optional<std::string>& fallback) {
    std::string name;
    if (preferred && !IsBlank(*preferred))
        name = *preferred;
    else if (fallback && !IsBlank(*fallback))
        name = *fallback;
    else
        name = "func_" + Hex8(address);
    std::string token = Hex8(address);
    bool contains = false;
    for (size_t i = 0; !contains && i + token.size() <= name.size(); ++i)
        contains = EqualsIgnoreCase(std::string_view(name).substr(i, token.size()), token);
    if (!contains) name += "_" + token;
    return name;
}

// Joins neighbouring instructions into begin and end pairs: 0x100, 0x104 and 0x110 give 0x100 to
// 0x108 and 0x110 to 0x114.
InstructionRanges TranslateRecursiveRunner::CoalesceRanges(const PpcInstructionList& instructions) {
    std::vector<uint32_t> addresses;
    addresses.reserve(instructions->size());
    for (const PpcInstruction& instruction : *instructions) addresses.push_back(instruction.Address());
    // The joining compares an address with the end of the last range, which needs ascending order.
    // A repeated address would miss that end and open a second, overlapping range, so duplicates
    // are removed.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    InstructionRanges ranges;
    for (uint32_t address : addresses) {
        if (!ranges.empty() && ranges.back() == address) {
            ranges.back() += 4;
            continue;
        }
        ranges.push_back(address);
        ranges.push_back(address + 4);
    }
    return ranges;
}

// The address after the highest instruction, wherever that one stands in the list. With no
// instructions it is the entry itself, a span that can hold no other entry.
uint32_t TranslateRecursiveRunner::InstructionEnd(uint32_t entry, const PpcInstructionList& instructions) {
    if (instructions->empty()) return entry;
    uint32_t last = 0;
    for (const PpcInstruction& instruction : *instructions) last = std::max(last, instruction.Address());
    // An instruction at 0xFFFFFFFC would end at 0x100000000, which wraps to 0 in 32 bits.
    if (last >= 0xFFFFFFFCu)
        Fail(ErrorKind::ArithmeticOverflow, fmt::format("Instruction end of {} overflows.", FormatAddress(entry)));
    return last + 4;
}

// Looks for functions that were absorbed because they are reached by a plain branch. A branch
// target inside the body that begins with `stwu` on r1 opens a stack frame of its own and is taken
// for a function start. A target of several branches is listed several times; the caller puts the
// list into sets.
std::vector<uint32_t> TranslateRecursiveRunner::DiscoverSwallowedSiblingEntries(const FunctionDiscoveryResult& result) {
    std::map<uint32_t, const PpcInstruction*> byAddress;
    for (const PpcInstruction& instruction : *result.Instructions) byAddress.emplace(instruction.Address(), &instruction);
    std::vector<uint32_t> entries;
    for (const PpcInstruction& instruction : *result.Instructions) {
        if (!instruction.IsUnconditionalBranch()) continue;
        for (uint32_t target : instruction.BranchTargets()) {
            auto found = byAddress.find(target);
            if (target == result.EntryPoint || found == byAddress.end()) continue;
            if (!EqualsIgnoreCase(found->second->Mnemonic(), "stwu")) continue;
            std::string operands = found->second->OperandText();
            if (operands.size() >= 3 && StartsWithIgnoreCase(operands, "r1,")) entries.push_back(target);
        }
    }
    return entries;
}

void TranslateRecursiveRunner::LogDepth(int32_t depth) {
    // A depth can turn up in more than one wave; the set lets its line appear once.
    if (run_.DepthsLogged.insert(depth).second) state_.Out() << "Translating functions on depth " << depth << "...\n";
}

std::vector<uint32_t> TranslateRecursiveRunner::SeedsToPrefetch(const std::vector<DiscoveryWorkItem>& items) const {
    std::vector<uint32_t> seeds;
    // A single worker is never idle during a wave, so working ahead could only delay the wave.
    if (!prefetch_ || !prefetch_->Active || settings_.Loop.MaxDegreeOfParallelism < 2) return seeds;
    std::unordered_set<uint32_t> taken;
    for (const DiscoveryWorkItem& item : items) taken.insert(item.EntryPoint);
    // The queue is only read here: a seed keeps its place and comes up in its own batch whether it
    // was translated ahead or not.
    for (uint32_t address : run_.SeedQueue) {
        if (seeds.size() == kMaxPrefetchedPerWave) break;
        if (run_.Committed.contains(address) || run_.Enqueued.contains(address) ||
            prefetch_->Results.contains(address) || !taken.insert(address).second)
            continue;
        seeds.push_back(address);
    }
    return seeds;
}

// Runs one wave in four steps: translate all items in parallel, publish the entries they found,
// translate again those items a new entry cuts, then merge on the calling thread. An item that
// fails with tolerance has no metrics in its slot and is left out of the later steps; any other
// failure leaves the function as an exception before the merge.
void TranslateRecursiveRunner::TranslateBatch(const std::vector<DiscoveryWorkItem>& items, bool speculative) {
    const std::shared_ptr<const ProgramImage> image = state_.Image();
    std::vector<DiscoverySlot> slots(items.size());
    // What a translation leaves in its slot, bar its IR.
    auto fill = [&](DiscoverySlot& slot, uint32_t entry, const std::string& name, const FunctionDiscoveryResult& result,
                    bool firstPass) {
        slot.Metrics = *result.Metrics;
        // Kept from the first pass, since by the second these addresses are known entries and no
        // longer part of the body.
        if (firstPass) slot.Swallowed = DiscoverSwallowedSiblingEntries(result);
        slot.Targets.clear();
        slot.Outside.clear();
        slot.Guesses.clear();
        std::vector<uint32_t> direct = targets_->DiscoverDirectTargets(result);
        for (uint32_t target : targets_->DiscoverDiscoveryTranslationTargets(result)) {
            // Such a target is remembered for the report only: it is not queued and does not
            // become a known entry.
            if (!targets_->LooksExecutable(target)) {
                slot.Outside.push_back(target);
                continue;
            }
            slot.Targets.push_back(target);
            // What the translation targets hold beyond the direct ones came from the callback scan
            // alone and may be data that resembles a code address.
            if (std::find(direct.begin(), direct.end(), target) == direct.end()) slot.Guesses.insert(target);
        }
        slot.Callbacks.clear();
        targets_->DiscoverCallbackTargetsCore(*result.Instructions, TranslationTargetDiscovery::CallbackArgumentRegisters(),
                                              true, [&](uint32_t target) {
                                                  slot.Callbacks.push_back(target);
                                                  return true;
                                              });
        slot.InnerLabels.clear();
        for (const PpcInstruction& instruction : *result.Instructions)
            if (instruction.Mnemonic() == "bctr" ||
                (instruction.IsLinkBranch() &&
                 ProgramCounterRead::Is(instruction, std::span<const PpcInstruction>(*result.Instructions))))
                slot.InnerLabels.insert(slot.InnerLabels.end(), instruction.BranchTargets().begin(),
                                        instruction.BranchTargets().end());
        slot.Gqr = std::make_shared<const GqrFunctionSummary>(GqrFunctionSummary::Create(result.Ssa.Function));
        slot.End = InstructionEnd(entry, result.Instructions);
        slot.Ranges = CoalesceRanges(result.Instructions);
        slot.ResumePoints = image ? SetjmpResumePoints(*image, state_.Map().get(), slot.Ranges, *setjmpFamily_)
                                  : std::vector<uint32_t>();
        slot.Probes = result.BoundaryProbes;
        if (firstPass) {
            // Making a path absolute asks the file system: done here, not in the merge below.
            slot.OutputPath = (fs::path(settings_.OutputDirectory) / (name + ".cpp")).string();
            slot.FullOutputPath = FullPath(slot.OutputPath);
        }
    };
    // A seed translated ahead whose unknown addresses are all still unknown.
    auto prefetched = [&](const DiscoveryWorkItem& item) -> const SeedPrefetch::Result* {
        if (!prefetch_) return nullptr;
        auto found = prefetch_->Results.find(item.EntryPoint);
        // The name must match as well as the probes, because it went into the translation as an
        // option.
        if (found == prefetch_->Results.end() || found->second.Name != item.Name || !found->second.Slot.Probes ||
            !found->second.Slot.Probes->IsStillValid(run_.KnownEntries.get()))
            return nullptr;
        return &found->second;
    };
    // Fills the slot and the IR store together, so that the two describe the same translation. The
    // second pass does not look at results made ahead, because it runs precisely where a first
    // result is out of date.
    auto decode = [&](int32_t i, bool firstPass) {
        const DiscoveryWorkItem& item = items[static_cast<size_t>(i)];
        DiscoverySlot& slot = slots[static_cast<size_t>(i)];
        if (const SeedPrefetch::Result* ahead = firstPass ? prefetched(item) : nullptr) {
            // Copied and not moved: workers share the result table as read-only during the wave,
            // and the used entry is erased after it.
            slot = ahead->Slot;
            state_.IrStore().PutEncoded(item.EntryPoint, ahead->Ir);
            return;
        }
        std::optional<FunctionDiscoveryResult> result = Attempt(item.Name, item.EntryPoint, speculative);
        if (!result) {
            // In the second pass the slot still holds the first result, so a failure has to clear
            // both its metrics and its stored IR; otherwise the merge would commit an outdated
            // translation.
            slot.Metrics.reset();
            state_.IrStore().Remove(item.EntryPoint);
            return;
        }
        fill(slot, item.EntryPoint, item.Name, *result, firstPass);
        state_.IrStore().Put(item.EntryPoint, result->Ssa.Function);
    };
    // Seeds are translated ahead only while some function of the wave is still translating,
    // so the wave ends no later than one such translation after it would have.
    const std::vector<uint32_t> seeds = SeedsToPrefetch(items);
    std::vector<std::optional<SeedPrefetch::Result>> ahead(seeds.size());
    std::atomic<size_t> unfinished{items.size()};
    auto translateAhead = [&](size_t k) {
        // With no item left to wait for, the remaining seeds are passed over; they are offered
        // again in a later wave.
        if (unfinished.load(std::memory_order_acquire) == 0) return;
        const uint32_t address = seeds[k];
        SeedPrefetch::Result result;
        // Built in the same way as the names of the queue and seed batches, or the finished result
        // would be refused for its name.
        result.Name = ResolveFunctionName(address, std::nullopt, "func_" + Hex8(address));
        try {
            // Calls the hook directly and not through Attempt, so a failure here leaves no entry
            // in any report.
            FunctionDiscoveryResult translated = discover_(address, DiscoveryOptions(result.Name));
            fill(result.Slot, address, result.Name, translated, true);
            result.Ir = CanonicalIrStore::Encode(translated.Ssa.Function);
        } catch (const std::exception&) {
            return;
        }
        ahead[k] = std::move(result);
    };
    // One index list covers both kinds of work, the items first: with 3 items and 5 seeds, 0 to 2
    // are items and 3 to 7 are seeds. Starting in this order gives the items the workers before
    // any seed.
    std::vector<int32_t> order(items.size() + seeds.size());
    std::iota(order.begin(), order.end(), 0);
    IndexedParallel::ForInStartOrder(order, settings_.Loop, [&](int32_t index) {
        const auto k = static_cast<size_t>(index);
        if (k >= items.size()) return translateAhead(k - items.size());
        // Counts in a destructor, so an item that throws is counted as finished too.
        struct Finished {
            std::atomic<size_t>& Count;
            ~Finished() { Count.fetch_sub(1, std::memory_order_acq_rel); }
        } finished{unfinished};
        decode(index, true);
    });
    if (prefetch_) {
        // A result for an address of this batch has either been taken or proved out of date, so it
        // goes in both cases.
        for (const DiscoveryWorkItem& item : items) prefetch_->Results.erase(item.EntryPoint);
        for (size_t k = 0; k < seeds.size(); ++k)
            if (ahead[k]) prefetch_->Results.emplace(seeds[k], std::move(*ahead[k]));
    }

    // New entries are added after the workers have stopped. During the wave they all saw the same
    // set, and `fresh` keeps just those that were unknown until now.
    std::set<uint32_t> fresh;
    for (const DiscoverySlot& slot : slots) {
        if (!slot.Metrics) continue;
        for (const std::vector<uint32_t>* list : {&slot.Targets, &slot.Swallowed})
            for (uint32_t address : *list)
                if (run_.KnownEntries->insert(address).second) fresh.insert(address);
    }
    if (!fresh.empty()) {
        // Bytes and not vector<bool>, whose packed bits would have workers writing to the same
        // byte.
        std::vector<char> stale(items.size(), 0);
        IndexedParallel::For(static_cast<int32_t>(items.size()), settings_.Loop, [&](int32_t index) {
            const size_t i = static_cast<size_t>(index);
            if (!slots[i].Metrics) return;
            // As in boundary repair: a new entry the translation never looked up leaves
            // its result as it is.
            if (slots[i].Probes && slots[i].Probes->IsStillValid(run_.KnownEntries.get())) return;
            stale[i] = std::any_of(fresh.begin(), fresh.end(),
                                   [&](uint32_t e) { return Covers(slots[i].Ranges, items[i].EntryPoint, e); });
        });
        std::vector<int32_t> again;
        for (size_t i = 0; i < items.size(); ++i)
            if (stale[i] != 0) again.push_back(static_cast<int32_t>(i));
        // Goes round once. Entries that this pass brings up are added in the merge, and
        // BoundaryRepair returns to functions that still have a known entry inside their span.
        IndexedParallel::For(static_cast<int32_t>(again.size()), settings_.Loop,
                             [&](int32_t k) { decode(again[static_cast<size_t>(k)], false); });
    }

    // Runs on one thread in item order, which fixes the order of the queue, the origin of a target
    // and the order of the metrics.
    for (size_t i = 0; i < items.size(); ++i) {
        DiscoverySlot& slot = slots[i];
        if (!slot.Metrics) continue;
        const DiscoveryWorkItem& item = items[i];
        const uint32_t address = item.EntryPoint;
        run_.CommittedMetrics.emplace_back(address, *slot.Metrics);
        ++run_.CommittedCount;
        run_.Committed.insert(address);
        run_.InstructionEnds[address] = slot.End;
        run_.Ranges[address] = std::move(slot.Ranges);
        run_.SetjmpResumePoints[address] = std::move(slot.ResumePoints);
        for (uint32_t target : slot.Targets) {
            // Needed in spite of the insertion above, as the second pass may have found further
            // targets.
            run_.KnownEntries->insert(target);
            const bool guess = slot.Guesses.contains(target);
            // The first function to reach a target in merge order sets its depth and origin; a
            // caller at depth 2 queues it at depth 3.
            if (run_.Enqueued.insert(target).second) {
                run_.WorkQueue.emplace_back(target, item.Depth + 1);
                run_.Origins.emplace(target,
                                     WalkOrigin{guess ? WalkOrigin::Kind::CallbackGuess : WalkOrigin::Kind::Call, address});
            } else if (auto origin = run_.Origins.find(target);
                       !guess && origin != run_.Origins.end() && origin->second.How == WalkOrigin::Kind::CallbackGuess &&
                       !run_.Committed.contains(target)) {
                // Called directly after all: its walk failing is the run's failure again.
                origin->second = WalkOrigin{WalkOrigin::Kind::Call, address};
            }
        }
        run_.OutsideCallTargets.insert(slot.Outside.begin(), slot.Outside.end());
        const std::string& joined = slot.OutputPath;
        // Two functions with one path would overwrite each other's file. The comparison uses the
        // absolute form, while messages and plans keep the joined one.
        if (!run_.ReservedPaths.insert(slot.FullOutputPath).second)
            Fail(ErrorKind::BrokenInvariant,
                 fmt::format("Translator output path collision for '{}' while retaining function {}.", joined,
                             FormatAddress(address)));
        run_.GqrSummaries[address] = slot.Gqr;
        run_.CallbackTargets[address] = std::move(slot.Callbacks);
        run_.InnerLabels.insert(slot.InnerLabels.begin(), slot.InnerLabels.end());
        run_.BoundaryProbes[address] = std::move(slot.Probes);
        run_.PlannedOutputs[address] = PlannedFunctionOutput{item.Name, joined, settings_.Budget.MaxInstructions,
                                                             settings_.Budget.MaxBytes, run_.AllowUnsupported};
    }
}

// Walks the call graph breadth first: a wave takes all that is queued, and its merge fills the
// queue for the next. `speculative` decides whether a failing function is reported and left out or
// ends the run.
void TranslateRecursiveRunner::ProcessQueue(bool speculative) {
    while (!run_.WorkQueue.empty()) {
        std::set<uint32_t> inBatch;
        std::vector<std::pair<uint32_t, int32_t>> batch = QueueBatch::Dequeue<std::pair<uint32_t, int32_t>>(
            run_.WorkQueue, static_cast<int>(run_.WorkQueue.size()), [&](const std::pair<uint32_t, int32_t>& item) {
                // True for items to leave out: those committed since they were queued and repeats
                // within this batch.
                return run_.Committed.contains(item.first) || !inBatch.insert(item.first).second;
            });
        if (batch.empty()) continue;
        std::vector<DiscoveryWorkItem> items;
        std::set<int32_t> depths;
        for (auto [address, depth] : batch) {
            // The whole batch is known before any of it is translated, so functions of one wave
            // end at each other's starts.
            run_.KnownEntries->insert(address);
            items.push_back({ResolveFunctionName(address, std::nullopt, "func_" + Hex8(address)), address, depth});
            depths.insert(depth);
        }
        for (int32_t depth : depths) LogDepth(depth);
        TranslateBatch(items, speculative);
    }
}

void TranslateRecursiveRunner::ProcessSpeculativeSeeds() {
    while (!run_.SeedQueue.empty()) {
        std::vector<uint32_t> batch = QueueBatch::Dequeue<uint32_t>(
            run_.SeedQueue, static_cast<int>(run_.SeedQueue.size()), [&](const uint32_t& address) {
                // Leaves out what the walk has queued, including guesses it dropped, so a failed
                // address is not tried again as a seed.
                return run_.Committed.contains(address) || !run_.Enqueued.insert(address).second;
            });
        if (batch.empty()) continue;
        std::vector<DiscoveryWorkItem> items;
        for (uint32_t address : batch) {
            items.push_back({ResolveFunctionName(address, std::nullopt, "func_" + Hex8(address)), address, 0});
            run_.Origins.emplace(address, WalkOrigin{WalkOrigin::Kind::MapSeed, 0});
        }
        TranslateBatch(items, true);
        // What a seed calls is as uncertain as the seed, so these callees are speculative as well
        // and cannot end the run by failing.
        ProcessQueue(true);
    }
}

// A function that only a vtable, a table of callbacks or a constructor list names is
// entered only through that word of data: no call or constant in code leads to it, and a
// map written from a partial symbol list lacks it. Every data word that points into code
// and looks like a function start is therefore tried, as a map seed is, after the map,
// except the case labels of the switch tables and computed gotos of the functions
// translated so far, which are such words too, and the places their reads of their own
// address land (an unwind table names those). None becomes a known entry (the word may
// still be a label inside a function, which would end that function there); a direct call
// to one makes it known as it does any callee.
void TranslateRecursiveRunner::TranslateDataTableStarts() {
    const std::shared_ptr<const ProgramImage> image = state_.Image();
    if (!image) return;
    std::vector<DiscoveryWorkItem> items;
    std::set<uint32_t> starts;
    for (uint32_t address : image->CodeAddressesInData()) {
        if (run_.Committed.contains(address) || run_.Enqueued.contains(address) || run_.InnerLabels.contains(address))
            continue;
        if (!targets_->LooksExecutable(address) || !targets_->LooksLikeFunctionStart(address)) continue;
        // Marked as queued without being added to KnownEntries, so a word that proves to be a
        // label cuts no function in two.
        run_.Enqueued.insert(address);
        run_.Origins.emplace(address, WalkOrigin{WalkOrigin::Kind::DataTable, 0});
        starts.insert(address);
        items.push_back({ResolveFunctionName(address, std::nullopt, "func_" + Hex8(address)), address, 0});
    }
    if (items.empty()) return;
    // Marks where this step's failures begin, so that earlier skipped entries stay untouched by
    // the removal below.
    const auto before = static_cast<std::ptrdiff_t>(run_.Skipped.size());
    TranslateBatch(items, true);
    ProcessQueue(true);
    // The starts that failed are counted here; what they reached and that failed stays
    // with the skipped entries, as a map seed's callees do.
    run_.Skipped.erase(std::remove_if(run_.Skipped.begin() + before, run_.Skipped.end(),
                                      [&](const SkippedMapEntry& entry) { return starts.contains(entry.Address); }),
                       run_.Skipped.end());
    int64_t dropped = 0;
    for (uint32_t address : starts) dropped += run_.Committed.contains(address) ? 0 : 1;
    state_.Out() << "[translator] " << FormatCount(static_cast<int64_t>(starts.size()))
                 << " function start(s) found in data tables, " << FormatCount(dropped) << " dropped.\n";
}

// Only the runtime enters a landing pad, when a non-local return lands in its owner's frame:
// each pad is translated as an entry of its own. The pads are those of the exception tables
// and the resume points after calls to functions of the setjmp family, to which a longjmp
// returns. None becomes a known entry, which would end its owner's extent there or turn the
// owner's branches to it into tail calls. Pad code may call functions nothing else reaches,
// which may own pads in turn, and may call setjmp itself: that resume point is one of the
// frame the pad runs in, so it belongs to the pad's owner.
void TranslateRecursiveRunner::TranslateLandingPads() {
    const std::shared_ptr<const ProgramImage> image = state_.Image();
    if (!image) return;
    std::map<uint32_t, std::set<uint32_t>> pads;
    std::map<uint32_t, uint32_t> frameOwners;  // pad entry -> the function whose frame it resumes
    std::set<uint32_t> tableOwners, resumeOwners, resumePoints, scanned;
    int64_t tablePads = 0;
    // Repeats because translated pads and their callees may bring new pads. A round handles what
    // has been committed since the last one, and the loop ends when no untranslated pad is left.
    for (;;) {
        for (const FunctionLandingPads& function : image->LandingPads()) {
            // The insertion succeeds once for a function, so its table pads are counted a single
            // time over all rounds.
            if (!run_.Committed.contains(function.FunctionStart) || !tableOwners.insert(function.FunctionStart).second)
                continue;
            pads[function.FunctionStart].insert(function.Pads.begin(), function.Pads.end());
            tablePads += static_cast<int64_t>(function.Pads.size());
        }
        for (uint32_t function : run_.Committed) {
            auto points = run_.SetjmpResumePoints.find(function);
            if (points == run_.SetjmpResumePoints.end() || !scanned.insert(function).second) continue;
            auto frame = frameOwners.find(function);
            // If a function at 0x80003100 has a pad that calls setjmp, the point after that call
            // is filed under 0x80003100 and not under the pad.
            const uint32_t owner = frame != frameOwners.end() ? frame->second : function;
            for (uint32_t point : points->second)
                if (pads[owner].insert(point).second) {
                    resumePoints.insert(point);
                    resumeOwners.insert(owner);
                }
        }
        std::vector<DiscoveryWorkItem> items;
        for (const auto& [owner, list] : pads)
            for (uint32_t pad : list)
                if (!run_.Committed.contains(pad) && run_.Enqueued.insert(pad).second) {
                    frameOwners.emplace(pad, owner);
                    items.push_back({ResolveFunctionName(pad, std::nullopt, "func_" + Hex8(pad)), pad, 0});
                    run_.Origins.emplace(pad, WalkOrigin{WalkOrigin::Kind::LandingPad, owner});
                }
        if (items.empty()) break;
        // The pads themselves are not speculative, so one that fails ends the run; the functions
        // they reach may fail and be skipped.
        TranslateBatch(items, false);
        ProcessQueue(true);
    }
    for (const auto& [owner, list] : pads)
        run_.LandingPadOwners.emplace(owner, std::make_shared<const std::vector<uint32_t>>(list.begin(), list.end()));
    if (tablePads > 0)
        state_.Out() << "[translator] Landing pads: " << FormatCount(tablePads) << " translated as entries of their own, in "
                     << FormatCount(static_cast<int64_t>(tableOwners.size())) << " function(s).\n";
    if (!resumePoints.empty())
        state_.Out() << "[translator] Resume points after setjmp calls: "
                     << FormatCount(static_cast<int64_t>(resumePoints.size()))
                     << " translated as entries of their own, in " << FormatCount(static_cast<int64_t>(resumeOwners.size()))
                     << " function(s).\n";
}

// ---- Boundary repair ----

bool TranslateRecursiveRunner::ContainsInteriorBoundary(uint32_t entry, uint32_t end,
                                                        const std::vector<uint32_t>& sortedKnown) {
    auto next = std::upper_bound(sortedKnown.begin(), sortedKnown.end(), entry);
    return next != sortedKnown.end() && *next < end;
}

std::set<uint32_t> TranslateRecursiveRunner::ComputeInteriorEntryPoints(
    const std::map<uint32_t, InstructionRanges>& ranges) {
    std::vector<uint32_t> entries;
    // Map keys come in ascending order, as the binary search below requires.
    for (const auto& [entry, list] : ranges) entries.push_back(entry);
    std::set<uint32_t> interior;
    // Unlike the span test, this one goes by the actual instruction ranges, so an entry in a gap
    // between two ranges is not interior to the function.
    for (const auto& [function, list] : ranges)
        for (size_t i = 0; i + 1 < list.size(); i += 2)
            for (auto e = std::lower_bound(entries.begin(), entries.end(), list[i]);
                 e != entries.end() && *e < list[i + 1]; ++e)
                if (*e != function) interior.insert(*e);
    return interior;
}

// A function that only the map seeded and that no longer translates with the final
// boundaries leaves the run as its discovery failure would have: everything it left
// behind goes, and it is reported with the skipped entries.
void TranslateRecursiveRunner::Drop(uint32_t address, const std::string& message) {
    run_.Skipped.push_back({address, message});
    run_.Committed.erase(address);
    // Kept in step with the set, since the count decides whether later phases run and is printed
    // in the summary.
    --run_.CommittedCount;
    std::erase_if(run_.CommittedMetrics, [&](const auto& entry) { return entry.first == address; });
    run_.InstructionEnds.erase(address);
    run_.Ranges.erase(address);
    run_.GqrSummaries.erase(address);
    run_.CallbackTargets.erase(address);
    run_.BoundaryProbes.erase(address);
    run_.LandingPadOwners.erase(address);
    if (auto planned = run_.PlannedOutputs.find(address); planned != run_.PlannedOutputs.end()) {
        // The reserved path was stored in absolute form, so the planned path has to be brought to
        // that form to be found; this must happen before the plan is erased.
        run_.ReservedPaths.erase(FullPath(planned->second.OutputPath));
        run_.PlannedOutputs.erase(planned);
    }
    state_.IrStore().Remove(address);
}

// Brings functions up to date whose translation came before an entry inside their span was found.
// Candidates are chosen by span, checked in parallel against their probes and translated again
// where needed, and the results are then written back on one thread.
void TranslateRecursiveRunner::BoundaryRepair() {
    std::vector<uint32_t> known(run_.KnownEntries->begin(), run_.KnownEntries->end());
    std::sort(known.begin(), known.end());
    std::vector<uint32_t> repair;
    for (const auto& [entry, end] : run_.InstructionEnds)
        if (ContainsInteriorBoundary(entry, end, known)) repair.push_back(entry);

    std::ostream& out = state_.Out();
    if (!repair.empty()) {
        out << "[translator] Reanalyzing " << FormatCount(static_cast<int64_t>(repair.size()))
            << " function(s) affected by later-discovered boundaries...\n";
        struct RepairSlot {
            bool Unchanged = false;  // translating again would give the committed result
            GqrFunctionSummaryPtr Gqr;
            uint32_t End = 0;
            InstructionRanges Ranges;
            std::shared_ptr<const BoundaryProbeLog> Probes;
            std::optional<std::string> Failure;  // a map-only function that no longer translates
        };
        std::vector<RepairSlot> slots(repair.size());
        IndexedParallel::For(static_cast<int32_t>(repair.size()), settings_.Loop, [&](int32_t i) {
            const uint32_t address = repair[static_cast<size_t>(i)];
            RepairSlot& slot = slots[static_cast<size_t>(i)];
            // An entry inside the span that the translation never asked about (a branch
            // target it kept as its own, code it walked through) changes nothing: only an
            // address it looked up and found unknown can end the function elsewhere now.
            if (auto probes = run_.BoundaryProbes.find(address);
                probes != run_.BoundaryProbes.end() && probes->second &&
                probes->second->IsStillValid(run_.KnownEntries.get())) {
                slot.Unchanged = true;
                return;
            }
            TranslationOptions options = WithProjectFrontEndPolicy(PlannedOptions(address));
            std::optional<FunctionDiscoveryResult> result;
            // Functions of the call-graph walk are required, so their failure ends the run. The
            // others were tried on suspicion, so theirs is stored in the slot and they are dropped
            // afterwards.
            if (run_.ReachedByWalk.contains(address)) {
                result = DiscoverReported(address, options);
            } else {
                try {
                    result = discover_(address, options);
                } catch (const std::exception& error) {
                    slot.Failure = error.what();
                    return;
                }
            }
            slot.Gqr = std::make_shared<const GqrFunctionSummary>(GqrFunctionSummary::Create(result->Ssa.Function));
            slot.End = InstructionEnd(address, result->Instructions);
            slot.Ranges = CoalesceRanges(result->Instructions);
            slot.Probes = result->BoundaryProbes;
            // Replaces the IR kept since discovery, so that later phases read the version with the
            // final boundaries. When the translation fails the old IR stays until Drop removes it.
            state_.IrStore().Put(address, result->Ssa.Function);
        });
        std::vector<SkippedMapEntry> dropped;
        for (size_t i = 0; i < repair.size(); ++i) {
            if (slots[i].Failure) {
                // Dropping erases from maps that the workers read, so it has to wait until the
                // parallel part is over.
                Drop(repair[i], *slots[i].Failure);
                dropped.push_back({repair[i], *slots[i].Failure});
                continue;
            }
            if (slots[i].Unchanged) continue;
            run_.GqrSummaries[repair[i]] = slots[i].Gqr;
            run_.BoundaryProbes[repair[i]] = std::move(slots[i].Probes);
            run_.InstructionEnds[repair[i]] = slots[i].End;
            run_.Ranges[repair[i]] = std::move(slots[i].Ranges);
        }
        ReportSkipped(std::move(dropped), "skipped map entry",
                      " map entry/entries that did not translate with the final function boundaries.");
    }
    LogPhase("boundary repair");

    // Must come after the repair, which changes ranges and removes functions.
    facts_.InteriorEntryPoints = ComputeInteriorEntryPoints(run_.Ranges);
    int64_t sites = 0, functions = 0, duplicated = 0;
    for (const auto& [address, metrics] : run_.CommittedMetrics) {
        sites += metrics.InlinedCallSites;
        functions += metrics.InlinedCallSites > 0 ? 1 : 0;
        duplicated += metrics.InlinedGuestInstructions;
    }
    out << "[translator] Leaf inlining: " << FormatCount(sites) << " direct call site(s) spliced across "
        << FormatCount(functions) << " function(s), " << FormatCount(duplicated)
        << " guest instruction(s) duplicated.\n";
}

// ---- Summary ----

int TranslateRecursiveRunner::Summary() {
    std::ostream& out = state_.Out();
    out << "Recursively translated " << run_.CommittedCount << " functions.\n";
    // The count the release gate sees: "undefined" instructions of the final canonical SSA,
    // which boundary repair may have changed since discovery counted them.
    int64_t unsupported = 0;
    for (int32_t count : facts_.UnsupportedCounts) unsupported += count;
    if (unsupported >= 1)
        out << "[translator] DEVELOPER OUTPUT: preserved " << FormatCount(unsupported)
            << " unsupported instruction(s) as runtime traps; release metadata will reject this translation.\n";
    // Pruning removes files on the word of this run's emitted paths, so it waits until all phases
    // are done. The new metadata is written after it, so a run stopped while pruning leaves the
    // previous metadata in place.
    if (run_.EmittedPaths) {
        GeneratedOutputPruneResult pruned = GeneratedOutputPruner::Prune(
            settings_.OutputDirectory, [this](const std::string& path) { return run_.EmittedPaths->contains(path); },
            settings_.PreviousMetadata);
        for (const std::string& warning : pruned.Warnings) state_.Err() << "[translator] Warning: " << warning << '\n';
        out << "[translator] Pruned " << pruned.RemovedFiles << " stale generated file(s).\n";
    }
    // Having metadata implies that a path for it was given, which is why the path is used without
    // a test.
    if (facts_.Metadata) {
        if (BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(*settings_.MetadataPath, *facts_.Metadata))
            out << "[translator] Updated base translation metadata: " << *settings_.MetadataPath << '\n';
        else
            out << "[translator] Base translation metadata unchanged: " << *settings_.MetadataPath << '\n';
    }
    out << "[translator] File writes: " << run_.FilesWritten.load() << " updated, " << run_.FilesUnchanged.load()
        << " unchanged.\n";
    out << "[translator] Translation completed at " << LocalTime() << ", total time: "
        << fmt::format("{:.2f}", Elapsed()) << " seconds\n";
    return 0;
}

// ---- Timing ----

double TranslateRecursiveRunner::Elapsed() const {
    // Measured on the steady clock, so a change of the system time during a run does not distort
    // the durations; LocalTime reads the wall clock separately.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string TranslateRecursiveRunner::LocalTime() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// A phase lasts from the end of the last logged one, so any work between two calls is charged to
// the later phase. With the last end at 12.0 and 15.5 now, it prints 3.5s (t=15.5s).
void TranslateRecursiveRunner::LogPhase(const std::string& name) {
    double elapsed = Elapsed();
    state_.Out() << fmt::format("[translator] phase '{}': {:.1f}s (t={:.1f}s)\n", name, elapsed - facts_.LastPhaseEnd,
                                elapsed);
    facts_.LastPhaseEnd = elapsed;
}

int RunTranslateRecursive(const StartupState& state, const std::optional<std::string>& positional,
                          TranslateRecursiveRunner::Hooks hooks) {
    auto runner = std::make_unique<TranslateRecursiveRunner>(state, std::move(hooks));
    const int status = runner->Run(positional);
    // Hands over the runner with all its tables once the status has been read. If Run throws, this
    // line is not reached and the runner is destroyed in the ordinary way.
    ProcessTeardown::Finish(std::move(runner));
    return status;
}

}  // namespace recomp
