/*
 * Reads and edits path settings in a TOML file while leaving the rest of its text as the user
 * wrote it. The TOML library judges whether the text is valid and decodes values; a small scanner
 * then records the byte offsets of each statement, which the library's tree is not used for. Edits
 * splice the text at those offsets and parse the result again, because any change makes the old
 * offsets stale. Lookups go from loading to Find to StringValue, and writes go through
 * WithPathValue and Save, so text that no longer parses never reaches the disk.
 */
#include "common/RuntimeConfiguration.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/FileSystemUtilities.h"
#include "common/PortableRoot.h"
#include "common/ProductInfo.h"
#include "common/SetupError.h"
#include "common/UserFolders.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeedText = "# Kestrava: Velliant Recompilation Quillan 1 user configuration\n\n";
// The TOML parser accepts a UTF-8 byte-order mark before the first statement; the scanner
// and the table spacing start after it, and an edit keeps it where the user had it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

bool IsBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Encodes one code point in one to four bytes, the leading byte holding the top bits and each
// later byte six more. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 &
// 0x3F is 0x29, giving 0xA9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Walks the statements of a document that the TOML parser already accepted, so it
// only needs to find where each statement and value begins and ends.
class StatementScanner {
public:
    // Keeps a reference, not a copy, so the text must outlive the scanner and stay unchanged while
    // it runs.
    explicit StatementScanner(const std::string& text) : t_(text) {}

    // For the text [paths], a newline, Game = "x" and a newline, the table's HeaderLineEnd is 8.
    // The key line then gets LineBegin 8, ValueBegin 15, ValueEnd 18 (just past the closing quote)
    // and LineEnd 19.
    void Scan(RuntimeConfiguration::Document& document) {
        // Statements go to the top-level list until the first header; after that, to the table
        // opened last.
        std::vector<RuntimeConfiguration::KeyLine>* items = &document.TopLevel;
        p_ = lineBegin_ = t_.size() - WithoutByteOrderMark(t_).size();
        while (p_ < t_.size()) {
            SkipBlanks();
            if (p_ >= t_.size()) break;
            char c = t_[p_];
            if (c == '\n' || c == '\r') {
                ++p_;
                // Only the line feed starts a new line, so the carriage return of a CRLF pair is
                // passed over without moving lineBegin_.
                if (c == '\n') lineBegin_ = p_;
                continue;
            }
            if (c == '#') {
                SkipToLineEnd();
                continue;
            }
            // Taken from the line's start rather than p_, so that indentation belongs to the
            // statement and goes away with it when the line is erased.
            size_t begin = lineBegin_;
            if (c == '[') {
                RuntimeConfiguration::Table table;
                table.IsArray = p_ + 1 < t_.size() && t_[p_ + 1] == '[';
                table.HeaderBegin = begin;
                p_ += table.IsArray ? 2 : 1;
                table.Name = ParseKey();
                // ParseKey has already skipped blanks after the name, so p_ stands on the closing
                // bracket even for a header such as [ paths ].
                p_ += table.IsArray ? 2 : 1;
                table.HeaderLineEnd = FinishLine();
                document.Tables.push_back(std::move(table));
                // Must be set again after each push_back, since growing the vector can move the
                // tables and leave the earlier pointer dangling.
                items = &document.Tables.back().Items;
                continue;
            }
            RuntimeConfiguration::KeyLine line;
            line.LineBegin = begin;
            line.Key = ParseKey();
            if (p_ < t_.size() && t_[p_] == '=') ++p_;
            SkipBlanks();
            line.ValueBegin = p_;
            SkipValue(false);
            line.ValueEnd = p_;
            line.LineEnd = FinishLine();
            items->push_back(std::move(line));
        }
    }

    // Splits a dotted key into decoded parts, so spelling does not matter to a later comparison: a
    // . "b.c" gives the two parts a and b.c, the quoted dot being part of the name. Stops at the
    // first character after the key, such as = or ], and gives an empty path for empty text.
    RuntimeConfiguration::KeyPath ParseKey() {
        RuntimeConfiguration::KeyPath parts;
        for (;;) {
            SkipBlanks();
            if (p_ >= t_.size()) break;
            char c = t_[p_];
            if (c == '"') {
                parts.push_back(ReadBasicString());
            } else if (c == '\'') {
                // Literal strings have no escapes, so the next single quote is the end.
                size_t end = t_.find('\'', p_ + 1);
                if (end == std::string::npos) end = t_.size();
                parts.push_back(t_.substr(p_ + 1, end - p_ - 1));
                p_ = std::min(end + 1, t_.size());
            } else {
                size_t start = p_;
                while (p_ < t_.size() && IsBareKeyChar(t_[p_])) ++p_;
                parts.push_back(t_.substr(start, p_ - start));
            }
            SkipBlanks();
            if (p_ < t_.size() && t_[p_] == '.') {
                ++p_;
                continue;
            }
            break;
        }
        return parts;
    }

private:
    void SkipBlanks() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    }

    void SkipToLineEnd() {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
    }

    // Skips trailing blanks and a comment and consumes the line end; returns the offset after it.
    size_t FinishLine() {
        SkipToLineEnd();
        // Without a closing line feed p_ stays at the text's end, and LineEnd equals the text's
        // size. Append looks at the byte before its insertion point to notice this case.
        if (p_ < t_.size()) ++p_;
        lineBegin_ = p_;
        return p_;
    }

    std::string ReadBasicString() {
        std::string value;
        ++p_;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (c != '\\' || p_ >= t_.size()) {
                value += c;
                continue;
            }
            char e = t_[p_++];
            switch (e) {
            case 'b': value += '\b'; break;
            case 't': value += '\t'; break;
            case 'n': value += '\n'; break;
            case 'f': value += '\f'; break;
            case 'r': value += '\r'; break;
            case 'u':
            case 'U': {
                // The short form has four hex digits and the long form eight; the count is cut to
                // what is left so that from_chars stays inside the text.
                size_t digits = std::min<size_t>(e == 'u' ? 4 : 8, t_.size() - p_);
                uint32_t code = 0;
                std::from_chars(t_.data() + p_, t_.data() + p_ + digits, code, 16);
                p_ += digits;
                AppendUtf8(value, code);
                break;
            }
            // Covers the escaped quote and the escaped backslash, which stand for themselves.
            default: value += e;
            }
        }
        p_ = std::min(p_ + 1, t_.size());
        return value;
    }

    void SkipQuoted(char quote) {
        // The triple delimiter has to be tested first; otherwise the opening three quotes would
        // read as an empty string followed by a new one.
        bool multiline = t_.compare(p_, 3, std::string(3, quote)) == 0;
        if (multiline) {
            p_ += 3;
            for (;;) {
                if (p_ >= t_.size()) return;
                // Only double-quoted strings have escapes. Stepping over both characters keeps an
                // escaped quote from counting towards the closing delimiter.
                if (quote == '"' && t_[p_] == '\\') {
                    p_ = std::min(p_ + 2, t_.size());
                    continue;
                }
                if (t_.compare(p_, 3, std::string(3, quote)) == 0) {
                    p_ += 3;
                    // A closing delimiter may be preceded by up to two quotes of the content.
                    for (int extra = 0; extra < 2 && p_ < t_.size() && t_[p_] == quote; ++extra) ++p_;
                    return;
                }
                ++p_;
            }
        }
        ++p_;
        while (p_ < t_.size() && t_[p_] != quote) {
            if (quote == '"' && t_[p_] == '\\') ++p_;
            ++p_;
        }
        p_ = std::min(p_ + 1, t_.size());
    }

    // Moves p_ just past the value, leaving trailing blanks and a comment outside it, so replacing
    // the value keeps them.
    void SkipValue(bool nested) {
        if (p_ >= t_.size()) return;
        char c = t_[p_];
        if (c == '"' || c == '\'') {
            SkipQuoted(c);
            return;
        }
        if (c == '[' || c == '{') {
            // One counter serves both bracket kinds, because the parser has already checked that
            // they pair up. In [1, "]", { a = 2 }] the quoted bracket is skipped as a string, the
            // depth runs 1, 2, 1, 0, and the scan stops after the last bracket. Comments are
            // skipped too, since they may hold brackets or quotes.
            int depth = 0;
            while (p_ < t_.size()) {
                char d = t_[p_];
                if (d == '"' || d == '\'') {
                    SkipQuoted(d);
                    continue;
                }
                if (d == '#') {
                    SkipToLineEnd();
                    continue;
                }
                ++p_;
                if (d == '[' || d == '{') ++depth;
                if ((d == ']' || d == '}') && --depth == 0) return;
            }
            return;
        }
        size_t start = p_;
        while (p_ < t_.size()) {
            char d = t_[p_];
            if (d == '#' || d == '\n' || d == '\r' || (nested && (d == ',' || d == ']' || d == '}'))) break;
            // In 1979-05-27 07:32:00 the blank comes 10 characters in, the fifth character is a
            // dash and a digit follows, so the scan goes on through the time. For 1234567890
            // followed by a blank, the fifth character is 5 and the value ends there.
            if (d == ' ' || d == '\t') {
                // A date and a time may be separated by one blank.
                bool dateTime = p_ - start == 10 && t_[start + 4] == '-' && p_ + 1 < t_.size() &&
                                t_[p_ + 1] >= '0' && t_[p_ + 1] <= '9';
                if (!dateTime) break;
            }
            ++p_;
        }
    }

    const std::string& t_;
    size_t p_ = 0;
    size_t lineBegin_ = 0;
};

// Returns an empty string for valid text and the parser's message with its position otherwise. The
// library either throws or returns a result that tests false, depending on TOML_EXCEPTIONS, so
// both forms are handled.
std::string ValidateToml(const std::string& text) {
#if TOML_EXCEPTIONS
    try {
        (void)toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fmt::format("{} (line {}, column {})", error.description(), error.source().begin.line,
                           error.source().begin.column);
    }
#else
    toml::parse_result result = toml::parse(text);
    if (!result) {
        return fmt::format("{} (line {}, column {})", result.error().description(),
                           result.error().source().begin.line, result.error().source().begin.column);
    }
#endif
    return {};
}

// The string the TOML parser itself reads at [paths] key, or none.
std::optional<std::string> ParsedPathValue(const std::string& text, const std::string& key) {
#if TOML_EXCEPTIONS
    try {
        toml::table table = toml::parse(text);
        return table["paths"][key].value<std::string>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
#else
    toml::parse_result result = toml::parse(text);
    if (!result) return std::nullopt;
    return result.table()["paths"][key].value<std::string>();
#endif
}

// Writes a path so that ParseKey reads the same parts back: a and b c become a."b c". An empty
// part is quoted as well, since a bare key cannot be empty.
std::string FormatKeyPath(const RuntimeConfiguration::KeyPath& path) {
    std::string text;
    for (const std::string& part : path) {
        if (!text.empty()) text += '.';
        bool bare = !part.empty() && std::all_of(part.begin(), part.end(), IsBareKeyChar);
        text += bare ? part : RuntimeConfiguration::BasicString(part);
    }
    return text;
}

}  // namespace

fs::path RuntimeConfiguration::ApplicationDataConfigPath() {
    return UserFolders::LocalApplicationData() / std::string(ProductInfo::FolderName) / "Config.toml";
}

// A missing or blank start, or one for which no portable root is found, leads to the per-user
// file.
fs::path RuntimeConfiguration::ResolveConfigPath(const std::optional<fs::path>& start) {
    if (!start || IsBlank(start->string())) return ApplicationDataConfigPath();
    if (std::optional<fs::path> root = PortableRoot::TryFind(*start)) return *root / "UserData" / "Config.toml";
    return ApplicationDataConfigPath();
}

fs::path RuntimeConfiguration::ConfigDirectory(const fs::path& configPath) {
    fs::path full = FileSystemUtilities::Absolute(configPath);
    fs::path directory = full.parent_path();
    // A file-system root is its own parent, so the comparison catches it where the empty check
    // does not.
    if (directory.empty() || full == directory) {
        Fail(SetupErrorKind::InvalidOperation, configPath.string() + " has no containing directory.");
    }
    return directory;
}

RuntimeConfiguration::Document RuntimeConfiguration::Parse(std::string text) {
    if (std::string error = ValidateToml(text); !error.empty()) {
        Fail(SetupErrorKind::TomlSyntax, fmt::format("Config.toml has a TOML syntax error: {}.", error));
    }
    Document document;
    document.Text = std::move(text);
    // The text has to be in its final place first, because the recorded offsets refer to
    // document.Text.
    StatementScanner(document.Text).Scan(document);
    return document;
}

// A missing file and one with a syntax error both give none, so GetPath and RemovePathIfOwned
// treat them as having no entry. SetPath goes through Parse instead and fails on a broken file,
// rather than overwriting it.
std::optional<RuntimeConfiguration::Document> RuntimeConfiguration::TryLoad(const fs::path& configPath) {
    if (!fs::exists(configPath)) return std::nullopt;
    std::string text = FileSystemUtilities::ReadText(configPath);
    if (!ValidateToml(text).empty()) return std::nullopt;
    return Parse(std::move(text));
}

void RuntimeConfiguration::Save(const fs::path& configPath, const Document& document) {
    // Run only for its check: invalid text fails here, before the file is touched.
    Parse(document.Text);
    FileSystemUtilities::WriteAtomic(configPath, document.Text);
}

RuntimeConfiguration::KeyPath RuntimeConfiguration::Parts(const std::string& key) {
    return StatementScanner(key).ParseKey();
}

// Compares whole paths, the table's name joined with the line's own key, so game under [paths] and
// a top-level paths.game both match. Keys inside an inline table are not seen, as the scanner
// records that table as one value. The entry's Item and Previous are copies, but Items and Table
// point into the document and are invalid once it is parsed again or destroyed.
std::optional<RuntimeConfiguration::Entry> RuntimeConfiguration::Find(const Document& document,
                                                                      const KeyPath& tablePath,
                                                                      const std::string& key) {
    KeyPath target = tablePath;
    target.push_back(key);
    auto search = [&](const std::vector<KeyLine>& items, const KeyPath& container,
                      const Table* table) -> std::optional<Entry> {
        for (size_t i = 0; i < items.size(); ++i) {
            KeyPath full = container;
            full.insert(full.end(), items[i].Key.begin(), items[i].Key.end());
            if (full != target) continue;
            Entry entry{items[i], &items, table, std::nullopt};
            if (i > 0) entry.Previous = items[i - 1];
            return entry;
        }
        return std::nullopt;
    };
    if (std::optional<Entry> entry = search(document.TopLevel, {}, nullptr)) return entry;
    for (const Table& table : document.Tables) {
        // An array table's name can stand for several elements, so a path through it would not
        // pick out one key.
        if (table.IsArray) continue;
        if (std::optional<Entry> entry = search(table.Items, table.Name, &table)) return entry;
    }
    return std::nullopt;
}

// Parses the value's text as a one-line document of its own, which lets the library decode each
// TOML string form, including literal and multi-line strings.
std::optional<std::string> RuntimeConfiguration::StringValue(const Document& document, const KeyLine& line) {
    std::string statement =
        "v = " + document.Text.substr(line.ValueBegin, line.ValueEnd - line.ValueBegin) + "\n";
#if TOML_EXCEPTIONS
    try {
        toml::table table = toml::parse(statement);
        return table["v"].value<std::string>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
#else
    toml::parse_result result = toml::parse(statement);
    if (!result) return std::nullopt;
    return result.table()["v"].value<std::string>();
#endif
}

std::string RuntimeConfiguration::BasicString(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\b': text += "\\b"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\f': text += "\\f"; break;
        case '\r': text += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                text += fmt::format("\\u{:04X}", static_cast<unsigned>(u));
            } else {
                text += c;
            }
        }
    }
    return text + "\"";
}

// Adds a finished statement, without a line end, to the named table, creating the table at the end
// of the text if needed. One CRLF anywhere in the document makes the added lines use CRLF.
void RuntimeConfiguration::Append(Document& document, const KeyPath& tablePath, const std::string& line) {
    std::string& text = document.Text;
    const std::string lineEnd = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const Table* table = nullptr;
    for (const Table& candidate : document.Tables) {
        if (!candidate.IsArray && candidate.Name == tablePath) {
            table = &candidate;
            break;
        }
    }
    std::string updated;
    if (table == nullptr) {
        const std::string_view body = WithoutByteOrderMark(text);
        // Leaves one blank line above a new header: text ending in a = 1 gets two line ends, text
        // already closed by one gets one more, and text ending in a blank line gets none. An empty
        // body, even after a byte-order mark, gets none either.
        std::string spacing;
        if (!body.empty()) {
            if (!body.ends_with('\n')) {
                spacing = lineEnd + lineEnd;
            } else if (!body.ends_with("\n\n") && !body.ends_with("\n\r\n")) {
                spacing = lineEnd;
            }
        }
        updated = text + spacing + "[" + FormatKeyPath(tablePath) + "]" + lineEnd + line + lineEnd;
    } else {
        // Inserting after the last statement, not before the next header, keeps comments that lead
        // into the next table next to it.
        size_t at = table->Items.empty() ? table->HeaderLineEnd : table->Items.back().LineEnd;
        std::string insert = (at > 0 && text[at - 1] != '\n') ? lineEnd : "";
        insert += line + lineEnd;
        updated = text.substr(0, at) + insert + text.substr(at);
    }
    // Replaces the whole document, so table and any earlier Entry pointers must not be used after
    // this.
    document = Parse(std::move(updated));
}

// Returns the string as stored; a relative path is not resolved here.
std::optional<std::string> RuntimeConfiguration::GetPath(const fs::path& configPath, const std::string& key) {
    std::optional<Document> document = TryLoad(configPath);
    if (!document) return std::nullopt;
    std::optional<Entry> entry = Find(*document, {"paths"}, key);
    if (!entry) return std::nullopt;
    return StringValue(*document, entry->Item);
}

// Paths inside the portable root are stored relative to the config's directory, so the folder can
// be moved as a whole. With root /app and the config in /app/UserData, /app/games/disc becomes
// ../games/disc. Other paths are stored in absolute form.
std::string RuntimeConfiguration::FormatPathValue(const fs::path& configPath, const fs::path& value) {
    fs::path full = FileSystemUtilities::Absolute(value);
    fs::path directory = ConfigDirectory(configPath);
    std::optional<fs::path> root = PortableRoot::TryFind(directory);
    if (root && FileSystemUtilities::PathContains(*root, full)) {
        fs::path relative = full.lexically_relative(directory);
        if (!relative.empty() && !relative.is_absolute()) return relative.generic_string();
    }
    return full.string();
}

std::string RuntimeConfiguration::WithPathValue(std::string text, const std::string& key, const std::string& value) {
    Document document = Parse(std::move(text));
    std::string quoted = BasicString(value);
    if (std::optional<Entry> entry = Find(document, {"paths"}, key)) {
        // Replaces only the value's bytes, so the key's spelling, the spacing and a trailing
        // comment stay. Item is a copy, so its offsets are still readable while the text changes.
        document.Text.replace(entry->Item.ValueBegin, entry->Item.ValueEnd - entry->Item.ValueBegin, quoted);
        document = Parse(std::move(document.Text));
    } else {
        bool bare = !key.empty() && std::all_of(key.begin(), key.end(), IsBareKeyChar);
        Append(document, {"paths"}, (bare ? key : BasicString(key)) + " = " + quoted);
    }
    // The parser checks the edit, so a statement placed where it means something else (inside
    // a multi-line string, in another table) is refused instead of reported as set.
    if (ParsedPathValue(document.Text, key) != value) {
        Fail(SetupErrorKind::TomlSyntax,
             fmt::format("Config.toml could not be edited: [paths] {} would not hold the new value.", key));
    }
    return std::move(document.Text);
}

void RuntimeConfiguration::SetPath(const fs::path& configPath, const std::string& key, const fs::path& value) {
    // A new file starts from the seed comment, whose blank last line lets Append add the [paths]
    // header without further spacing.
    std::string text = fs::exists(configPath) ? FileSystemUtilities::ReadText(configPath) : std::string(kSeedText);
    Save(configPath, Parse(WithPathValue(std::move(text), key, FormatPathValue(configPath, value))));
}

// Removes the entry only if it still points at ownedPath, so a path the user has since changed is
// kept. Entries that are missing or not strings are left alone without an error.
void RuntimeConfiguration::RemovePathIfOwned(const fs::path& configPath, const std::string& key,
                                             const fs::path& ownedPath) {
    std::optional<Document> document = TryLoad(configPath);
    if (!document) return;
    std::optional<Entry> entry = Find(*document, {"paths"}, key);
    if (!entry) return;
    std::optional<std::string> value = StringValue(*document, entry->Item);
    if (!value) return;
    // Relative values are resolved against the config's directory, the same base FormatPathValue
    // uses when writing them.
    fs::path stored = fs::path(*value).is_absolute() ? fs::path(*value) : ConfigDirectory(configPath) / *value;
    if (!FileSystemUtilities::SamePath(stored, ownedPath)) return;
    // Takes out the whole statement, with its indentation, trailing comment and line end. The
    // [paths] header stays even if nothing is left under it.
    document->Text.erase(entry->Item.LineBegin, entry->Item.LineEnd - entry->Item.LineBegin);
    Save(configPath, Parse(std::move(document->Text)));
}

}  // namespace recomp::setup
