/*
 * Loads the guest program's image and function map once and hands every caller the same object.
 * The first call to LoadLargeGuestProgram builds the image and the known entries, then
 * disassembles each map address through Disassemble and keeps those that yield instructions. A
 * load failure ends up as text in Error, which callers test before using the rest.
 */
#include "LargeGuestProgram.h"

#include "core/TranslatorError.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"

namespace recomp::bench {

// Needs Image to be set, and passes Known as it stands, so the loader fills both before its first
// call. Returns null when the disassembler gives no result.
PpcInstructionList LargeGuestProgram::Disassemble(uint32_t entry) const {
    auto list = PpcDisassembler::DisassembleFunctionCore(*Image, entry, PpcDisassembler::kDefaultMaxInstructions,
                                                         PpcDisassembler::kDefaultMaxBytes, Known.get(), nullptr, false);
    return list ? *list : nullptr;
}

const LargeGuestProgram& LoadLargeGuestProgram() {
    static const LargeGuestProgram program = [] {
        LargeGuestProgram built;
#ifndef RECOMP_GUEST_PROGRAMS_DIR
        built.Error = "guest programs are not built";
#else
        std::string dir = RECOMP_GUEST_PROGRAMS_DIR;
        try {
            DolFile dol = DolFile::Load(dir + "/large.dol");
            FunctionMap map = FunctionMap::Load(dir + "/large.map");
            built.Image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
            built.Known = std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
            for (uint32_t entry : map.Addresses()) {
                try {
                    PpcInstructionList list = built.Disassemble(entry);
                    // Null and empty lists are skipped before anything is recorded, and a throw
                    // from Disassemble also comes before the pushes, so Entries and Functions stay
                    // parallel.
                    if (!list || list->empty()) continue;
                    built.Instructions += static_cast<int64_t>(list->size());
                    built.Entries.push_back(entry);
                    built.Functions.push_back(std::move(list));
                } catch (const TranslatorError&) {
                    // entries the disassembler refuses are left out
                }
            }
        } catch (const TranslatorError& error) {
            built.Error = error.what();
        }
#endif
        return built;
    }();
    return program;
}

}  // namespace recomp::bench
