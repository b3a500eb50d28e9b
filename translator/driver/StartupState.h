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
#include "guest/AddressRange.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"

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
    const std::vector<std::string>& ArgumentRegisterNames() const { return argumentRegisters_; }

    std::ostream& Out() const { return out_; }
    std::ostream& Err() const { return err_; }

    // The manifest, or a broken-invariant error naming the missing option.
    const TranslationProjectConfig& RequireProject() const;

    std::shared_ptr<const DolFile> Dol() const { return dol_.Get(); }
    std::shared_ptr<const ProgramImage> Image() const { return image_.Get(); }
    bool IsImageCreated() const { return image_.IsCreated(); }

    // Executable guest ranges found so far by the driver; guarded by its own lock.
    struct ExecutableRangeCache {
        std::mutex Lock;
        std::vector<AddressRange> Ranges;
    };
    ExecutableRangeCache& ExecutableRanges() const { return *executableRanges_; }

private:
    std::shared_ptr<const DolFile> LoadDol() const;
    std::shared_ptr<const ProgramImage> LoadImage() const;

    std::shared_ptr<const TranslationProjectConfig> project_;
    std::map<std::string, std::string> optionValues_;
    std::set<std::string> flags_;
    std::string rootDirectory_;
    std::shared_ptr<const FunctionMap> functionMap_;
    std::unique_ptr<CanonicalIrStore> irStore_;
    std::vector<std::string> argumentRegisters_;
    std::unique_ptr<ExecutableRangeCache> executableRanges_;
    std::ostream& out_;
    std::ostream& err_;
    Lazy<DolFile> dol_;
    Lazy<ProgramImage> image_;
};

}  // namespace recomp
