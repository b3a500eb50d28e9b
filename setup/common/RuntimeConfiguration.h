#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace recomp::setup {

// The runtime's Config.toml. Keys are edited on their own line only, so the user's
// comments, blank lines, key order and line ends survive every edit.
class RuntimeConfiguration {
public:
    using KeyPath = std::vector<std::string>;

    // One key-value statement of the document, as byte offsets into its text.
    struct KeyLine {
        KeyPath Key;            // the line's own (possibly dotted) key
        size_t LineBegin = 0;   // start of the line holding the key
        size_t ValueBegin = 0;  // the value's text
        size_t ValueEnd = 0;
        size_t LineEnd = 0;     // after the line end that closes the statement (or the text's end)
        bool operator==(const KeyLine&) const = default;
    };

    struct Table {
        KeyPath Name;
        bool IsArray = false;
        size_t HeaderBegin = 0;
        size_t HeaderLineEnd = 0;
        std::vector<KeyLine> Items;
        bool operator==(const Table&) const = default;
    };

    // A parsed document: its text and the statements found in it.
    struct Document {
        std::string Text;
        std::vector<KeyLine> TopLevel;
        std::vector<Table> Tables;
    };

    // A located key: its line, the list holding it, its table (none at top level) and the line before it.
    struct Entry {
        RuntimeConfiguration::KeyLine Item;
        const std::vector<RuntimeConfiguration::KeyLine>* Items = nullptr;
        const RuntimeConfiguration::Table* Table = nullptr;
        std::optional<RuntimeConfiguration::KeyLine> Previous;
    };

    static std::filesystem::path ApplicationDataConfigPath();
    static std::filesystem::path ResolveConfigPath(const std::optional<std::filesystem::path>& start);
    static std::filesystem::path ConfigDirectory(const std::filesystem::path& configPath);
    static std::optional<std::string> GetPath(const std::filesystem::path& configPath, const std::string& key);
    static void SetPath(const std::filesystem::path& configPath, const std::string& key,
                        const std::filesystem::path& value);
    // The text with [paths] key set to value, every other byte kept; fails with a TOML
    // syntax error when the text does not parse or would not after the edit.
    static std::string WithPathValue(std::string text, const std::string& key, const std::string& value);
    static std::string FormatPathValue(const std::filesystem::path& configPath, const std::filesystem::path& value);
    static void RemovePathIfOwned(const std::filesystem::path& configPath, const std::string& key,
                                  const std::filesystem::path& ownedPath);

    // Parse fails with a TOML syntax error carrying the parser's diagnostics.
    static Document Parse(std::string text);
    static std::optional<Document> TryLoad(const std::filesystem::path& configPath);
    static void Save(const std::filesystem::path& configPath, const Document& document);
    static std::optional<Entry> Find(const Document& document, const KeyPath& tablePath, const std::string& key);
    static void Append(Document& document, const KeyPath& tablePath, const std::string& line);
    static KeyPath Parts(const std::string& key);
    // The string value of a located key, or none when it is not a TOML string.
    static std::optional<std::string> StringValue(const Document& document, const KeyLine& line);
    static std::string BasicString(const std::string& value);
};

}  // namespace recomp::setup
