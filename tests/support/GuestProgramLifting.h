#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"

// A sample guest program ready for lifting every function its map names; for tests that
// link the driver.
namespace recomp::test {

struct LiftableGuestProgram {
    FunctionMap Map;
    uint32_t EntryPoint = 0;
    std::shared_ptr<const ProgramImage> Image;
    FunctionTranslator::LinearIrOptions Options;
};

// `stem` + ".map" and ".dol", the DOL loaded into the 24 MiB window at 0x80000000; lifting
// allows unsupported instructions and knows every mapped entry.
inline LiftableGuestProgram LoadLiftableGuestProgram(const std::string& stem) {
    LiftableGuestProgram program{FunctionMap::Load(stem + ".map"), 0, nullptr, {}};
    DolFile dol = DolFile::Load(stem + ".dol");
    program.EntryPoint = dol.EntryPoint();
    program.Image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
    program.Options.AllowUnsupportedInstructions = true;
    program.Options.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(program.Map.Addresses().begin(), program.Map.Addresses().end());
    return program;
}

}  // namespace recomp::test
