#include "driver/StartupState.h"

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "output/RuntimeConfigGenerator.h"

namespace recomp {

StartupState::StartupState(std::shared_ptr<const TranslationProjectConfig> project,
                           std::map<std::string, std::string> optionValues, std::set<std::string> flags,
                           std::string rootDirectory, std::shared_ptr<const FunctionMap> functionMap,
                           std::ostream& out, std::ostream& err)
    : project_(std::move(project)),
      optionValues_(std::move(optionValues)),
      flags_(std::move(flags)),
      rootDirectory_(std::move(rootDirectory)),
      functionMap_(std::move(functionMap)),
      irStore_(std::make_unique<CanonicalIrStore>()),
      argumentRegisters_{"r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"},
      executableRanges_(std::make_unique<ExecutableRangeCache>()),
      out_(out),
      err_(err),
      dol_([this] { return LoadDol(); }),
      image_([this] { return LoadImage(); }) {}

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

}  // namespace recomp
