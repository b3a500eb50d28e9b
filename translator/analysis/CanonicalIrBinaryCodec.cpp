/*
 * Turns an SSA function into a compact byte payload and back. Encode first walks the function with
 * StringTable, which numbers each distinct string, then walks it again in the same order with
 * Writer, which stores those numbers in place of the text. The payload holds the magic and
 * version, the strings, the function's name and entry label, then the blocks with their
 * instructions. Decode runs Reader over the same sequence. The instruction switches of the three
 * classes must therefore agree on fields and order: a change to one needs a matching change in the
 * others.
 */
#include "analysis/CanonicalIrBinaryCodec.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

// Opens every payload, followed by kVersion as a varint. Reader::Magic refuses a payload that
// differs in either, so a change of layout needs a new version to keep older payloads from being
// misread.
constexpr char kMagic[8] = {'Z', 'R', 'Q', 'S', 'S', 'A', '0', '1'};
constexpr uint8_t kVersion = 1;

// These numbers are stored, so renumbering them changes the format. Register and constant values
// take a tag and one field; kOtherValue spells out the kind, an optional name and an optional
// constant.
enum ValueKind : uint8_t { kRegisterValue = 0, kConstValue = 1, kOtherValue = 2 };

// Being noreturn, it can close a function or a switch default that would otherwise need a return
// value, as in Reader::VarUInt and Reader::Value.
[[noreturn]] void Invalid(std::string message) { Fail(ErrorKind::InvalidData, std::move(message)); }

// True for the kinds that a tag byte alone identifies. Writer::Value must split values the same
// way, because for other kinds the kind word itself has to be in the string table.
bool IsPlainKind(const IrValue& value) { return value.Kind() == IrValue::kRegisterKind || value.Kind() == IrValue::kConstKind; }

// Phi sources are written sorted by predecessor label, so equal phis encode alike.
std::vector<const IrPhiSource*> SortedSources(const IrPhi& phi) {
    // Holds pointers into the phi's own list, so the result must not outlive the phi. A null list
    // gives an empty result. The table walk and the writer both call this, which keeps their
    // orders the same.
    std::vector<const IrPhiSource*> sources;
    if (phi.Sources())
        for (const auto& source : *phi.Sources()) sources.push_back(&source);
    std::sort(sources.begin(), sources.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return sources;
}

// Besides the table, the ids of the walk in the order the writer asks for them: the
// writer then reads each id back instead of hashing the text again, and looks it up only
// where the two orders part.
class StringTable {
public:
    // Records every use, repeats included: for the strings a, b, a the table holds a and b while
    // walk_ holds 0, 1, 0.
    void Add(std::string_view text) { walk_.push_back(Intern(text)); }
    // Needed for overload choice: a std::string converts equally well to a string_view and to an
    // optional string, so without this exact match the call would be ambiguous.
    void Add(const std::string& text) { Add(std::string_view(text)); }
    // An absent text leaves no entry in the walk, just as the writer stores a cleared flag for it
    // and asks for no id.
    void Add(const std::optional<std::string>& text) {
        if (text) Add(*text);
    }
    void Add(const IrValue& value) {
        if (IsPlainKind(value)) {
            // A register without a name is passed over here; Writer::Value is what reports it.
            if (value.HasName()) Add(value.Name());
            return;
        }
        // The table takes the name first, the writer writes the kind first.
        const std::optional<uint32_t> name = value.HasName() ? std::optional<uint32_t>(Intern(value.Name())) : std::nullopt;
        // When both strings are new the name gets the lower id, yet the walk lists the kind first,
        // as Writer::Value asks for it. Swapping the two Intern calls would renumber strings and
        // so change the encoded bytes.
        walk_.push_back(Intern(value.Kind()));
        if (name) walk_.push_back(*name);
    }
    void Add(const IrValueList& values) {
        if (values)
            for (const IrValue& value : *values) Add(value);
    }
    // The id of the writer's next string; `cursor` follows the walk.
    uint32_t IdOf(std::string_view text, size_t& cursor) const {
        // The id is the same by either path, since every string is interned once. On a mismatch
        // the cursor stays where it is, and later strings are looked up by hash until one equals
        // the waiting entry. A constant that has a name causes this: the walk lists the name, but
        // the writer does not store it.
        if (cursor < walk_.size() && strings_[walk_[cursor]] == text) return walk_[cursor++];
        return index_.at(text);
    }
    const std::vector<std::string_view>& Strings() const { return strings_; }

    // Every string that Writer::Instruction will ask for must be added here, or the lookup in IdOf
    // throws when no other part of the function added it. Keeping the writer's order is what lets
    // the cursor avoid the lookups.
    void AddInstruction(const IrInstruction& instruction) {
        switch (instruction.KindId()) {
            case IrKind::Assign: {
                auto& i = *instruction.As<IrAssign>();
                Add(i.Destination());
                Add(i.Value());
                break;
            }
            case IrKind::Binary: {
                auto& i = *instruction.As<IrBinary>();
                Add(i.Destination());
                Add(i.Left());
                Add(i.Right());
                Add(i.Op());
                break;
            }
            case IrKind::Load: {
                auto& i = *instruction.As<IrLoad>();
                Add(i.Destination());
                Add(i.Address().Base());
                break;
            }
            case IrKind::Store: {
                auto& i = *instruction.As<IrStore>();
                Add(i.Address().Base());
                Add(i.Source());
                break;
            }
            case IrKind::Call: {
                auto& i = *instruction.As<IrCall>();
                Add(i.Destination());
                Add(i.Target());
                Add(i.Arguments());
                break;
            }
            case IrKind::IndirectCall: {
                auto& i = *instruction.As<IrIndirectCall>();
                Add(i.Destination());
                Add(i.Target());
                Add(i.Arguments());
                break;
            }
            case IrKind::SetCrField: {
                auto& i = *instruction.As<IrSetCrField>();
                Add(i.Left());
                Add(i.Right());
                break;
            }
            case IrKind::Phi: {
                auto& i = *instruction.As<IrPhi>();
                Add(i.Destination());
                for (const auto* source : SortedSources(i)) {
                    Add(source->first);
                    Add(source->second);
                }
                break;
            }
            case IrKind::Branch: {
                auto& i = *instruction.As<IrBranch>();
                Add(i.Condition());
                Add(i.TrueLabel());
                Add(i.FalseLabel());
                Add(i.ConditionRegister());
                break;
            }
            case IrKind::Jump: Add(instruction.As<IrJump>()->TargetLabel()); break;
            case IrKind::IndirectJump: Add(instruction.As<IrIndirectJump>()->Target()); break;
            case IrKind::JumpTable: {
                auto& i = *instruction.As<IrJumpTable>();
                Add(i.Selector());
                if (i.Cases())
                    for (const auto& c : *i.Cases()) Add(c.TargetLabel());
                break;
            }
            case IrKind::Return: {
                auto& i = *instruction.As<IrReturn>();
                if (i.Value()) Add(*i.Value());
                break;
            }
            case IrKind::Comment: Add(instruction.As<IrComment>()->Text()); break;
            case IrKind::TracePpc: {
                auto& i = *instruction.As<IrTracePpc>();
                Add(i.Disassembly());
                Add(i.RawHex());
                break;
            }
            case IrKind::Undefined: {
                auto& i = *instruction.As<IrUndefined>();
                Add(i.Disassembly());
                Add(i.Reason());
                break;
            }
            // Raised while the table is built, so a function with such an instruction fails before
            // a byte is written.
            default:
                Invalid(fmt::format("Instruction {} is not valid in canonical front-end SSA.",
                                    IrKindTypeName(instruction.KindId())));
        }
    }

private:
    // The views point into the function being written, which outlives the table.
    uint32_t Intern(std::string_view text) {
        // Ids count up from 0 in order of first appearance. The size is taken before the push, so
        // it is the index the new string is about to get.
        auto [it, added] = index_.try_emplace(text, static_cast<uint32_t>(strings_.size()));
        if (added) strings_.push_back(text);
        return it->second;
    }

    // Indexed by id; Encode writes the strings in this order, which is how Reader can find them by
    // position alone.
    std::vector<std::string_view> strings_;
    // The reverse of strings_, from text to id.
    std::unordered_map<std::string_view, uint32_t> index_;
    // One id per recorded use, in the order the writer is expected to ask.
    std::vector<uint32_t> walk_;
};

// Appends to a buffer it does not own. Besides that buffer its only state is the cursor into the
// table's walk, so values must be written in the order in which the table was filled.
class Writer {
public:
    Writer(std::vector<uint8_t>& out, const StringTable& table) : out_(out), table_(table) {}

    void Byte(uint8_t value) { out_.push_back(value); }
    void Flag(bool value) { Byte(value ? 1 : 0); }
    // Seven bits per byte, lowest first, with the top bit set on all but the last byte. 300
    // becomes 0xAC 0x02; values below 128 take one byte and the largest take five.
    void VarUInt(uint32_t value) {
        while (value >= 0x80) {
            Byte(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        Byte(static_cast<uint8_t>(value));
    }
    // Interleaves the signs so that small negative numbers stay short as varints: 0, -1, 1, -2
    // become 0, 1, 2, 3. The right shift gives all ones for a negative value, which flips the
    // doubled bits.
    void ZigZag(int32_t value) {
        VarUInt((static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
    }
    // Fixed four bytes, lowest first. Used for addresses and raw instruction words, where a varint
    // can be longer: 0x80001234 would need five bytes.
    void UInt32(uint32_t value) {
        for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Eight bytes, lowest first. Shifting the unsigned form carries negative constants through bit
    // for bit.
    void Int64(int64_t value) {
        auto bits = static_cast<uint64_t>(value);
        for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void Id(std::string_view text) { VarUInt(table_.IdOf(text, cursor_)); }
    void Count(size_t count) { VarUInt(static_cast<uint32_t>(count)); }

    // The short forms keep just one field: a register its name, a constant its number. If that
    // field is missing the encoding fails, because the reader has no way to tell that it was left
    // out.
    void Value(const IrValue& value) {
        if (value.Kind() == IrValue::kRegisterKind) {
            if (!value.HasName()) Fail(ErrorKind::BrokenInvariant, "A register value carries no name.");
            Byte(kRegisterValue);
            Id(value.Name());
        } else if (value.Kind() == IrValue::kConstKind) {
            if (!value.Constant()) Fail(ErrorKind::BrokenInvariant, "A constant value carries no constant.");
            Byte(kConstValue);
            Int64(*value.Constant());
        } else {
            // Each optional part follows its own flag, so the reader knows whether to expect it.
            Byte(kOtherValue);
            Id(value.Kind());
            Flag(value.HasName());
            if (value.HasName()) Id(value.Name());
            Flag(value.Constant().has_value());
            if (value.Constant()) Int64(*value.Constant());
        }
    }
    // A null list is written like an empty one. Reader::Values returns an empty, non-null list for
    // both.
    void Values(const IrValueList& values) {
        Count(values ? values->size() : 0);
        if (values)
            for (const IrValue& value : *values) Value(value);
    }
    void Address(const IrAddress& address) {
        Id(address.Base());
        // Offsets can be negative: -8 is stored as 15, in a single byte.
        ZigZag(address.Offset());
    }

    void Instruction(const IrInstruction& instruction) {
        // The numeric value of IrKind is the opcode in the payload, so reordering that enum
        // changes the format.
        Byte(static_cast<uint8_t>(instruction.KindId()));
        switch (instruction.KindId()) {
            case IrKind::Assign: {
                auto& i = *instruction.As<IrAssign>();
                Id(i.Destination());
                Value(i.Value());
                break;
            }
            case IrKind::Binary: {
                auto& i = *instruction.As<IrBinary>();
                Id(i.Destination());
                Value(i.Left());
                Value(i.Right());
                Id(i.Op());
                break;
            }
            case IrKind::Load: {
                auto& i = *instruction.As<IrLoad>();
                Id(i.Destination());
                Address(i.Address());
                ZigZag(i.SizeBytes());
                break;
            }
            case IrKind::Store: {
                auto& i = *instruction.As<IrStore>();
                Address(i.Address());
                Value(i.Source());
                ZigZag(i.SizeBytes());
                break;
            }
            case IrKind::Call: {
                auto& i = *instruction.As<IrCall>();
                Id(i.Destination());
                Id(i.Target());
                Values(i.Arguments());
                break;
            }
            case IrKind::IndirectCall: {
                auto& i = *instruction.As<IrIndirectCall>();
                Id(i.Destination());
                Value(i.Target());
                Values(i.Arguments());
                break;
            }
            case IrKind::SetCrField: {
                auto& i = *instruction.As<IrSetCrField>();
                ZigZag(i.FieldIndex());
                Value(i.Left());
                Value(i.Right());
                Flag(i.IsUnsigned());
                break;
            }
            case IrKind::Phi: {
                auto& i = *instruction.As<IrPhi>();
                Id(i.Destination());
                auto sources = SortedSources(i);
                // The count comes from the sorted copy, which is empty for a null source list, so
                // no null check is needed here.
                Count(sources.size());
                for (const auto* source : sources) {
                    Id(source->first);
                    Id(source->second);
                }
                break;
            }
            case IrKind::Branch: {
                auto& i = *instruction.As<IrBranch>();
                Id(i.Condition());
                Id(i.TrueLabel());
                Id(i.FalseLabel());
                Id(i.ConditionRegister());
                break;
            }
            case IrKind::Jump: Id(instruction.As<IrJump>()->TargetLabel()); break;
            case IrKind::IndirectJump: Value(instruction.As<IrIndirectJump>()->Target()); break;
            case IrKind::JumpTable: {
                auto& i = *instruction.As<IrJumpTable>();
                Id(i.Selector());
                // Unlike phi sources, the cases keep their own order, so two tables that differ
                // only in case order encode differently.
                Count(i.Cases() ? i.Cases()->size() : 0);
                if (i.Cases())
                    for (const auto& c : *i.Cases()) {
                        UInt32(c.TargetAddress());
                        Id(c.TargetLabel());
                    }
                break;
            }
            case IrKind::Return: {
                auto& i = *instruction.As<IrReturn>();
                Flag(i.Value().has_value());
                if (i.Value()) Value(*i.Value());
                break;
            }
            case IrKind::Comment: Id(instruction.As<IrComment>()->Text()); break;
            case IrKind::TracePpc: {
                auto& i = *instruction.As<IrTracePpc>();
                UInt32(i.Address());
                Id(i.Disassembly());
                Id(i.RawHex());
                break;
            }
            case IrKind::Undefined: {
                auto& i = *instruction.As<IrUndefined>();
                UInt32(i.Address());
                UInt32(i.RawInstruction());
                Id(i.Disassembly());
                // The flag keeps the reader in step: with no reason, no id follows.
                Flag(i.Reason().has_value());
                if (i.Reason()) Id(*i.Reason());
                break;
            }
            default: break;  // refused while the string table was built
        }
    }

private:
    std::vector<uint8_t>& out_;
    const StringTable& table_;
    // Moved on only by StringTable::IdOf, and shared by every Id call of one encoding.
    size_t cursor_ = 0;
};

// Reads a payload from front to back, each method taking what the Writer method of the same name
// wrote. Magic must be called first, then ReadStrings, because every later Id refers to the
// strings it loads. A failed check raises an error and no partial result is returned.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool AtEnd() const { return position_ == data_.size(); }
    size_t Remaining() const { return data_.size() - position_; }

    uint8_t Byte() {
        Need(1);
        return data_[position_++];
    }
    bool Flag() { return Byte() != 0; }
    // Undoes Writer::VarUInt: 0xAC 0x02 gives 0x2C plus 2 shifted left by 7, which is 44 + 256 =
    // 300.
    uint32_t VarUInt() {
        uint32_t value = 0;
        for (int shift = 0; shift <= 28; shift += 7) {
            uint8_t byte = Byte();
            value |= static_cast<uint32_t>(byte & 0x7F) << shift;  // bits past 32 drop off
            if ((byte & 0x80) == 0) return value;
        }
        // Reached when the fifth byte still announces another one; 32 bits never need a sixth.
        Invalid("Canonical SSA varint is too long.");
    }
    // The lowest bit tells whether to flip the rest: 5 gives 2 with all bits flipped, which is -3,
    // and 4 gives 2.
    int32_t ZigZag() {
        uint32_t v = VarUInt();
        return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
    }
    uint32_t UInt32() {
        // Checks all four bytes at once, so the loop can index without further checks.
        Need(4);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data_[position_++]) << (8 * i);
        return value;
    }
    int64_t Int64() {
        Need(8);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(data_[position_++]) << (8 * i);
        return static_cast<int64_t>(value);
    }
    // For list counts and string lengths alike: refuses an excessive number before a caller loops
    // over it or sizes anything by it.
    uint32_t CheckedCount() {
        uint32_t count = VarUInt();
        if (count > CanonicalIrBinaryCodec::kMaxCount) Invalid("Canonical SSA count is unreasonable.");
        return count;
    }
    // The check comes before the string is built, so a length beyond the end of the data allocates
    // nothing.
    std::string Bytes(size_t count) {
        Need(count);
        std::string text(reinterpret_cast<const char*>(data_.data() + position_), count);
        position_ += count;
        return text;
    }
    // Compares from the start of the data, not from position_, which is why it has to be the first
    // read. The length test must precede memcmp, which would otherwise read past a short payload.
    void Magic() {
        if (Remaining() < sizeof(kMagic) || std::memcmp(data_.data(), kMagic, sizeof(kMagic)) != 0)
            Invalid("Unsupported canonical SSA function payload.");
        position_ += sizeof(kMagic);
        if (VarUInt() != kVersion) Invalid("Unsupported canonical SSA function payload.");
    }

    void ReadStrings() {
        uint32_t count = CheckedCount();
        // Reserve no more than the data could hold: every string takes at least one byte.
        strings_.reserve(std::min<size_t>(count, Remaining()));
        // Each string is its length followed by its raw bytes, with no terminator. Its place in
        // the list is its id.
        for (uint32_t i = 0; i < count; ++i) strings_.push_back(Bytes(CheckedCount()));
    }
    // Returns a reference into strings_, which stays valid because the list does not change once
    // ReadStrings is done.
    const std::string& Id() {
        uint32_t index = VarUInt();
        if (index >= strings_.size()) Invalid("Canonical SSA string ID is out of range.");
        return strings_[index];
    }

    IrValue Value() {
        uint8_t kind = Byte();
        switch (kind) {
            case kRegisterValue: return IrValue::Register(Id());
            case kConstValue: return IrValue::Imm(Int64());
            case kOtherValue: {
                // Each part is read in its own statement, since the fields must leave the stream
                // in exactly the order the writer put them there.
                std::string word = Id();
                std::optional<std::string> name;
                if (Flag()) name = Id();
                std::optional<int64_t> constant;
                if (Flag()) constant = Int64();
                return IrValue(std::move(word), std::move(name), constant);
            }
            default: Invalid(fmt::format("Unknown canonical SSA value kind {}.", kind));
        }
    }
    IrValueList Values() {
        uint32_t count = CheckedCount();
        auto values = std::make_shared<std::vector<IrValue>>();
        // The count is still unproven here. Capping the reservation by the bytes left keeps a
        // large count in a short payload from allocating much; reading then fails when the data
        // runs out.
        values->reserve(std::min<size_t>(count, Remaining()));
        for (uint32_t i = 0; i < count; ++i) values->push_back(Value());
        return values;
    }
    IrAddress Address() {
        // The base is read into a local first: as two arguments of one call, the base and offset
        // could be read in either order.
        std::string base = Id();
        return IrAddress(std::move(base), ZigZag());
    }

    IrInstructionPtr Instruction() {
        uint8_t opcode = Byte();
        // Guards the cast to IrKind. Opcodes in range that have no case end in the default below,
        // with the same message.
        if (opcode > static_cast<uint8_t>(IrKind::Undefined))
            Invalid(fmt::format("Unknown canonical SSA opcode {}.", opcode));
        // C++ leaves the order in which arguments are evaluated open. Each case therefore reads
        // all fields but the last into locals, leaving at most one read inside the constructor
        // call; the moves beside it do not touch the stream.
        switch (static_cast<IrKind>(opcode)) {
            case IrKind::Assign: {
                std::string destination = Id();
                return std::make_shared<IrAssign>(std::move(destination), Value());
            }
            case IrKind::Binary: {
                std::string destination = Id();
                IrValue left = Value();
                IrValue right = Value();
                return std::make_shared<IrBinary>(std::move(destination), std::move(left), std::move(right), Id());
            }
            case IrKind::Load: {
                std::string destination = Id();
                IrAddress address = Address();
                return std::make_shared<IrLoad>(std::move(destination), std::move(address), ZigZag());
            }
            case IrKind::Store: {
                IrAddress address = Address();
                IrValue source = Value();
                return std::make_shared<IrStore>(std::move(address), std::move(source), ZigZag());
            }
            case IrKind::Call: {
                std::string destination = Id();
                std::string target = Id();
                return std::make_shared<IrCall>(std::move(destination), std::move(target), Values());
            }
            case IrKind::IndirectCall: {
                std::string destination = Id();
                IrValue target = Value();
                return std::make_shared<IrIndirectCall>(std::move(destination), std::move(target), Values());
            }
            case IrKind::SetCrField: {
                int32_t field = ZigZag();
                IrValue left = Value();
                IrValue right = Value();
                return std::make_shared<IrSetCrField>(field, std::move(left), std::move(right), Flag());
            }
            case IrKind::Phi: return ReadPhi();
            case IrKind::Branch: {
                std::string condition = Id();
                std::string trueLabel = Id();
                std::string falseLabel = Id();
                return std::make_shared<IrBranch>(std::move(condition), std::move(trueLabel), std::move(falseLabel),
                                                  Id());
            }
            case IrKind::Jump: return std::make_shared<IrJump>(Id());
            case IrKind::IndirectJump: return std::make_shared<IrIndirectJump>(Value());
            case IrKind::JumpTable: return ReadJumpTable();
            case IrKind::Return: {
                std::optional<IrValue> value;
                if (Flag()) value = Value();
                return std::make_shared<IrReturn>(std::move(value));
            }
            case IrKind::Comment: return std::make_shared<IrComment>(Id());
            case IrKind::TracePpc: {
                uint32_t address = UInt32();
                std::string disassembly = Id();
                return std::make_shared<IrTracePpc>(address, std::move(disassembly), Id());
            }
            case IrKind::Undefined: return ReadUndefined();
            default: Invalid(fmt::format("Unknown canonical SSA opcode {}.", opcode));
        }
    }

private:
    // Called before bytes are taken, so position_ never passes the end and Remaining cannot wrap
    // around. Running out of data is reported as EndOfData, apart from the InvalidData used for
    // malformed content.
    void Need(size_t count) {
        if (Remaining() < count)
            Fail(ErrorKind::EndOfData, "Canonical SSA function payload ended unexpectedly.");
    }

    // The sources come back in label order, as the writer sorted them, and not in the order the
    // encoded phi held them.
    IrInstructionPtr ReadPhi() {
        std::string destination = Id();
        uint32_t count = CheckedCount();
        auto sources = std::make_shared<IrPhiSourceList>();
        sources->reserve(std::min<size_t>(count, Remaining()));
        for (uint32_t i = 0; i < count; ++i) {
            std::string label = Id();
            std::string name = Id();
            // A phi may name each predecessor once. The check scans the sources read so far, so
            // its cost grows with the square of their number.
            for (const auto& existing : *sources)
                if (existing.first == label)
                    throw TranslatorError(ErrorKind::InvalidArgument,
                                          "A phi names predecessor '" + label + "' twice.", "sources");
            sources->emplace_back(std::move(label), std::move(name));
        }
        return std::make_shared<IrPhi>(std::move(destination), std::move(sources));
    }

    IrInstructionPtr ReadJumpTable() {
        std::string selector = Id();
        uint32_t count = CheckedCount();
        auto cases = std::make_shared<std::vector<IrJumpTableCase>>();
        cases->reserve(std::min<size_t>(count, Remaining()));
        for (uint32_t i = 0; i < count; ++i) {
            // A local again, so that the address is read before the label.
            uint32_t address = UInt32();
            cases->emplace_back(address, Id());
        }
        return std::make_shared<IrJumpTable>(std::move(selector), std::move(cases));
    }

    IrInstructionPtr ReadUndefined() {
        uint32_t address = UInt32();
        uint32_t raw = UInt32();
        std::string disassembly = Id();
        std::optional<std::string> reason;
        if (Flag()) reason = Id();
        return std::make_shared<IrUndefined>(address, raw, std::move(disassembly), std::move(reason));
    }

    // Not owned: the payload must stay alive while the reader is in use. Decoded strings are
    // copies and do not depend on it.
    std::span<const uint8_t> data_;
    // Offset of the next unread byte, never above the size of data_.
    size_t position_ = 0;
    std::vector<std::string> strings_;
};

}  // namespace

// The table has to be complete before anything is written, because the strings precede the code
// that refers to them. For a function f whose entry label and first block are both L0, the table
// begins with f and L0, and the walk with 0, 1, 1.
std::vector<uint8_t> CanonicalIrBinaryCodec::Encode(const IrFunction& function) {
    StringTable table;
    table.Add(function.Name());
    table.Add(function.EntryLabel());
    const auto& blocks = function.Blocks();
    if (blocks)
        for (const IrBasicBlock& block : *blocks) {
            table.Add(block.Label());
            if (block.Instructions())
                for (const auto& instruction : *block.Instructions()) table.AddInstruction(*instruction);
        }

    // Kept per thread so that later calls reuse its capacity. Clearing it also drops the bytes
    // left by a call that failed halfway.
    thread_local std::vector<uint8_t> buffer;
    buffer.clear();
    Writer writer(buffer, table);
    for (char c : kMagic) writer.Byte(static_cast<uint8_t>(c));
    writer.VarUInt(kVersion);
    writer.Count(table.Strings().size());
    for (const std::string_view text : table.Strings()) {
        writer.Count(text.size());
        // Goes straight into the buffer the writer appends to; the writer keeps no position of its
        // own there, so the two can take turns.
        buffer.insert(buffer.end(), text.begin(), text.end());
    }
    writer.Id(function.Name());
    writer.Id(function.EntryLabel());
    writer.Count(blocks ? blocks->size() : 0);
    if (blocks)
        for (const IrBasicBlock& block : *blocks) {
            writer.Id(block.Label());
            writer.Count(block.Instructions() ? block.Instructions()->size() : 0);
            if (block.Instructions())
                for (const auto& instruction : *block.Instructions()) writer.Instruction(*instruction);
        }
    // Returns a copy, which leaves the grown buffer in place for the next call on this thread.
    return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

// Mirrors the second half of Encode step by step. Lists that were null when encoded come back
// empty but not null, so a decoded function can differ from its source in that respect and still
// encode to the same bytes.
IrFunction CanonicalIrBinaryCodec::Decode(std::span<const uint8_t> payload) {
    Reader reader(payload);
    reader.Magic();
    reader.ReadStrings();
    std::string name = reader.Id();
    std::string entryLabel = reader.Id();
    uint32_t blockCount = reader.CheckedCount();
    auto blocks = std::make_shared<std::vector<IrBasicBlock>>();
    // Capped like the reservations in Reader: each block takes at least one byte, so no more than
    // Remaining can follow.
    blocks->reserve(std::min<size_t>(blockCount, reader.Remaining()));
    for (uint32_t b = 0; b < blockCount; ++b) {
        std::string label = reader.Id();
        uint32_t count = reader.CheckedCount();
        auto instructions = std::make_shared<std::vector<IrInstructionPtr>>();
        instructions->reserve(std::min<size_t>(count, reader.Remaining()));
        for (uint32_t i = 0; i < count; ++i) instructions->push_back(reader.Instruction());
        blocks->emplace_back(std::move(label), std::move(instructions));
    }
    // The payload must be used up exactly; bytes after the last block mean that it was not written
    // in this layout.
    if (!reader.AtEnd()) Invalid("Canonical SSA function payload has trailing data.");
    return IrFunction(std::move(name), std::move(entryLabel), std::move(blocks));
}

}  // namespace recomp
