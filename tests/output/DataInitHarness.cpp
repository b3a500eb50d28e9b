// Host program linked with a generated data-section initialiser and its blob file (not
// part of any test binary): sets up a zero-filled guest window, runs the initialiser
// twice and dumps the window, so the test can compare every byte with the DOL.
//   DataInitHarness <base hex> <size hex> <dump path>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "memory.h"

extern "C" void InitializeDataSections();
extern "C" bool IsDataSectionsInitialized();

namespace {

bool ParseHex(const char* text, uint32_t& value) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value, 16);
    return ec == std::errc() && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t base = 0;
    uint32_t size = 0;
    if (argc != 4 || !ParseHex(argv[1], base) || !ParseHex(argv[2], size)) return 2;
    if (!Memory::Initialize(base, size)) return 3;
    if (IsDataSectionsInitialized()) return 4;
    InitializeDataSections();
    if (!IsDataSectionsInitialized()) return 5;
    // A second call must neither copy nor print again.
    InitializeDataSections();

    std::FILE* dump = std::fopen(argv[3], "wb");
    if (dump == nullptr) return 6;
    size_t written = std::fwrite(Memory::GetPointer(base, size), 1, size, dump);
    return std::fclose(dump) == 0 && written == size ? 0 : 7;
}
