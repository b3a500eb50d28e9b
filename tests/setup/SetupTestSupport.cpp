#include "SetupTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <openssl/evp.h>
#include <fmt/format.h>

namespace recomp::setup::test {

namespace fs = std::filesystem;

FakeHome::FakeHome() {
    if (const char* home = std::getenv("HOME")) {
        hadHome_ = true;
        previousHome_ = home;
    }
    setenv("HOME", dir_.Path().c_str(), 1);
    // With the variable set, the data folder would not be looked up below the fake home, where
    // ConfigDirectory expects it.
    unsetenv("XDG_DATA_HOME");
}

FakeHome::~FakeHome() {
    // Setting HOME to an empty string is not the same as leaving it unset, so the flag records
    // which state to bring back.
    if (hadHome_) {
        setenv("HOME", previousHome_.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

fs::path FakeHome::ConfigDirectory() const {
    return dir_.Path() / ".local" / "share" / "Kestrava Velliant Recompilation Quillan 1";
}

std::string WriteScript(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path.string();
}

namespace {

// Stores the highest byte first and grows the buffer with zeros as needed, so callers may write
// fields in any order.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    if (out.size() < at + 4) out.resize(at + 4);
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    if (out.size() < at + 2) out.resize(at + 2);
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

std::vector<uint8_t> BuildTpl(const std::vector<TplImage>& images) {
    std::vector<uint8_t> tpl{0x00, 0x20, 0xAF, 0x30};
    Put32(tpl, 4, static_cast<uint32_t>(images.size()));
    Put32(tpl, 8, 12);
    // After 12 leading bytes come 8 bytes per image in the offset table, then a 12-byte header per
    // image, then the pixels. Two images put the headers at 12 + 16 = 28 and the pixels at 28 + 24
    // = 52.
    size_t headers = 12 + 8 * images.size();
    size_t data = headers + 12 * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        Put32(tpl, 12 + 8 * i, static_cast<uint32_t>(headers + 12 * i));
        Put32(tpl, 16 + 8 * i, 0);
        Put16(tpl, headers + 12 * i, static_cast<uint16_t>(images[i].Height));
        Put16(tpl, headers + 12 * i + 2, static_cast<uint16_t>(images[i].Width));
        Put32(tpl, headers + 12 * i + 4, images[i].Format);
        // At this point data is where this image's values begin; the loop below moves it on by two
        // bytes per value. The number of values is not checked against width and height.
        Put32(tpl, headers + 12 * i + 8, static_cast<uint32_t>(data));
        for (uint16_t value : images[i].Values) {
            Put16(tpl, data, value);
            data += 2;
        }
    }
    return tpl;
}

std::vector<uint8_t> SampleBanner() {
    // 8x4 pixels make two 4x4 tiles, hence 32 values.
    TplImage banner{8, 4, 5, std::vector<uint16_t>(32, 0xFFFF)};
    TplImage icon{4, 4, 5, {0xFFFF, 0x0000, 0x7FFF, 0xFC00, 0x83E0, 0x801F, 0x3F00, 0x40F0,
                            0x800F, 0x8000, 0x7000, 0x1234, 0xC210, 0xFFFF, 0x0FFF, 0xABCD}};
    return BuildTpl({banner, icon});
}

std::vector<uint8_t> ValidSysconf() {
    std::vector<uint8_t> bytes(16384, 0);
    bytes[0] = 'S';
    bytes[1] = 'C';
    bytes[2] = 'v';
    bytes[3] = '0';
    return bytes;
}

std::string Sha256Text(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    // Two digits per byte keep leading zeros, so the 32 digest bytes give 64 lowercase characters,
    // the form a manifest pins.
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
}

bool ProcessEnds(int pid) {
    // 500 rounds of 10 ms give up after about five seconds.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // An unreadable stat file means the process is gone. In that file the state letter follows
        // the command name in parentheses, so ") Z" marks a zombie.
        if (text.empty() || text.find(") Z") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<int> WaitForPids(const fs::path& file, size_t count) {
    std::vector<int> pids;
    for (int i = 0; i < 2000 && pids.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Each round reads the file from its start, so pids from the round before would otherwise
        // appear twice. After about 20 seconds the result may hold fewer than count.
        pids.clear();
        std::ifstream in(file);
        for (int pid; in >> pid;) pids.push_back(pid);
    }
    return pids;
}

FakeWorkspace MakeWorkspace(const fs::path& root, const std::string& buildScript, const std::string& mainDol) {
    FakeWorkspace workspace;
    workspace.Root = root / "workspace";
    workspace.MainDol = mainDol;
    workspace.Sha256 = Sha256Text(workspace.MainDol);
    fs::create_directories(workspace.Root / "projects" / "kvse1");
    // The game id is written without quotes because the manifest reader would keep them as part of
    // the id.
    std::ofstream(workspace.Root / "projects" / "kvse1" / "recomp.yml")
        << "schema_version: 1\nproject:\n  id: \"kvse1\"\n  game_id: RKVPXQ\ninputs:\n  dol:\n    path: \"Assets/main.dol\"\n"
        << "    sha256: " << workspace.Sha256 << "\n";
    WriteScript(workspace.Root / "launcher" / "local-build.sh", "#!/bin/bash\n");
    WriteScript(workspace.Root / "launcher" / "local-build-linux.sh", buildScript);

    workspace.DiscContent = root / "disc-content";
    fs::create_directories(workspace.DiscContent / "sys");
    fs::create_directories(workspace.DiscContent / "files" / "memcard");
    std::ofstream(workspace.DiscContent / "sys" / "main.dol", std::ios::binary) << workspace.MainDol;
    std::ofstream(workspace.DiscContent / "sys" / "boot.bin", std::ios::binary) << "RKVPXQ01 header";
    std::ofstream(workspace.DiscContent / "sys" / "fst.bin", std::ios::binary) << "fst";
    std::vector<uint8_t> banner = SampleBanner();
    std::ofstream(workspace.DiscContent / "files" / "memcard" / "banner_ql1.en.tpl", std::ios::binary)
        .write(reinterpret_cast<const char*>(banner.data()), static_cast<std::streamsize>(banner.size()));

    workspace.DiscImage = root / "disc.rvz";
    std::ofstream(workspace.DiscImage) << "disc";
    workspace.ToolLog = root / "tool.log";
    // The script logs its arguments before acting, so a test can see which calls were made.
    // FAKE_GAME_ID replaces the reported id, and extract copies DiscContent when it runs, so files
    // changed after this call are still picked up. Doubled braces come out of the formatter as
    // single ones.
    workspace.DiscTool = WriteScript(root / "bin" / "nodtool", fmt::format(R"(#!/bin/bash
echo "$@" >> '{0}'
case "$1" in
  info) echo "Game ID: ${{FAKE_GAME_ID:-RKVPXQ}}  extra"; echo "Title: Kestrava"; echo "Disc 1, Revision 2" ;;
  extract) mkdir -p "$3" && cp -R '{1}'/. "$3"/ ;;
esac
)", workspace.ToolLog.string(), workspace.DiscContent.string()));
    return workspace;
}

}  // namespace recomp::setup::test
