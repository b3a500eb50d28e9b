/*
 * Manifests are written into a temporary workspace and loaded through
 * TranslationProjectConfig::Load, then checked for defaults, resolved paths, accepted spellings
 * and exact error texts. Relative inputs resolve against the workspace root and output files
 * against the output root. Loading also opens the DOL and the function map and compares the hash,
 * so the fixture needs real files. The SDA bases are optional at load time and are demanded only
 * by RequireSdaBases.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/CliFixture.h"
#include "cli/TranslationProjectConfig.h"
#include "core/TranslatorError.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

class ManifestTest : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture object for each test, so no files carry over from one test
    // to the next.
    test::Workspace workspace;

    // Each call writes to the same default manifest path, so a test can load several bodies in
    // turn. The path matters as well: workspace_root is ../.. in these manifests, which leads from
    // projects/p back to the workspace folder.
    TranslationProjectConfig Load(const std::string& yaml) {
        return TranslationProjectConfig::Load(workspace.Manifest(yaml));
    }
    TranslatorError ErrorOf(const std::string& yaml) {
        try {
            Load(yaml);
        } catch (const TranslatorError& error) {
            return error;
        }
        ADD_FAILURE() << "manifest loaded:\n" << yaml;
        // FAIL cannot be used in a function that returns a value, so a placeholder is returned
        // after the failure is recorded. Its kind matches no row of the error table, so the
        // caller's checks fail too.
        return TranslatorError(ErrorKind::BrokenInvariant, "none");
    }
    // Must stay in step with the default relative path of Workspace::Manifest, since error texts
    // are compared against it in full.
    std::string ManifestPath() const { return workspace.Root() + "/projects/p/recomp.yml"; }
};

TEST_F(ManifestTest, ValidManifestWithDefaults) {
    TranslationProjectConfig config = Load(workspace.ValidYaml());
    const std::string root = workspace.Root();
    EXPECT_EQ(config.ManifestPath, ManifestPath());
    EXPECT_EQ(config.WorkspaceRoot, root);
    EXPECT_EQ(config.Identity, (ProjectIdentity{"p", "Sample", std::nullopt}));
    EXPECT_EQ(config.Memory.Base, 0x80000000u);
    // 0x1800000 is 25165824 bytes, or 24 MiB, the size used when the manifest gives none.
    EXPECT_EQ(config.Memory.Size, 0x1800000);
    EXPECT_EQ(config.Memory.SdaBase, 0x80005000u);
    EXPECT_EQ(config.Inputs.Dol.Path, root + "/build/main.dol");
    EXPECT_EQ(config.Inputs.Dol.Sha256, workspace.DolSha256());
    EXPECT_EQ(config.Translation.FunctionMapPath, root + "/build/functions.map");
    // The list is present but empty when the key is missing, so it can be dereferenced here.
    EXPECT_TRUE(config.Translation.EntryPoints->empty());
    EXPECT_FALSE(config.Translation.AllowUnsupportedInstructions);
    EXPECT_EQ(config.Translation.Budget, (DisassemblyBudget{8192, 0x10000}));
    EXPECT_EQ(config.Runtime.NativeRegistrationRoot, root + "/runtime/src");
    EXPECT_EQ(config.Runtime.NativeIndex, root + "/runtime/native-index.json");
    EXPECT_EQ(config.Output.Root, root + "/generated");
    EXPECT_EQ(config.Output.Functions, root + "/generated/functions");
    EXPECT_EQ(config.Output.RuntimeConfig, root + "/generated/RuntimeConfig.h");
    EXPECT_EQ(config.Output.DataInitializer, root + "/generated/data_sections_init.cpp");
    EXPECT_EQ(config.RequireSdaBases(), (std::pair<uint32_t, uint32_t>{0x80005000, 0x80006000}));
    // Addresses print in decimal: 0x80005000 is 2147504128.
    EXPECT_EQ(ToString(config.Memory),
              "ProjectMemory { Base = 2147483648, Size = 25165824, SdaBase = 2147504128, Sda2Base = 2147508224 }");
}

TEST_F(ManifestTest, ValuesNumbersPathsAndNulls) {
    ::setenv("RECOMP_TEST_OUT", "custom", 1);
    ::unsetenv("RECOMP_TEST_UNSET");
    // The environment variables have to be set before this call, because they are expanded during
    // loading. The added text starts with keys of the translation section, which ValidYaml leaves
    // open, and only then opens runtime and output.
    TranslationProjectConfig config = Load(workspace.ValidYaml(
        "  entry_points: ['0X80003100', ' 2147496192 ', '+16']\n"
        "  allow_unsupported_instructions: ' TRUE '\n"
        "  disassembly_budget: {max_instructions: 20000, max_bytes: '0x40000'}\n"
        "runtime:\n  native_abi_directories: [a/b, /abs/c/../d]\n  native_index: ''\n"
        "output:\n  root: '%RECOMP_TEST_OUT%/x/./y/..'\n  functions: '  '\n  runtime_config: '%RECOMP_TEST_UNSET%/rc.h'\n"
        ));
    const std::string root = workspace.Root();
    // The first two entries are the same address, since 0x80003100 is 2147496192, and both are
    // kept in the order given. Hex with a capital X, surrounding spaces and a plus sign are all
    // accepted.
    EXPECT_EQ(*config.Translation.EntryPoints, (std::vector<uint32_t>{0x80003100, 2147496192u, 16}));
    EXPECT_TRUE(config.Translation.AllowUnsupportedInstructions);
    EXPECT_EQ(config.Translation.Budget, (DisassemblyBudget{20000, 0x40000}));
    // A relative folder is joined to the workspace root and an absolute one is kept; c/.. is
    // folded away in both the text and the result.
    EXPECT_EQ(*config.Runtime.NativeAbiDirectories, (std::vector<std::string>{root + "/a/b", "/abs/d"}));
    EXPECT_EQ(config.Runtime.NativeIndex, root);  // quoted empty text: the base itself
    EXPECT_EQ(config.Output.Root, root + "/custom/x");
    // A blank value counts as not given, so the default name is used, but under the configured
    // output root instead of the standard one.
    EXPECT_EQ(config.Output.Functions, root + "/custom/x/functions");
    // An unset variable is left in the path as written, percent signs included, and does not turn
    // into empty text.
    EXPECT_EQ(config.Output.RuntimeConfig, root + "/custom/x/%RECOMP_TEST_UNSET%/rc.h");
}

struct ErrorCase {
    const char* name;
    std::string yaml;
    // Left empty for YAML syntax errors, where the parser's own wording follows a fixed prefix and
    // only that prefix is compared.
    std::string message;
    ErrorKind kind = ErrorKind::InvalidData;
};

TEST_F(ManifestTest, ErrorsInOrderOfChecks) {
    const std::string sha = workspace.DolSha256();
    // No hash is given, so the DOL is accepted without a comparison and rows can go on to later
    // checks.
    const std::string dol = "inputs:\n  dol:\n    path: build/main.dol\n";
    // Passes the schema and project checks and ends at the project section, so each row can append
    // an unindented section of its own.
    const std::string head = "schema_version: 1\nworkspace_root: ../..\nproject:\n  id: p\n";
    const std::string path = ManifestPath();
    const std::string root = workspace.Root();
    // Several rows hold more than one error, and the message shows which check comes first: the
    // unknown key zzz is reported before schema version 2, and memory.base is rejected although no
    // DOL is given. Keys of list items carry an index counted from zero, so the second entry point
    // is entry_points[1]. In the hash row ' ABC ' is trimmed and lowered to abc before it is
    // quoted. The row with NUL bytes passes its length, 12, because the text would otherwise end
    // at the first NUL.
    std::vector<ErrorCase> cases = {
        {"empty", "", "Translation project manifest is empty: " + path},
        {"plain tilde", "~\n", "Translation project manifest is empty: " + path},
        {"not yaml", "a: [1, 2\n", ""},
        {"syntax error in a later document", workspace.ValidYaml() + "---\nb: [1, 2\n", ""},
        {"stream that does not advance", std::string(", -- - \0\0\xD5\0\0", 12), ""},
        {"root not mapping", "- 1\n", "Translation project key '(root)' must be a mapping."},
        {"unknown root key first", "zzz: 1\nschema_version: 2\n",
         "Unknown key 'zzz' in translation project section '(root)'."},
        {"no schema", "project:\n  id: p\n", "Unsupported translation project schema_version 0; expected 1."},
        {"bad schema text", "schema_version: one\n", "Invalid integer 'one' for schema_version."},
        {"case-sensitive key", head + "memory:\n  Base: 1\n", "Unknown key 'Base' in translation project section 'memory'."},
        {"section not mapping", head + "memory: 5\n", "Translation project key 'memory' must be a mapping."},
        {"nested not mapping", head + "translation:\n  function_map: [a]\n",
         "Translation project key 'translation.function_map' must be a mapping."},
        {"scalar expected", head + "memory:\n  base: [1]\n", "Translation project key 'memory.base' must be a scalar."},
        {"sequence expected", head + "translation:\n  entry_points: 5\n",
         "Translation project key 'translation.entry_points' must be a sequence."},
        {"null entry point", head + dol + "translation:\n  entry_points: ['0x1', ~]\n",
         "Translation project key 'translation.entry_points[1]' must be a scalar."},
        {"bad boolean", head + dol + "translation:\n  allow_unsupported_instructions: yes\n",
         "Invalid boolean 'yes' for translation.allow_unsupported_instructions."},
        {"blank id", "schema_version: 1\nproject:\n  id: '  '\n", "Translation project requires project.id."},
        {"no project", "schema_version: 1\n", "Translation project requires project.id."},
        {"underscore digits", head + "memory:\n  base: 0x8000_0000\n" + dol,
         "Invalid unsigned integer '0x8000_0000' for memory.base."},
        {"negative size", head + "memory:\n  size: -1\n" + dol, "Invalid unsigned integer '-1' for memory.size."},
        {"size above int32", head + "memory:\n  size: 0x80000000\n" + dol, "memory.size exceeds Int32 range."},
        {"base above uint32", head + "memory:\n  base: 4294967296\n" + dol,
         "Invalid unsigned integer '4294967296' for memory.base."},
        {"no dol", head, "Translation project requires inputs.dol."},
        {"null dol", head + "inputs:\n  dol: ~\n", "Translation project requires inputs.dol."},
        {"blank dol path", head + "inputs:\n  dol:\n    path: ' '\n", "Translation project requires inputs.dol.path."},
        {"blank entry point", head + dol + "translation:\n  entry_points: ['0x1', '']\n",
         "Translation project requires translation.entry_points[1]."},
        {"bad entry point", head + dol + "translation:\n  entry_points: ['0x1', '0xG']\n",
         "Invalid unsigned integer '0xG' for translation.entry_points[1]."},
        {"unknown budget key", head + dol + "translation:\n  disassembly_budget: {max_instruction: 1}\n",
         "Unknown key 'max_instruction' in translation project section 'translation.disassembly_budget'."},
        {"zero budget", head + dol + "translation:\n  disassembly_budget: {max_bytes: 0}\n",
         "translation.disassembly_budget.max_bytes must be positive."},
        {"budget not a number", head + dol + "translation:\n  disassembly_budget: {max_instructions: lots}\n",
         "Invalid unsigned integer 'lots' for translation.disassembly_budget.max_instructions."},
        {"empty function map section", head + dol + "translation:\n  function_map: {}\n",
         "Translation project requires translation.function_map.path."},
        {"missing dol file", head + "inputs:\n  dol:\n    path: build/none.dol\n", "Configured DOL input was not found.",
         ErrorKind::MissingFile},
        {"hash mismatch", head + "inputs:\n  dol:\n    path: build/main.dol\n    sha256: ' ABC '\n",
         "Configured DOL SHA-256 does not match " + root + "/build/main.dol. Expected abc, got " + sha + "."},
        {"missing map", head + dol + "translation:\n  function_map:\n    path: build/none.map\n",
         "Configured function map was not found.", ErrorKind::MissingFile},
        {"zero size after inputs", head + "memory:\n  size: 0\n" + dol, "memory.size must be positive."},
        // A device never ends: neither hashed nor taken as an empty DOL.
        {"pinned dol is a device", head + "inputs:\n  dol:\n    path: /dev/zero\n    sha256: abc\n",
         "File /dev/zero is not a regular file.", ErrorKind::InputOutput},
        {"dol is a device", head + "inputs:\n  dol:\n    path: /dev/zero\n", "File /dev/zero is not a regular file.",
         ErrorKind::InputOutput},
        {"function map is a folder", head + dol + "translation:\n  function_map:\n    path: build\n",
         "File " + root + "/build is not a regular file.", ErrorKind::InputOutput},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TranslatorError error = ErrorOf(c.yaml);
        EXPECT_EQ(error.Kind(), c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(error.what(), c.message);
        } else {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(std::string(error.what()).rfind("Translation project manifest is not valid YAML (" + path + "): ", 0),
                      0u)
                << error.what();
            // The parser's error must stay attached as the cause, since the message alone is only
            // partly checked.
            EXPECT_NE(error.Cause(), nullptr);
        }
    }
}

// Reading a FIFO would block start-up until some writer appears; it is refused instead.
TEST_F(ManifestTest, ManifestThatIsAFifoIsRefused) {
    std::string fifo = workspace.Root() + "/recomp.fifo";
    // Fatal on purpose: without the FIFO, Load would meet a missing file and the checks below
    // would test something else.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    try {
        TranslationProjectConfig::Load(fifo);
        ADD_FAILURE() << "loaded a FIFO";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(std::string(error.what()), "File " + fifo + " is not a regular file.");
    }
}

TEST_F(ManifestTest, OnlyTheFirstDocumentCounts) {
    // The later documents carry another id and a root that is a list, which would be refused in
    // first place; both are ignored. They must still be well formed, as the error table has a row
    // where a broken second document fails the load.
    TranslationProjectConfig config = Load(workspace.ValidYaml() + "---\nproject:\n  id: other\n...\n---\n- 1\n");
    EXPECT_EQ(config.Identity.Id, "p");
}

TEST_F(ManifestTest, NullRulesAndDisplayNames) {
    const std::string base = "schema_version: 1\nworkspace_root: ../..\ninputs:\n  dol:\n    path: build/main.dol\n";
    // Quoting decides: 'null' in quotes is ordinary text, while the plain word in the next line is
    // a null, and the display name then falls back to the project id.
    EXPECT_EQ(Load(base + "project:\n  id: p\n  display_name: 'null'\n").Identity.DisplayName, "null");
    EXPECT_EQ(Load(base + "project:\n  id: p\n  display_name: null\n").Identity.DisplayName, "p");
    // A quoted empty game_id is kept as empty text, which differs from the missing value seen in
    // the defaults test.
    EXPECT_EQ(Load(base + "project:\n  id: p\n  display_name: NULL\n  game_id: ''\n").Identity.GameId, "");
    // A null section counts as absent and leaves the path unset, whereas an empty mapping {} is an
    // error that asks for the path.
    EXPECT_FALSE(Load(base + "project:\n  id: p\ntranslation:\n  function_map: ~\n").Translation.FunctionMapPath);
    // For numbers, quoted empty text means the default, unlike game_id above.
    EXPECT_EQ(Load(base + "project:\n  id: p\nmemory:\n  base: ' 0x80000000 '\n  size: ''\n").Memory.Size, 0x1800000);
    // The hash comparison ignores letter case.
    std::string upper = workspace.DolSha256();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TranslationProjectConfig config =
        TranslationProjectConfig::Load(workspace.Manifest("schema_version: 1\nworkspace_root: ../..\nproject: {id: p}\n"
                                                          "inputs: {dol: {path: build/main.dol, sha256: " +
                                                          upper + "}}\n"));
    // The configuration holds the hash in the computed spelling, not in the manifest's upper case.
    EXPECT_EQ(config.Inputs.Dol.Sha256, workspace.DolSha256());
}

TEST_F(ManifestTest, MissingManifestCarriesAbsolutePath) {
    try {
        // The folder nope does not exist, so the expected path can only come from folding nope/..
        // in the text, not from asking the file system.
        TranslationProjectConfig::Load((workspace.Dir().Path() / "nope" / ".." / "none.yml").string());
        FAIL();
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::MissingFile);
        EXPECT_STREQ(error.what(), "Translation project manifest not found.");
        // The message leaves the path out; callers that want to show it have to read Subject.
        EXPECT_EQ(error.Subject(), workspace.Root() + "/none.yml");
    }
}

TEST_F(ManifestTest, RequireSdaBasesNamesWhatIsMissing) {
    const std::string base =
        "schema_version: 1\nworkspace_root: ../..\nproject:\n  id: p\ninputs:\n  dol:\n    path: build/main.dol\n";
    struct Case {
        std::string memory;
        std::string missing;
    } cases[] = {{"", "memory.sda_base and memory.sda2_base"},
                 {"memory:\n  sda_base: '0x1'\n", "memory.sda2_base"},
                 {"memory:\n  sda2_base: '0x1'\n", "memory.sda_base"}};
    for (const Case& c : cases) {
        // Loading succeeds without either base, so a project that never asks for them needs no
        // memory section.
        TranslationProjectConfig config = Load(base + c.memory);
        try {
            // The error lists just the absent keys, joined by "and" when both are missing, and
            // names the project and manifest so that the user knows which file to edit.
            config.RequireSdaBases();
            FAIL();
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_EQ(std::string(error.what()),
                      "Translation project 'p' is missing " + c.missing + " in " + ManifestPath() +
                          ". These are the r13/r2 Small Data Area bases the boot code installs (_SDA_BASE_ and "
                          "_SDA2_BASE_); read them from the lis/ori pair in __init_registers of the pinned DOL and "
                          "add them as hex strings under the manifest's memory: section.");
        }
    }
}

}  // namespace
}  // namespace recomp
