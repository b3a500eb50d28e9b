/*
 * Finds, for the block being emitted, the 4-byte stores of a float register that still holds the
 * word an earlier 4-byte load of the block put there. BeginBlock walks the instructions once in
 * order, keeps the newest such load per register until something else writes that register, and
 * records the stores that match. StoresLoadedWord only looks a store up, so it answers for the
 * block last begun on the same thread, until EndBlock empties the set.
 */
#include "codegen/memory/SingleWordStores.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "codegen/registers/RegisterNames.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

// The name a 4-byte load into a register defines (lfs), or null.
const std::string* SingleLoaded(const IrInstruction& instruction) {
    // An 8-byte load gives null here, as does a 4-byte load into an integer register; BeginBlock
    // then treats both as ordinary writes.
    if (const auto* load = instruction.As<IrLoad>())
        return load->SizeBytes() == 4 && RegisterNames::IsFloatRegister(load->Destination()) ? &load->Destination()
                                                                                             : nullptr;
    if (const auto* load = instruction.As<IrResolvedLoad>())
        return load->SizeBytes() == 4 && RegisterNames::IsFloatRegister(load->Destination()) ? &load->Destination()
                                                                                             : nullptr;
    return nullptr;
}

// The register a 4-byte store of a register writes (stfs), or null.
const IrValue* SingleStored(const IrInstruction& instruction) {
    const IrValue* source = nullptr;
    int32_t size = 0;
    if (const auto* store = instruction.As<IrStore>()) source = &store->Source(), size = store->SizeBytes();
    else if (const auto* store = instruction.As<IrResolvedStore>()) source = &store->Source(), size = store->SizeBytes();
    // The kind and HasName are tested before Name is read. A store of a constant or of an integer
    // register gives null.
    if (source == nullptr || size != 4 || !source->IsRegisterKind() || !source->HasName() ||
        !RegisterNames::IsFloatRegister(source->Name()))
        return nullptr;
    return source;
}

}  // namespace

SingleWordStores::BlockState& SingleWordStores::State() {
    static thread_local BlockState state;
    return state;
}

void SingleWordStores::BeginBlock(const IrBasicBlock& block) {
    BlockState& state = State();
    // Cleared before the early return, so a block without instructions does not keep the stores of
    // the one before it.
    state.Stores.clear();
    if (!block.Instructions()) return;
    // Each register's name that an lfs of the block defined and that still holds its word,
    // by the register.
    std::unordered_map<std::string_view, const std::string*> loaded;
    // Forgets by base register, so a write under any name of the register drops the word. The
    // map's keys view names held by the instructions, so the block must not change during the
    // walk.
    auto kill = [&](const std::string& destination) {
        if (RegisterNames::IsFloatRegister(destination)) loaded.erase(RegisterNames::RegisterBaseSpan(destination));
    };
    for (const IrInstructionPtr& pointer : *block.Instructions()) {
        const IrInstruction& instruction = *pointer;
        if (const std::string* name = SingleLoaded(instruction)) {
            loaded[RegisterNames::RegisterBaseSpan(*name)] = name;
            continue;
        }
        if (const IrValue* source = SingleStored(instruction)) {
            const auto found = loaded.find(RegisterNames::RegisterBaseSpan(source->Name()));
            // The same register is not enough: a store naming another value of it than the load
            // defined must keep its narrowing.
            if (found != loaded.end() && *found->second == source->Name())
                state.Stores.insert(&instruction);
            continue;
        }
        switch (instruction.KindId()) {
            // Nothing here writes a register but what it names.
            case IrKind::Assign: kill(instruction.As<IrAssign>()->Destination()); break;
            case IrKind::Binary: kill(instruction.As<IrBinary>()->Destination()); break;
            // Reached only by loads that SingleLoaded turned down, such as an 8-byte one.
            case IrKind::Load: kill(instruction.As<IrLoad>()->Destination()); break;
            case IrKind::ResolvedLoad: kill(instruction.As<IrResolvedLoad>()->Destination()); break;
            case IrKind::ResolvedPsqLoad: kill(instruction.As<IrResolvedPsqLoad>()->Destination()); break;
            case IrKind::ResolvedLoadPair:
                kill(instruction.As<IrResolvedLoadPair>()->FirstDestination());
                kill(instruction.As<IrResolvedLoadPair>()->SecondDestination());
                break;
            case IrKind::Store:
            case IrKind::ResolvedStore:
            case IrKind::ResolvedStorePair:
            case IrKind::ResolvedPsqStore:
            case IrKind::ResolveGuestMemoryRange:
            case IrKind::SetCrField:
            case IrKind::Comment:
            case IrKind::TracePpc:
            case IrKind::Phi: break;
            // A call may write any register, through the context too.
            default: loaded.clear(); break;
        }
    }
}

void SingleWordStores::EndBlock() { State().Stores.clear(); }

// Compares addresses, so `store` must be the very object BeginBlock saw; a copy of it gives false.
bool SingleWordStores::StoresLoadedWord(const IrInstruction& store) { return State().Stores.contains(&store); }

}  // namespace recomp
