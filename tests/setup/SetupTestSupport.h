#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace recomp::setup::test {

// Points the user's folders (HOME, the XDG data folder) at a fresh directory for one test.
class FakeHome {
public:
    FakeHome();
    ~FakeHome();
    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::filesystem::path ConfigDirectory() const;

private:
    recomp::test::TempDir dir_;
    std::string previousHome_;
    bool hadHome_ = false;
};

// Writes an executable script.
std::string WriteScript(const std::filesystem::path& path, const std::string& text);

struct TplImage {
    int Width = 0;
    int Height = 0;
    uint32_t Format = 5;
    std::vector<uint16_t> Values;  // tile order, 16 per tile
};
std::vector<uint8_t> BuildTpl(const std::vector<TplImage>& images);
// A tiny two-image banner; image 1 is 4x4 with distinct opaque and translucent pixels.
std::vector<uint8_t> SampleBanner();

std::vector<uint8_t> ValidSysconf();

// A workspace with one project pinning the given main.dol bytes and a fake build script.
struct FakeWorkspace {
    std::filesystem::path Root;
    std::filesystem::path DiscContent;  // what the fake disc tool extracts
    std::filesystem::path DiscTool;
    std::filesystem::path DiscImage;
    std::filesystem::path ToolLog;
    std::string MainDol = "main executable bytes";
    std::string Sha256;
};
FakeWorkspace MakeWorkspace(const std::filesystem::path& root, const std::string& buildScript,
                            const std::string& mainDol = "main executable bytes");

std::string Sha256Text(const std::string& bytes);

// True once pid has ended (gone, or a zombie not yet reaped), waiting a few seconds at most.
bool ProcessEnds(int pid);
// The pids written one per line to a file, waiting until it holds count of them.
std::vector<int> WaitForPids(const std::filesystem::path& file, size_t count);

}  // namespace recomp::setup::test
