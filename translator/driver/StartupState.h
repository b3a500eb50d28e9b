#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "analysis/CanonicalIrStore.h"
#include "cli/TranslationProjectConfig.h"
#include "core/Lazy.h"
#include "driver/FunctionTranslator.h"
#include "driver/TranslationOptions.h"
#include "guest/AddressRange.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "native/CompositeGuestFunctionAbiProvider.h"
#include "native/InferredGuestFunctionAbiProvider.h"
#include "native/RuntimeNativeFunctionAbiProvider.h"
#include "native/RuntimeNativeGuestEffectSet.h"
#include "native/RuntimeNativeIndex.h"

namespace recomp {

// Everything the entry fixes before dispatch, plus the services made on first use.
// One per process; runners only read it (the services guard their own creation).
class StartupState {
public:
    StartupState(std::shared_ptr<const TranslationProjectConfig> project, std::map<std::string, std::string> optionValues,
                 std::set<std::string> flags, std::string rootDirectory, std::shared_ptr<const FunctionMap> functionMap,
                 std::ostream& out, std::ostream& err);
    StartupState(const StartupState&) = delete;
    StartupState& operator=(const StartupState&) = delete;

    const std::shared_ptr<const TranslationProjectConfig>& Project() const { return project_; }
    const std::map<std::string, std::string>& OptionValues() const { return optionValues_; }
    std::optional<std::string> OptionValue(const std::string& name) const;
    bool HasFlag(const std::string& name) const { return flags_.contains(name); }
    const std::string& RootDirectory() const { return rootDirectory_; }
    const std::shared_ptr<const FunctionMap>& Map() const { return functionMap_; }
    CanonicalIrStore& IrStore() const { return *irStore_; }
    const std::shared_ptr<CanonicalIrStore>& SharedIrStore() const { return irStore_; }
    const std::vector<std::string>& ArgumentRegisterNames() const { return argumentRegisters_; }

    std::ostream& Out() const { return out_; }
    std::ostream& Err() const { return err_; }

    // The manifest, or a broken-invariant error naming the missing option.
    const TranslationProjectConfig& RequireProject() const;

    std::shared_ptr<const DolFile> Dol() const { return dol_.Get(); }
    std::shared_ptr<const ProgramImage> Image() const { return image_.Get(); }
    bool IsImageCreated() const { return image_.IsCreated(); }

    // The services below are made on first use, once; a factory's failure is kept and
    // raised again on every later use.

    // The native runtime index of the manifest's registration root and index file; its
    // notes go to standard error.
    std::shared_ptr<const RuntimeNativeIndex> NativeIndex() const { return nativeIndex_.Get(); }
    // The inferred provider over the RAM image and the canonical IR store.
    SharedInferredGuestFunctionAbiProvider InferenceAbiProvider() const { return inferenceAbiProvider_.Get(); }
    // The void-stub provider of the registrations under the native ABI directories; null
    // when the manifest lists none.
    std::shared_ptr<const RuntimeNativeFunctionAbiProvider> NativeAbiProvider() const {
        return nativeAbiProvider_.Get();
    }
    // The chain the emitted calls consult: the native provider (when present), then the
    // inferred one.
    SharedGuestFunctionAbiProvider AbiProviderChain() const { return abiProviderChain_.Get(); }
    // The per-function translator over the chain; one memo for the whole run.
    std::shared_ptr<const FunctionTranslator> Translator() const { return translator_.Get(); }
    std::shared_ptr<const RuntimeNativeGuestEffectSet> GuestEffects() const { return guestEffects_.Get(); }
    // Addresses whose native registration excludes the base translation.
    std::shared_ptr<const std::set<uint32_t>> ExcludedAddresses() const { return excludedAddresses_.Get(); }
    // Native functions and excluded addresses: never spliced into a caller.
    std::shared_ptr<const GuestAddressSet> LeafInliningBlockedTargets() const { return blockedTargets_.Get(); }

    static GuestAddressSet BuildLeafInliningBlockedTargets(const RuntimeNativeGuestEffectSet& effects,
                                                           const std::set<uint32_t>& excluded);

    // Executable guest ranges found so far by the driver; guarded by its own lock.
    struct ExecutableRangeCache {
        std::mutex Lock;
        std::vector<AddressRange> Ranges;
    };
    ExecutableRangeCache& ExecutableRanges() const { return *executableRanges_; }

private:
    std::shared_ptr<const DolFile> LoadDol() const;
    std::shared_ptr<const ProgramImage> LoadImage() const;
    std::shared_ptr<const RuntimeNativeIndex> LoadNativeIndex() const;
    std::shared_ptr<const RuntimeNativeFunctionAbiProvider> LoadNativeAbiProvider() const;

    std::shared_ptr<const TranslationProjectConfig> project_;
    std::map<std::string, std::string> optionValues_;
    std::set<std::string> flags_;
    std::string rootDirectory_;
    std::shared_ptr<const FunctionMap> functionMap_;
    std::shared_ptr<CanonicalIrStore> irStore_;
    std::vector<std::string> argumentRegisters_;
    std::unique_ptr<ExecutableRangeCache> executableRanges_;
    std::ostream& out_;
    std::ostream& err_;
    Lazy<DolFile> dol_;
    Lazy<ProgramImage> image_;
    Lazy<RuntimeNativeIndex> nativeIndex_;
    Lazy<InferredGuestFunctionAbiProvider> inferenceAbiProvider_;
    Lazy<RuntimeNativeFunctionAbiProvider> nativeAbiProvider_;
    Lazy<IGuestFunctionAbiProvider> abiProviderChain_;
    Lazy<FunctionTranslator> translator_;
    Lazy<RuntimeNativeGuestEffectSet> guestEffects_;
    Lazy<std::set<uint32_t>> excludedAddresses_;
    Lazy<GuestAddressSet> blockedTargets_;
};

}  // namespace recomp
