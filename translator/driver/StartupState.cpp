/*
 * Holds the process-wide inputs and builds the services derived from them on demand. The
 * constructor only stores values and registers factories; the first Get on a service runs its
 * factory, which pulls in the services it needs through the same accessors. Asking for the
 * translator therefore loads the DOL, the image, the native index and the ABI providers in
 * dependency order. The factories that read the manifest go through RequireProject, so a run
 * without one fails only when such a service is first used.
 */
#include "driver/StartupState.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "native/RuntimeNativeIndexBuilder.h"
#include "output/RuntimeConfigGenerator.h"

namespace recomp {

// The factories capture this, so they stay valid only while the object remains at its address; the
// deleted copy operations in the class keep to that. The IR store, by contrast, is created at
// once, because the inferred provider must share the very instance that the accessors hand out.
StartupState::StartupState(std::shared_ptr<const TranslationProjectConfig> project,
                           std::map<std::string, std::string> optionValues, std::set<std::string> flags,
                           std::string rootDirectory, std::shared_ptr<const FunctionMap> functionMap,
                           std::ostream& out, std::ostream& err)
    : project_(std::move(project)),
      optionValues_(std::move(optionValues)),
      flags_(std::move(flags)),
      rootDirectory_(std::move(rootDirectory)),
      functionMap_(std::move(functionMap)),
      irStore_(std::make_shared<CanonicalIrStore>()),
      argumentRegisters_{"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"},
      executableRanges_(std::make_unique<ExecutableRangeCache>()),
      out_(out),
      err_(err),
      dol_([this] { return LoadDol(); }),
      image_([this] { return LoadImage(); }),
      nativeIndex_([this] { return LoadNativeIndex(); }),
      inferenceAbiProvider_([this] {
          // Both budget limits come from the manifest, so this provider needs a project even
          // before it asks for the image.
          const DisassemblyBudget& budget = RequireProject().Translation.Budget;
          return std::make_shared<const InferredGuestFunctionAbiProvider>(Image(), irStore_, budget.MaxInstructions,
                                                                          budget.MaxBytes);
      }),
      nativeAbiProvider_([this] { return LoadNativeAbiProvider(); }),
      abiProviderChain_([this]() -> std::shared_ptr<const IGuestFunctionAbiProvider> {
          // The order is significant: the native provider comes first and may be null, the
          // inferred one follows it.
          return std::make_shared<const CompositeGuestFunctionAbiProvider>(
              std::vector<SharedGuestFunctionAbiProvider>{NativeAbiProvider(), InferenceAbiProvider()});
      }),
      translator_([this] { return std::make_shared<const FunctionTranslator>(Image(), AbiProviderChain()); }),
      guestEffects_([this] { return std::make_shared<const RuntimeNativeGuestEffectSet>(NativeIndex()->ToGuestEffectSet()); }),
      excludedAddresses_([this] {
          auto excluded = std::make_shared<std::set<uint32_t>>();
          for (const RuntimeNativeRegistration& registration : NativeIndex()->Registrations)
              if (registration.ExcludesBaseTranslation) excluded->insert(registration.Address);
          return std::shared_ptr<const std::set<uint32_t>>(std::move(excluded));
      }),
      blockedTargets_([this] {
          return std::make_shared<const GuestAddressSet>(
              BuildLeafInliningBlockedTargets(*GuestEffects(), *ExcludedAddresses()));
      }) {}

std::optional<std::string> StartupState::OptionValue(const std::string& name) const {
    auto it = optionValues_.find(name);
    if (it == optionValues_.end()) return std::nullopt;
    return it->second;
}

const TranslationProjectConfig& StartupState::RequireProject() const {
    if (!project_)
        Fail(ErrorKind::BrokenInvariant,
             "This command requires --project <path>. See projects/kvse1/recomp.yml for an example.");
    return *project_;
}

std::shared_ptr<const DolFile> StartupState::LoadDol() const {
    return std::make_shared<const DolFile>(DolFile::Load(RequireProject().Inputs.Dol.Path));
}

// Building the image also has visible effects: it generates the runtime configuration header and
// prints the SDA bases. Both happen in this factory rather than in the accessor, so repeated calls
// of Image() do not repeat them.
std::shared_ptr<const ProgramImage> StartupState::LoadImage() const {
    const TranslationProjectConfig& project = RequireProject();
    std::shared_ptr<const DolFile> dol = Dol();
    auto [sdaBase, sda2Base] = project.RequireSdaBases();
    RuntimeConfigGenerator::GenerateConfigHeader(sdaBase, sda2Base, project.Output.RuntimeConfig,
                                                 project.Identity.DisplayName);
    out_ << fmt::format("[translator] SDA bases: r13 (_SDA_BASE_) 0x{:08X}, r2 (_SDA2_BASE_) 0x{:08X} (entry 0x{:08X}).\n",
                        sdaBase, sda2Base, dol->EntryPoint());
    return std::make_shared<const ProgramImage>(
        ProgramImageBuilder::Build(*dol, project.Memory.Base, project.Memory.Size));
}

std::shared_ptr<const RuntimeNativeIndex> StartupState::LoadNativeIndex() const {
    const ProjectRuntime& runtime = RequireProject().Runtime;
    std::optional<std::string> indexPath;
    // A blank index path is passed on as no value rather than as an empty path.
    if (!IsBlank(runtime.NativeIndex)) indexPath = runtime.NativeIndex;
    return std::make_shared<const RuntimeNativeIndex>(
        RuntimeNativeIndexBuilder::Resolve(runtime.NativeRegistrationRoot, indexPath, &err_));
}

std::shared_ptr<const RuntimeNativeFunctionAbiProvider> StartupState::LoadNativeAbiProvider() const {
    const ProjectRuntime& runtime = RequireProject().Runtime;
    // Returning before NativeIndex() is asked for means that a manifest without ABI directories
    // does not cause the index to be resolved here.
    if (!runtime.NativeAbiDirectories || runtime.NativeAbiDirectories->empty()) return nullptr;
    std::shared_ptr<const RuntimeNativeIndex> index = NativeIndex();
    std::set<uint32_t> allowed = RuntimeNativeFunctionAbiProvider::AllowedAddresses(
        *index, runtime.NativeRegistrationRoot, *runtime.NativeAbiDirectories);
    return std::make_shared<const RuntimeNativeFunctionAbiProvider>(
        RuntimeNativeFunctionAbiProvider::FromIndex(*index, allowed));
}

// The result is the union of both address sets, duplicates collapsing. With 0x80001000 excluded
// and effect contracts for 0x80001000 and 0x80002000, two addresses are blocked. Only the keys of
// the contracts matter, not their contents.
GuestAddressSet StartupState::BuildLeafInliningBlockedTargets(const RuntimeNativeGuestEffectSet& effects,
                                                              const std::set<uint32_t>& excluded) {
    GuestAddressSet blocked(excluded.begin(), excluded.end());
    for (const auto& [address, contract] : *effects.Contracts) blocked.insert(address);
    return blocked;
}

}  // namespace recomp
