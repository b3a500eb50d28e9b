/*
 * Turns the result of a translation run into its JSON file and back, under one set of rules for
 * both directions. Reading parses the text, maps the members onto the structs and then validates;
 * writing validates first and then emits the text. Wrong types and out-of-range numbers are caught
 * during mapping, while wrong format, duplicates and bad hashes are caught during validation. The
 * key names stand in both ToText and FromJson and must change together, because the mapping
 * ignores a key it does not know and gives most missing ones an empty, zero or false value.
 */
#include "output/BaseTranslationOutputMetadataFile.h"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "output/CompactJsonText.h"
#include "output/FileInput.h"
#include "output/FileOutput.h"

namespace recomp {
namespace {

using nlohmann::json;
// Reads one object's members by exact key; a missing or null member leaves the field empty.
class Reader {
public:
    // Keeps a reference and two views, so the object and both texts must outlive the reader. The
    // type is tested here because find on a JSON value that is not an object reports "not found",
    // and an array would then pass as an object with every member missing.
    Reader(const json& object, std::string_view path, std::string_view where)
        : object_(object), path_(path), where_(where) {
        if (!object.is_object()) Refuse(fmt::format("{} is not an object", where));
    }

    // Folds a missing key and a null into one answer, so the nulls that ToText writes read back as
    // absent. The pointer leads into the document and is good only as long as that is.
    const json* Member(std::string_view key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    std::optional<std::string> String(std::string_view key) const {
        const json* value = Member(key);
        if (!value) return std::nullopt;
        // Tested before get, whose own type_error would leave Read as a library exception: the
        // catch there covers only the parse.
        if (!value->is_string()) Refuse(fmt::format("{}.{} is not a string", where_, key));
        return value->get<std::string>();
    }

    // Absent reads as false; the numbers 0 and 1 are refused, not converted.
    bool Boolean(std::string_view key) const {
        const json* value = Member(key);
        if (!value) return false;
        if (!value->is_boolean()) Refuse(fmt::format("{}.{} is not a boolean", where_, key));
        return value->get<bool>();
    }

    // Absent reads as 0. A file without formatVersion therefore gets version 0, which Validate
    // refuses because it expects 2.
    template <typename T>
    T Integer(std::string_view key) const {
        const json* value = Member(key);
        return value ? IntegerOf<T>(*value, fmt::format("{}.{}", where_, key)) : T{0};
    }

    // An absent array gives an empty vector, but a null inside an array is refused as not being an
    // integer.
    template <typename T>
    std::vector<T> Integers(std::string_view key) const {
        std::vector<T> values;
        const json* array = Member(key);
        if (!array) return values;
        if (!array->is_array()) Refuse(fmt::format("{}.{} is not an array", where_, key));
        for (const json& element : *array) values.push_back(IntegerOf<T>(element, fmt::format("{}.{}[]", where_, key)));
        return values;
    }

    // Numbers must be JSON integers within the field's range; a number written as text,
    // with a fraction or an exponent is refused.
    template <typename T>
    T IntegerOf(const json& value, const std::string& what) const {
        // The unsigned test has to come first, since is_number_integer is true for unsigned values
        // too. For uint32_t, 4294967295 passes, while 4294967296 fails the comparison and drops to
        // the range refusal at the end.
        if (value.is_number_unsigned()) {
            auto number = value.get<uint64_t>();
            if (number <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(number);
        } else if (value.is_number_integer()) {
            auto number = value.get<int64_t>();
            // Parsed negative numbers arrive here. For uint32_t the minimum is 0, so -1 is out of
            // range; for int32_t, -5 passes. The test for number < 0 keeps a negative value from
            // being cast to a huge unsigned one in the upper comparison.
            if (number >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                (number < 0 || static_cast<uint64_t>(number) <= static_cast<uint64_t>(std::numeric_limits<T>::max())))
                return static_cast<T>(number);
        } else {
            Refuse(fmt::format("{} is not an integer", what));
        }
        Refuse(fmt::format("{} is out of range", what));
    }

    // Being noreturn, it lets callers go on as if their check had passed, and lets IntegerOf end
    // without a return value.
    [[noreturn]] void Refuse(const std::string& detail) const {
        Fail(ErrorKind::InvalidData, fmt::format("Malformed base translation output metadata in '{}': {}.", path_, detail));
    }

private:
    const json& object_;
    std::string_view path_;
    std::string_view where_;
};

bool IsInvalidRelativePath(const std::optional<std::string>& path) {
    if (!path || IsBlank(*path) || path->starts_with("/") || path->size() < 4) return true;
    // Relies on the length test above: with fewer than four characters the subtraction would wrap
    // and substr would throw. The extension may be in either letter case.
    if (!EqualsIgnoreCase(std::string_view(*path).substr(path->size() - 4), ".cpp")) return true;
    size_t start = 0;
    // Compares whole segments, split at either slash. In "a/../b.cpp" the second segment is "..",
    // so the path is invalid, while "a..b/c.cpp" has the segments "a..b" and "c.cpp" and passes.
    // After the last segment start becomes size + 1, which ends the loop.
    while (start <= path->size()) {
        size_t end = path->find_first_of("/\\", start);
        if (end == std::string::npos) end = path->size();
        if (std::string_view(*path).substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool BaseTranslationOutputMetadataFile::IsHexadecimal(std::string_view text) noexcept {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Stops at the first broken rule, in the order format, quality, functions. An empty function list
// passes.
void BaseTranslationOutputMetadataFile::Validate(const BaseTranslationOutputMetadata& metadata, std::string_view path) {
    // An absent Format compares unequal to the constant, so it is refused here as well and printed
    // as empty text.
    if (metadata.Format != BaseTranslationOutputMetadata::kFormat ||
        metadata.FormatVersion != BaseTranslationOutputMetadata::kFormatVersion)
        Fail(ErrorKind::InvalidData, fmt::format("Unsupported base translation output metadata in '{}': {} v{}.", path,
                                                 metadata.Format.value_or(""), metadata.FormatVersion));
    if (!metadata.Quality)
        Fail(ErrorKind::InvalidData,
             fmt::format("Base translation output metadata has no quality counters in '{}'.", path));
    TranslationQualityMetadata::Validate(*metadata.Quality, path);

    std::unordered_set<std::string> paths;  // lower case
    std::unordered_set<uint32_t> entryPoints;
    paths.reserve(metadata.Functions.size());
    entryPoints.reserve(metadata.Functions.size());
    for (const BaseTranslationFunctionMetadata& function : metadata.Functions) {
        const std::string relative = function.RelativePath.value_or("");
        if (IsInvalidRelativePath(function.RelativePath))
            Fail(ErrorKind::InvalidData, fmt::format("Invalid generated function path '{}' in '{}'.", relative, path));
        // Each insert is both test and record: second is false if the key was already present.
        // After "src/A.cpp", the path "src/a.cpp" is a duplicate, since both would be one file
        // where the file system ignores case. Entry points must be unique even under different
        // paths.
        if (!paths.insert(ToLowerAscii(relative)).second || !entryPoints.insert(function.EntryPoint).second)
            Fail(ErrorKind::InvalidData, fmt::format("Duplicate generated function entry in '{}'.", path));
        // The length needs its own test because IsHexadecimal accepts empty text. A size of 0 is
        // allowed.
        if (function.Size < 0 || !function.Sha256 || function.Sha256->size() != 64 || !IsHexadecimal(*function.Sha256))
            Fail(ErrorKind::InvalidData, fmt::format("Invalid size or SHA-256 for '{}' in '{}'.", relative, path));
    }
}

// Does not validate; the caller does that first. Keys follow the order of the calls and functions
// the order of the vector, so equal metadata gives equal bytes.
std::string BaseTranslationOutputMetadataFile::ToText(const BaseTranslationOutputMetadata& metadata) {
    CompactJsonText json;
    // Only an estimate to save reallocations: 1000 functions reserve 1,024,512 bytes, and the
    // string still grows if they need more.
    json.Reserve(512 + metadata.Functions.size() * 1024);
    json.Begin('{');
    json.Key("format").String(metadata.Format);
    json.Key("formatVersion").Integer(metadata.FormatVersion);
    json.Key("translationIdentityHash").String(metadata.TranslationIdentityHash);
    // Exactly one value must follow a key, so the absent case has to write null and cannot simply
    // be skipped.
    json.Key("quality");
    if (metadata.Quality) {
        json.Begin('{');
        json.Key("unsupportedInstructionCount").Integer(metadata.Quality->UnsupportedInstructionCount);
        json.Key("invalidSsaFunctionCount").Integer(metadata.Quality->InvalidSsaFunctionCount);
        json.End('}');
    } else {
        json.Null();
    }
    json.Key("functions").Begin('[');
    for (const BaseTranslationFunctionMetadata& function : metadata.Functions) {
        json.Begin('{');
        json.Key("relativePath").String(function.RelativePath);
        json.Key("size").Integer(function.Size);
        json.Key("sha256").String(function.Sha256);
        json.Key("entryPoint").Integer(function.EntryPoint);
        json.Key("localLabelAddresses").Integers(function.LocalLabelAddresses);
        json.Key("build");
        if (function.Build) {
            const BaseTranslationFunctionBuildMetadata& facts = *function.Build;
            json.Begin('{');
            json.Key("symbol").String(facts.Symbol);
            json.Key("preservesNonvolatileFprs").Boolean(facts.PreservesNonvolatileFprs);
            json.Key("nonvolatileFprWriteMask").Integer(facts.NonvolatileFprWriteMask);
            json.Key("directCallDependencies").Integers(facts.DirectCallDependencies);
            json.Key("guestAbiComment").String(facts.GuestAbiComment);
            json.Key("estimatedIrInstructions").Integer(facts.EstimatedIrInstructions);
            json.End('}');
        } else {
            json.Null();
        }
        json.Key("interiorToOtherTranslation").Boolean(function.InteriorToOtherTranslation);
        json.End('}');
    }
    json.End(']');
    json.Key("sourceBundlePath").String(metadata.SourceBundlePath);
    json.End('}');
    return json.Finish();
}

// Checks types and ranges but no rule across fields; that is left to Validate.
BaseTranslationOutputMetadata BaseTranslationOutputMetadataFile::FromJson(const json& document, std::string_view path) {
    Reader root(document, path, "the document");
    BaseTranslationOutputMetadata metadata;
    metadata.Format = root.String("format");
    metadata.FormatVersion = root.Integer<int32_t>("formatVersion");
    metadata.TranslationIdentityHash = root.String("translationIdentityHash");
    // A missing quality stays empty, so Validate can tell it from counters of zero. Inside a
    // quality object, a missing counter reads as 0.
    if (root.Member("quality")) {
        Reader quality(*root.Member("quality"), path, "quality");
        metadata.Quality = TranslationQualityMetadata{quality.Integer<int32_t>("unsupportedInstructionCount"),
                                                      quality.Integer<int32_t>("invalidSsaFunctionCount")};
    }
    const json* functions = root.Member("functions");
    // A null list cannot describe a run: refusing it beats reading it as "no functions".
    if (!functions) root.Refuse("functions is missing or null");
    if (!functions->is_array()) root.Refuse("functions is not an array");
    for (const json& element : *functions) {
        // The Reader would refuse null too, but only as "not an object"; this message is more
        // exact.
        if (element.is_null()) root.Refuse("functions holds null");
        Reader reader(element, path, "functions[]");
        BaseTranslationFunctionMetadata function;
        function.RelativePath = reader.String("relativePath");
        function.Size = reader.Integer<int64_t>("size");
        function.Sha256 = reader.String("sha256");
        function.EntryPoint = reader.Integer<uint32_t>("entryPoint");
        function.LocalLabelAddresses = reader.Integers<uint32_t>("localLabelAddresses");
        // A null build leaves Build empty, whereas {} gives a Build that is present with default
        // facts.
        if (const json* buildValue = reader.Member("build")) {
            Reader build(*buildValue, path, "functions[].build");
            BaseTranslationFunctionBuildMetadata facts;
            facts.Symbol = build.String("symbol");
            facts.PreservesNonvolatileFprs = build.Boolean("preservesNonvolatileFprs");
            facts.NonvolatileFprWriteMask = build.Integer<uint32_t>("nonvolatileFprWriteMask");
            facts.DirectCallDependencies = build.Integers<uint32_t>("directCallDependencies");
            facts.GuestAbiComment = build.String("guestAbiComment");
            facts.EstimatedIrInstructions = build.Integer<int32_t>("estimatedIrInstructions");
            function.Build = std::move(facts);
        }
        function.InteriorToOtherTranslation = reader.Boolean("interiorToOtherTranslation");
        metadata.Functions.push_back(std::move(function));
    }
    metadata.SourceBundlePath = root.String("sourceBundlePath");
    return metadata;
}

BaseTranslationOutputMetadata BaseTranslationOutputMetadataFile::Read(const std::string& path) {
    std::string text = FileInput::ReadText(path);
    json document;
    try {
        // Strict JSON: comments and trailing commas are syntax errors.
        document = json::parse(text, nullptr, true, false);
    } catch (const json::exception& error) {
        // Turns the library's syntax error into the error kind used for every other refusal in
        // this file.
        Fail(ErrorKind::InvalidData,
             fmt::format("Malformed base translation output metadata in '{}': {}", path, error.what()));
    }
    // The text "null" is valid JSON and gets past the parse; a file with no text at all already
    // fails there.
    if (document.is_null()) Fail(ErrorKind::InvalidData, "Base translation output metadata is empty: " + path);
    BaseTranslationOutputMetadata metadata = FromJson(document, path);
    Validate(metadata, path);
    return metadata;
}

bool BaseTranslationOutputMetadataFile::WriteIfChangedAtomic(const std::string& path,
                                                             const BaseTranslationOutputMetadata& metadata) {
    Validate(metadata, path);
    // ToText finishes before the write is called, so if it throws, for instance on invalid UTF-8,
    // nothing has been written.
    return FileOutput::WriteTextIfChanged(path, ToText(metadata));
}

}  // namespace recomp
