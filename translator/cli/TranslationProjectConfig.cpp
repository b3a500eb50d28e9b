/*
 * Loads a translation project manifest from YAML into a config with absolute paths, parsed numbers
 * and defaults filled in. Load first copies the document into a RawManifest of mostly plain text,
 * then converts it field by field, and finally checks the input files on disk. The order of
 * conversion matters: the workspace root comes from the manifest's directory, the inputs and the
 * output root from the workspace root, and the individual outputs from the output root. Problems
 * in the manifest's content are reported as InvalidData errors that usually name the dotted key.
 */
#include "cli/TranslationProjectConfig.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include "cli/YamlSection.h"
#include "core/RecordText.h"
#include "core/RegularFileReader.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The keys permitted in each section. A new manifest key must be added here as well as in
// ReadManifest, or RejectUnknown is not told about it.
constexpr std::string_view kRootKeys[] = {"schema_version", "workspace_root", "project", "memory",
                                          "inputs",         "translation",    "runtime", "output"};
constexpr std::string_view kProjectKeys[] = {"id", "display_name", "game_id"};
constexpr std::string_view kMemoryKeys[] = {"base", "size", "sda_base", "sda2_base"};
constexpr std::string_view kInputsKeys[] = {"dol"};
constexpr std::string_view kDolKeys[] = {"path", "sha256"};
constexpr std::string_view kTranslationKeys[] = {"entry_points", "function_map", "allow_unsupported_instructions",
                                                 "disassembly_budget"};
constexpr std::string_view kBudgetKeys[] = {"max_instructions", "max_bytes"};
constexpr std::string_view kFunctionMapKeys[] = {"path"};
constexpr std::string_view kRuntimeKeys[] = {"native_abi_directories", "native_registration_root", "native_index"};
constexpr std::string_view kOutputKeys[] = {"root", "functions", "runtime_config", "data_initializer"};

using Text = std::optional<std::string>;

// The manifest as written, after the structural checks and before any conversion.
struct RawManifest {
    // Zero stands for an absent version, which Load then refuses like any version other than 1.
    int32_t SchemaVersion = 0;
    Text WorkspaceRoot;
    Text Id, DisplayName, GameId;
    Text Base, Size, SdaBase, Sda2Base;
    // Kept apart from DolPath so that a missing section and a section without a path are reported
    // under different keys. HasFunctionMap has a further use: the section may be left out, but
    // once present it needs a path.
    bool HasDol = false;
    Text DolPath, DolSha256;
    std::optional<std::vector<std::string>> EntryPoints;
    bool HasFunctionMap = false;
    Text FunctionMapPath;
    std::optional<bool> AllowUnsupported;
    Text MaxInstructions, MaxBytes;
    std::optional<std::vector<std::string>> NativeAbiDirectories;
    Text NativeRegistrationRoot, NativeIndex;
    Text OutputRoot, Functions, RuntimeConfig, DataInitializer;
};

// Returns nothing when the key is absent, so callers skip the whole section and its fields stay
// unset. The child gets its full name from the parent, which lets errors deeper down show where
// they are.
std::optional<YamlSection> SectionOf(const YamlSection& parent, std::string_view key,
                                     std::span<const std::string_view> allowed) {
    auto child = parent.Child(key);
    if (!child) return std::nullopt;
    YamlSection section = YamlSection::Of(*child, parent.Field(key));
    section.RejectUnknown(allowed);
    return section;
}

// Copies fields without parsing numbers or resolving paths, apart from the schema version and the
// boolean. Required keys are not enforced here: an absent section just leaves its fields empty,
// and Load decides whether that is an error.
RawManifest ReadManifest(const YAML::Node& root) {
    RawManifest raw;
    YamlSection top = YamlSection::Of(root, "(root)");
    top.RejectUnknown(kRootKeys);
    raw.SchemaVersion = top.Integer("schema_version").value_or(0);
    raw.WorkspaceRoot = top.Scalar("workspace_root");
    if (auto project = SectionOf(top, "project", kProjectKeys)) {
        raw.Id = project->Scalar("id");
        raw.DisplayName = project->Scalar("display_name");
        raw.GameId = project->Scalar("game_id");
    }
    if (auto memory = SectionOf(top, "memory", kMemoryKeys)) {
        raw.Base = memory->Scalar("base");
        raw.Size = memory->Scalar("size");
        raw.SdaBase = memory->Scalar("sda_base");
        raw.Sda2Base = memory->Scalar("sda2_base");
    }
    if (auto inputs = SectionOf(top, "inputs", kInputsKeys)) {
        // inputs without dol leaves HasDol false, exactly as if inputs were absent too.
        if (auto dol = SectionOf(*inputs, "dol", kDolKeys)) {
            raw.HasDol = true;
            raw.DolPath = dol->Scalar("path");
            raw.DolSha256 = dol->Scalar("sha256");
        }
    }
    if (auto translation = SectionOf(top, "translation", kTranslationKeys)) {
        raw.EntryPoints = translation->Sequence("entry_points");
        if (auto map = SectionOf(*translation, "function_map", kFunctionMapKeys)) {
            raw.HasFunctionMap = true;
            raw.FunctionMapPath = map->Scalar("path");
        }
        raw.AllowUnsupported = translation->Boolean("allow_unsupported_instructions");
        if (auto budget = SectionOf(*translation, "disassembly_budget", kBudgetKeys)) {
            raw.MaxInstructions = budget->Scalar("max_instructions");
            raw.MaxBytes = budget->Scalar("max_bytes");
        }
    }
    if (auto runtime = SectionOf(top, "runtime", kRuntimeKeys)) {
        raw.NativeAbiDirectories = runtime->Sequence("native_abi_directories");
        raw.NativeRegistrationRoot = runtime->Scalar("native_registration_root");
        raw.NativeIndex = runtime->Scalar("native_index");
    }
    if (auto output = SectionOf(top, "output", kOutputKeys)) {
        raw.OutputRoot = output->Scalar("root");
        raw.Functions = output->Scalar("functions");
        raw.RuntimeConfig = output->Scalar("runtime_config");
        raw.DataInitializer = output->Scalar("data_initializer");
    }
    return raw;
}

[[noreturn]] void FailRequires(std::string_view key) {
    Fail(ErrorKind::InvalidData, fmt::format("Translation project requires {}.", key));
}

// Absent or blank text means "not given" and returns nothing, while text that is present but
// unreadable fails. Decimal 4294967295 is accepted; 4294967296 and -1 are not. Callers can
// therefore apply a default without hiding a typing error.
std::optional<uint32_t> ParseNumber(const Text& text, std::string_view key) {
    if (!text || IsBlank(*text)) return std::nullopt;
    std::string_view trimmed = Trim(*text);
    std::optional<uint32_t> value;
    // The prefix is tested after trimming, so spaces around a hex number do no harm.
    if (trimmed.size() >= 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        value = ParseHexUInt32(trimmed.substr(2));
    } else if (auto decimal = ParseDecimalInt64(trimmed); decimal && *decimal >= 0 && *decimal <= 0xFFFFFFFFll) {
        value = static_cast<uint32_t>(*decimal);
    }
    // Quotes the text as written, not the trimmed form, so it can be found in the manifest.
    if (!value) Fail(ErrorKind::InvalidData, fmt::format("Invalid unsigned integer '{}' for {}.", *text, key));
    return value;
}

// Passing nullopt as the default makes the key required: blank or absent text then ends in
// FailRequires.
uint32_t ParseUInt32(const Text& text, std::string_view key, std::optional<uint32_t> defaultValue) {
    if (auto value = ParseNumber(text, key)) return *value;
    if (defaultValue) return *defaultValue;
    FailRequires(key);
}

int32_t ParseInt32(const Text& text, std::string_view key, int32_t defaultValue) {
    auto value = ParseNumber(text, key);
    if (!value) return defaultValue;
    // Stops large values from turning negative in the cast, so "0x80000000" fails here. Zero
    // passes, and callers that need a positive number must test for it themselves.
    if (*value > 0x7FFFFFFFu) Fail(ErrorKind::InvalidData, fmt::format("{} exceeds Int32 range.", key));
    return static_cast<int32_t>(*value);
}

// Replaces %NAME% with the environment variable's value. Inserted values are not scanned again, so
// a "%" inside one stays literal. An unpaired "%" ends the loop and is copied with the rest of the
// text.
std::string ExpandEnvironmentVariables(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        // "%%" has an empty name, which is never looked up and so stays in the text. A variable
        // that is set but empty does count as found and expands to nothing.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
            i = close + 1;
        } else {
            // Left as written; the closing "%" may open the next name.
            out += '%';
            out += name;
            // With HOME=/u, "50%/%HOME%" first pairs the two leading signs around "/", finds no
            // such variable and writes "50%/". Restarting on the second sign then lets %HOME%
            // match, giving "50%//u".
            i = close;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}


// Walks every document of the stream for its syntax, building nothing. yaml-cpp (0.7)
// can get stuck on some malformed streams, reporting one empty document after another at
// the same place without end; a document that starts where the previous one did is
// therefore refused as the syntax error it stands for.
class StreamSyntaxCheck : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark& mark) override {
        // started_ is needed because a first document may begin at position 0, which is also where
        // a default mark stands. Without it that document would be refused.
        if (started_ && mark.pos <= last_.pos)
            throw YAML::ParserException(mark, "the document stream does not advance past this point");
        started_ = true;
        last_ = mark;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

private:
    bool started_ = false;
    YAML::Mark last_;
};

// The loop has no body because the work happens in the parser: it throws on bad syntax, calls the
// handler for each document, and returns false at the end of the stream.
void CheckYamlStream(const std::string& text) {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    StreamSyntaxCheck check;
    while (parser.HandleNextDocument(check)) {
    }
}

}  // namespace

// Text starting with "/" after expansion ignores the base directory; anything else is joined to
// it. With base "/w/proj", "../out/" becomes "/w/out", and empty text becomes the base itself.
std::string TranslationProjectConfig::ResolvePath(const std::string& baseDirectory, const std::string& text) {
    std::string expanded = ExpandEnvironmentVariables(text);
    fs::path joined = (!expanded.empty() && expanded[0] == '/') ? fs::path(expanded) : fs::path(baseDirectory) / expanded;
    // Normalizing works on the text alone: the target need not exist and symbolic links are not
    // followed. Trailing slashes are then removed so equal directories compare equal as strings,
    // but a lone "/" is kept.
    std::string normal = fs::absolute(joined).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Either returns a complete config whose input files have been checked, or throws; no partly
// filled config reaches the caller.
TranslationProjectConfig TranslationProjectConfig::Load(const std::string& path) {
    // Made absolute first, because the manifest's directory becomes the base for the workspace
    // root below.
    std::string manifestPath = fs::absolute(path).lexically_normal().string();
    std::string text = RegularFileReader::ReadAll(manifestPath, "Translation project manifest not found.");
    // Drops a UTF-8 byte order mark so that it does not reach the YAML parser.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

    // Only the first document counts, but a syntax error anywhere in the stream fails.
    YAML::Node root;
    try {
        // Must run before YAML::Load, which reads the first document only and would not notice
        // errors in later ones.
        CheckYamlStream(text);
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        // Keeps the YAML exception as the cause and puts its message, with the position, into the
        // new error.
        throw TranslatorError(ErrorKind::InvalidData,
                              fmt::format("Translation project manifest is not valid YAML ({}): {}", manifestPath,
                                          error.what()),
                              {}, std::current_exception());
    }
    if (YamlSection::IsNull(root)) Fail(ErrorKind::InvalidData, "Translation project manifest is empty: " + manifestPath);

    RawManifest raw = ReadManifest(root);

    // Checked before any field is converted, so a manifest of another version gets this message
    // and not a complaint about some single key.
    if (raw.SchemaVersion != 1)
        Fail(ErrorKind::InvalidData,
             fmt::format("Unsupported translation project schema_version {}; expected 1.", raw.SchemaVersion));

    TranslationProjectConfig config;
    config.ManifestPath = manifestPath;
    std::string manifestDirectory = fs::path(manifestPath).parent_path().string();
    // Without workspace_root, "." makes the manifest's own directory the workspace.
    config.WorkspaceRoot = ResolvePath(manifestDirectory, raw.WorkspaceRoot.value_or("."));

    if (!raw.Id || IsBlank(*raw.Id)) FailRequires("project.id");
    // The display name falls back to the id only when its key is absent. The id is stored as
    // written, as the blank test does not trim it.
    config.Identity = ProjectIdentity{*raw.Id, raw.DisplayName.value_or(*raw.Id), raw.GameId};

    config.Memory.Base = ParseUInt32(raw.Base, "memory.base", 0x80000000u);
    config.Memory.Size = ParseInt32(raw.Size, "memory.size", 0x1800000);
    // Both bases stay empty when not given, and loading still succeeds. Code that needs them calls
    // RequireSdaBases, which reports the gap at that point.
    config.Memory.SdaBase = ParseNumber(raw.SdaBase, "memory.sda_base");
    config.Memory.Sda2Base = ParseNumber(raw.Sda2Base, "memory.sda2_base");

    if (!raw.HasDol) FailRequires("inputs.dol");
    if (!raw.DolPath || IsBlank(*raw.DolPath)) FailRequires("inputs.dol.path");
    config.Inputs.Dol.Path = ResolvePath(config.WorkspaceRoot, *raw.DolPath);
    // A blank checksum counts as none, which makes ValidateInputs skip the comparison.
    if (raw.DolSha256 && !IsBlank(*raw.DolSha256)) config.Inputs.Dol.Sha256 = ToLowerAscii(Trim(*raw.DolSha256));

    // The list is always allocated, so after Load the pointer is not null even when the manifest
    // names no entry points.
    auto entryPoints = std::make_shared<std::vector<uint32_t>>();
    if (raw.EntryPoints) {
        // The index goes into the key, so a blank third entry is reported as
        // translation.entry_points[2].
        for (size_t i = 0; i < raw.EntryPoints->size(); ++i)
            entryPoints->push_back(
                ParseUInt32((*raw.EntryPoints)[i], fmt::format("translation.entry_points[{}]", i), std::nullopt));
    }
    config.Translation.EntryPoints = std::move(entryPoints);
    if (raw.HasFunctionMap) {
        if (!raw.FunctionMapPath || IsBlank(*raw.FunctionMapPath)) FailRequires("translation.function_map.path");
        config.Translation.FunctionMapPath = ResolvePath(config.WorkspaceRoot, *raw.FunctionMapPath);
    }
    config.Translation.AllowUnsupportedInstructions = raw.AllowUnsupported.value_or(false);
    // A budget of nothing would fail every walk at its entry, or walk nothing at all.
    auto budget = [](const Text& text, std::string_view key, int32_t fallback) {
        int32_t value = ParseInt32(text, key, fallback);
        // An absent key takes the fallback, which is positive, so this fires only for a zero
        // written in the manifest. Negative numbers have already failed in ParseNumber.
        if (value <= 0) Fail(ErrorKind::InvalidData, fmt::format("{} must be positive.", key));
        return value;
    };
    config.Translation.Budget.MaxInstructions =
        budget(raw.MaxInstructions, "translation.disassembly_budget.max_instructions", 8192);
    config.Translation.Budget.MaxBytes = budget(raw.MaxBytes, "translation.disassembly_budget.max_bytes", 0x10000);

    // Allocated even when empty, like the entry points. The directories are resolved but not
    // checked for existence.
    auto abiDirectories = std::make_shared<std::vector<std::string>>();
    if (raw.NativeAbiDirectories)
        for (const std::string& directory : *raw.NativeAbiDirectories)
            abiDirectories->push_back(ResolvePath(config.WorkspaceRoot, directory));
    config.Runtime.NativeAbiDirectories = std::move(abiDirectories);
    config.Runtime.NativeRegistrationRoot =
        ResolvePath(config.WorkspaceRoot, raw.NativeRegistrationRoot.value_or("runtime/src"));
    config.Runtime.NativeIndex = ResolvePath(config.WorkspaceRoot, raw.NativeIndex.value_or("runtime/native-index.json"));

    // Treats blank text like an absent key. Resolving a blank would instead give the output root
    // itself, so a file such as the runtime config would end up with a directory's path.
    auto orDefault = [](const Text& text, const char* fallback) {
        return (!text || IsBlank(*text)) ? std::string(fallback) : *text;
    };
    // Must be set before the three outputs below, which are relative to it: with the defaults,
    // functions land in generated/functions under the workspace.
    config.Output.Root = ResolvePath(config.WorkspaceRoot, raw.OutputRoot.value_or("generated"));
    config.Output.Functions = ResolvePath(config.Output.Root, orDefault(raw.Functions, "functions"));
    config.Output.RuntimeConfig = ResolvePath(config.Output.Root, orDefault(raw.RuntimeConfig, "RuntimeConfig.h"));
    config.Output.DataInitializer =
        ResolvePath(config.Output.Root, orDefault(raw.DataInitializer, "data_sections_init.cpp"));

    // Comes last because it needs the resolved paths and the converted memory size.
    ValidateInputs(config);
    return config;
}

// Checks that the binary exists before hashing it, so a wrong path is reported as a missing file
// and not as a checksum problem. The whole file is only hashed when a checksum is configured.
void TranslationProjectConfig::ValidateInputs(const TranslationProjectConfig& config) {
    const std::string label = "DOL";
    const ProjectBinaryInput& dol = config.Inputs.Dol;
    RegularFileReader::Require(dol.Path, "Configured " + label + " input was not found.");
    if (dol.Sha256) {
        std::string actual = ChecksumUtilities::Sha256HexOfFile(dol.Path);
        // Case is ignored, so a config filled in by hand may hold upper-case digits, although Load
        // has already lowered them.
        if (!EqualsIgnoreCase(actual, *dol.Sha256))
            Fail(ErrorKind::InvalidData,
                 fmt::format("Configured {} SHA-256 does not match {}. Expected {}, got {}.", label, dol.Path,
                             *dol.Sha256, actual));
    }
    if (config.Translation.FunctionMapPath)
        RegularFileReader::Require(*config.Translation.FunctionMapPath, "Configured function map was not found.");
    // Load has already refused negative and oversized values, so for a loaded config this catches
    // zero.
    if (config.Memory.Size <= 0) Fail(ErrorKind::InvalidData, "memory.size must be positive.");
}

// Returns the pair in the order SdaBase, Sda2Base, and fails unless both are set. One alone is not
// enough, and the message names exactly which key is absent.
std::pair<uint32_t, uint32_t> TranslationProjectConfig::RequireSdaBases() const {
    if (Memory.SdaBase && Memory.Sda2Base) return {*Memory.SdaBase, *Memory.Sda2Base};
    std::string missing = !Memory.SdaBase && !Memory.Sda2Base ? "memory.sda_base and memory.sda2_base"
                          : !Memory.SdaBase                   ? "memory.sda_base"
                                                              : "memory.sda2_base";
    Fail(ErrorKind::InvalidData,
         fmt::format("Translation project '{}' is missing {} in {}. These are the r13/r2 Small Data Area bases the "
                     "boot code installs (_SDA_BASE_ and _SDA2_BASE_); read them from the lis/ori pair in "
                     "__init_registers of the pinned DOL and add them as hex strings under the manifest's memory: "
                     "section.",
                     Identity.Id, missing, ManifestPath));
}

namespace {
// Prints only the length, which keeps long lists out of the record text. A null list prints as
// "list[0]", the same as an empty one.
template <typename T>
std::string ListText(const SharedList<T>& list) {
    return fmt::format("list[{}]", list ? list->size() : 0);
}
}  // namespace

std::string ToString(const ProjectIdentity& v) {
    return RecordText("ProjectIdentity").Field("Id", v.Id).Field("DisplayName", v.DisplayName).Field("GameId", v.GameId).Done();
}
std::string ToString(const ProjectMemory& v) {
    return RecordText("ProjectMemory")
        .Field("Base", v.Base)
        .Field("Size", v.Size)
        .Field("SdaBase", v.SdaBase)
        .Field("Sda2Base", v.Sda2Base)
        .Done();
}
std::string ToString(const ProjectBinaryInput& v) {
    return RecordText("ProjectBinaryInput").Field("Path", v.Path).Field("Sha256", v.Sha256).Done();
}
// Nested parts are rendered by their own ToString first and inserted as text, a pattern the larger
// records below follow too.
std::string ToString(const ProjectInputs& v) { return RecordText("ProjectInputs").Field("Dol", ToString(v.Dol)).Done(); }
std::string ToString(const DisassemblyBudget& v) {
    return RecordText("DisassemblyBudget")
        .Field("MaxInstructions", v.MaxInstructions)
        .Field("MaxBytes", v.MaxBytes)
        .Done();
}
std::string ToString(const ProjectTranslation& v) {
    return RecordText("ProjectTranslation")
        .Field("EntryPoints", ListText(v.EntryPoints))
        .Field("FunctionMapPath", v.FunctionMapPath)
        .Field("AllowUnsupportedInstructions", v.AllowUnsupportedInstructions)
        .Field("Budget", ToString(v.Budget))
        .Done();
}
std::string ToString(const ProjectRuntime& v) {
    return RecordText("ProjectRuntime")
        .Field("NativeAbiDirectories", ListText(v.NativeAbiDirectories))
        .Field("NativeRegistrationRoot", v.NativeRegistrationRoot)
        .Field("NativeIndex", v.NativeIndex)
        .Done();
}
std::string ToString(const ProjectOutput& v) {
    return RecordText("ProjectOutput")
        .Field("Root", v.Root)
        .Field("Functions", v.Functions)
        .Field("RuntimeConfig", v.RuntimeConfig)
        .Field("DataInitializer", v.DataInitializer)
        .Done();
}
// Joins the text of every section, so a field added to one of them shows up here once that
// section's own ToString prints it.
std::string ToString(const TranslationProjectConfig& v) {
    return RecordText("TranslationProjectConfig")
        .Field("ManifestPath", v.ManifestPath)
        .Field("WorkspaceRoot", v.WorkspaceRoot)
        .Field("Identity", ToString(v.Identity))
        .Field("Memory", ToString(v.Memory))
        .Field("Inputs", ToString(v.Inputs))
        .Field("Translation", ToString(v.Translation))
        .Field("Runtime", ToString(v.Runtime))
        .Field("Output", ToString(v.Output))
        .Done();
}

}  // namespace recomp
