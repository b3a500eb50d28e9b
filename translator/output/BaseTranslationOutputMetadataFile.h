#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "output/BaseTranslationOutputMetadata.h"

namespace recomp {

// The base translation metadata file: one compact JSON object on one line and a line
// feed, every key always written, absent values as null, addresses in decimal.
class BaseTranslationOutputMetadataFile {
public:
    // Reads and validates. Text that is not JSON of the expected shape (syntax, a value of
    // the wrong type or out of range, a null function list or entry) is invalid data
    // naming the path, like every other refusal of the file, so callers handle one kind.
    static BaseTranslationOutputMetadata Read(const std::string& path);
    // Validates first, so invalid metadata never replaces a good file.
    static bool WriteIfChangedAtomic(const std::string& path, const BaseTranslationOutputMetadata& metadata);
    // The first rule broken raises invalid data naming `path`.
    static void Validate(const BaseTranslationOutputMetadata& metadata, std::string_view path);
    // Every character a hexadecimal digit (true for empty text).
    static bool IsHexadecimal(std::string_view text) noexcept;

    // The file's text, line feed included. Written directly rather than through a JSON tree:
    // the file is written once at the end of a run, on one thread, and holds every function.
    static std::string ToText(const BaseTranslationOutputMetadata& metadata);
    // `path` names the file in messages.
    static BaseTranslationOutputMetadata FromJson(const nlohmann::json& document, std::string_view path);
};

}  // namespace recomp
