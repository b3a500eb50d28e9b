/*
 * Turns command-line words into options, flags and a positional argument, and prints the matching
 * usage text. Parser and usage both read the same command table through CommandSpec, so an option
 * added to a row is accepted and documented together. The parser only sorts and records: apart
 * from a first --project without a value it throws nothing, and leaves unknown options and absent
 * required ones for its caller to judge.
 */
#include "cli/CommandLine.h"

#include <cctype>

#include <fmt/format.h>

#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

struct CommandRow {
    std::string_view Command;
    std::optional<std::string> Positional;
    std::vector<CommandOption> Options;
};

// Built on first use and shared afterwards. An option with a placeholder takes a value, and one
// with nullopt is a flag.
const std::vector<CommandRow>& CommandTable() {
    static const std::vector<CommandRow> table = {
        {"translate-recursive",
         "<start_addr>",
         {{"--outdir", "path", false},
          {"--output-metadata", "path", false},
          {"--production-source-bundle", "path", false},
          {"--threads", "N", false},
          {"--no-function-files", std::nullopt, false},
          {"--bounded-ir", std::nullopt, false},
          {"--prune-stale", std::nullopt, false}}},
        {"generate-data-init", std::nullopt, {}},
        {"emit-build-shards",
         std::nullopt,
         {{"--base-metadata", "path", false},
          {"--base-functions-dir", "path", false},
          {"--native-source-dir", "path", false},
          {"--native-index", "path", false},
          {"--out", "generated/build_shards", false}}},
        {"emit-native-index", std::nullopt, {{"--native-source-dir", "path", false}, {"--out", "path", true}}},
        {"info", std::nullopt, {}},
        {"--info", std::nullopt, {}},
        {"--version", std::nullopt, {}},
    };
    return table;
}

constexpr std::string_view kProjectOption = "--project";

}  // namespace

// The table also accepts "--info" and "--version", which are left out of this list.
const std::vector<std::string> KnownCommands = {"info", "generate-data-init", "translate-recursive",
                                                "emit-build-shards", "emit-native-index"};

std::string ToString(const CommandOption& option) {
    return RecordText("CommandOption")
        .Field("Name", option.Name)
        .Field("Value", option.Value)
        .Field("Required", option.Required)
        .Done();
}

// Matches the exact, case-sensitive name and returns copies of the row's data. An unknown command
// gives Found = false with no options.
CommandSpecResult CommandSpec(std::string_view command) {
    for (const CommandRow& row : CommandTable())
        if (row.Command == command) return {true, row.Positional, row.Options};
    return {};
}

bool IsHelpOption(std::string_view text) { return text == "--help" || text == "-h" || text == "-?"; }

ParsedCommandLine ParseCommandLineOptions(std::string_view command, std::span<const std::string> arguments) {
    CommandSpecResult spec = CommandSpec(command);
    // --project belongs to no table row, so it is added here for every command, known or not.
    std::set<std::string, std::less<>> valueOptions = {std::string(kProjectOption)};
    std::set<std::string, std::less<>> flagOptions;
    for (const CommandOption& option : spec.Options)
        (option.Value ? valueOptions : flagOptions).insert(option.Name);

    ParsedCommandLine result;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Decided before anything is stored, as the first --project is treated differently below:
        // it never becomes the positional argument, must have a value, and takes even "--help" as
        // that value.
        bool firstProject = argument == kProjectOption && !result.OptionValues.contains(std::string(kProjectOption));
        // Takes the first argument the loop reaches that is not the first --project, with or
        // without a leading dash. Values skipped by the increment below never get here.
        if (!firstProject && !result.Positional) result.Positional = argument;
        if (valueOptions.contains(argument)) {
            if (i + 1 >= arguments.size()) {
                if (firstProject)
                    throw TranslatorError(ErrorKind::InvalidArgument, "--project requires a value.", "--project");
                // Any other value option at the end of the line is dropped without being stored.
                continue;
            }
            // Stepping past the value keeps it from being read as an option itself.
            const std::string& value = arguments[++i];
            // try_emplace keeps the first value when an option is repeated.
            result.OptionValues.try_emplace(argument, value);
            if (!firstProject && IsHelpOption(value)) result.HelpRequested = true;
        } else if (flagOptions.contains(argument)) {
            result.Flags.insert(argument);
        } else if (IsHelpOption(argument)) {
            result.HelpRequested = true;
        } else if (!argument.empty() && argument[0] == '-') {
            if (!result.FirstUnrecognizedOption) result.FirstUnrecognizedOption = argument;
        }
    }
    // An unknown command has no option list to judge by, so nearly every dashed word would count
    // as unrecognized. Both results are cleared, leaving the unknown command itself as what the
    // caller can report.
    if (!spec.Found) {
        result.FirstUnrecognizedOption.reset();
        result.HelpRequested = false;
    }
    return result;
}

// For emit-native-index this gives "  translator emit-native-index [--native-source-dir path]
// --out path". An unknown command gets just its name.
std::string CommandUsage(std::string_view command) {
    std::string line = fmt::format("  translator {}", command);
    CommandSpecResult spec = CommandSpec(command);
    if (!spec.Found) return line;
    if (spec.Positional) line += " " + *spec.Positional;
    for (const CommandOption& option : spec.Options) {
        std::string text = option.Name;
        if (option.Value) text += " " + *option.Value;
        line += option.Required ? " " + text : " [" + text + "]";
    }
    return line;
}

void WriteUsage(std::ostream& sink, std::span<const std::string> commands) {
    sink << "Usage:\n";
    for (const std::string& command : commands) sink << CommandUsage(command) << '\n';
    sink << "Every command also accepts [--project path] [--help].\n";
}

// The hex form covers all 32 bits, so "0xFFFFFFFF" returns -1, while decimal 4294967295 is out of
// range. The error kind tells a number that is too large from text that is no number.
int32_t ParseInt(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        auto value = ParseHexUInt32(digits);
        if (!value) {
            // Digits that are all valid but too many are out of range, anything else malformed.
            bool allHex = !Trim(digits).empty();
            for (char c : Trim(digits)) allHex = allHex && std::isxdigit(static_cast<unsigned char>(c));
            throw TranslatorError(allHex ? ErrorKind::ArgumentOutOfRange : ErrorKind::MalformedText,
                                  fmt::format("'{}' is not a valid 32-bit integer.", text));
        }
        return static_cast<int32_t>(*value);
    }
    auto wide = ParseDecimalInt64(text);
    if (!wide) {
        // A long run of digits still counts as a number that is out of range.
        std::string_view trimmed = Trim(text);
        // Drops one sign only, so "+-5" still counts as malformed. A sign with nothing after it
        // leaves no digits and is malformed too.
        if (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) trimmed.remove_prefix(1);
        bool digits = !trimmed.empty();
        for (char c : trimmed) digits = digits && c >= '0' && c <= '9';
        throw TranslatorError(digits ? ErrorKind::ArgumentOutOfRange : ErrorKind::MalformedText,
                              fmt::format("'{}' is not a valid 32-bit integer.", text));
    }
    // Catches values that fit in 64 bits but not in 32, such as 2147483648.
    if (*wide < INT32_MIN || *wide > INT32_MAX)
        throw TranslatorError(ErrorKind::ArgumentOutOfRange, fmt::format("'{}' is outside the 32-bit range.", text));
    return static_cast<int32_t>(*wide);
}

}  // namespace recomp
