#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace recomp {

// The native index file as plain records, one field per JSON member (camelCase in the
// file). Strings, lists and objects may be null in the file and are optional here; a
// missing number or boolean reads as zero or false.
struct ContractDto {
    uint32_t GprReadBeforeWriteMask = 0;
    uint32_t GprPossibleWriteMask = 0;
    uint32_t GprReturnMask = 0;
    uint32_t FprReadBeforeWriteMask = 0;
    uint32_t FprPossibleWriteMask = 0;
    uint32_t FprReturnMask = 0;
    uint8_t CrReadBeforeWriteMask = 0;
    uint8_t CrPossibleWriteMask = 0;
    bool ReadsXerBeforeWrite = false;
    bool MayWriteXer = false;
    bool ReadsCtrBeforeWrite = false;
    bool MayWriteCtr = false;
    bool ReadsLrBeforeWrite = false;
    bool MayWriteLr = false;
    int32_t BoundaryFlags = 0;

    bool operator==(const ContractDto&) const = default;
};

struct RegistrationDto {
    std::optional<std::string> Address;
    std::optional<std::string> Symbol;
    std::optional<std::string> SourceFile;
    bool IsTranslatedOverride = false;
    bool ExcludesBaseTranslation = false;

    bool operator==(const RegistrationDto&) const = default;
};

using OptionalNames = std::optional<std::vector<std::optional<std::string>>>;

struct AbiDto {
    std::optional<std::string> Address;
    OptionalNames ArgumentRegisters;
    OptionalNames ScalarFloatArgumentRegisters;

    bool operator==(const AbiDto&) const = default;
};

struct EffectDto {
    std::optional<std::string> Address;
    bool IsPrecise = false;
    std::optional<ContractDto> Contract;

    bool operator==(const EffectDto&) const = default;
};

struct IndexDocument {
    std::optional<std::string> Format;
    int32_t FormatVersion = 0;
    int32_t ExtractorVersion = 0;
    std::optional<std::string> SourceDigest;
    std::optional<std::vector<std::optional<RegistrationDto>>> Registrations;
    std::optional<std::vector<std::optional<AbiDto>>> VoidStubAbis;
    std::optional<std::vector<std::optional<EffectDto>>> Effects;

    bool operator==(const IndexDocument&) const = default;
};

// The mapping between the records and JSON. Reading is strict: a member without a field, a
// member of the wrong JSON type and a number outside its field's range are invalid data,
// each named by its JSON path.
class IndexJsonContext {
public:
    static nlohmann::ordered_json ToJson(const IndexDocument& document);
    static IndexDocument FromJson(const nlohmann::ordered_json& root);
    // The file's text layout: two blanks per level, one member or element per line, "[]" for
    // an empty array, "\n" line ends and one final "\n". Strings escape '"' and & ' + < > `
    // and every character outside 0x20..0x7E as \u with four upper-case hex digits (UTF-16
    // code units), except \\ \b \t \n \f \r.
    static std::string WriteIndented(const nlohmann::ordered_json& value);
};

}  // namespace recomp
