/*
 * Checks the generated guest symbol table as text, as compilable C++ and as a file on disk. One
 * map full of awkward names feeds all three tests, and a null map stands for a program without
 * one.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/GoldenFile.h"
#include "driver/GuestSymbolTable.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// Unnamed entries, names that need escaping, and lines out of address order.
FunctionMap EscapingMap() {
    return FunctionMap::ParseText(
        "80003200 quote\"and\\backslash\n"
        "# a comment\n"
        "80003100 main\n"
        "80003180\n"
        "80003300 tab\there\n"
        "80003400 caf\xC3\xA9\n"
        "80003500 smile\xF0\x9F\x98\x80\n"
        "8000A1F0 operator_new\n",
        "fixture.map");
}

TEST(GuestSymbolTable, TextIsTheContract) {
    FunctionMap map = EscapingMap();
    test::ExpectGolden("output/guest_symbol_table.cpp", GuestSymbolTableText(&map));
    test::ExpectGolden("output/guest_symbol_table_empty.cpp", GuestSymbolTableText(nullptr));
    FunctionMap unnamed = FunctionMap::ParseText("80003100\n80003200\n", "unnamed.map");
    // A map whose entries all lack names must give the same text as no map at all.
    EXPECT_EQ(GuestSymbolTableText(&unnamed), GuestSymbolTableText(nullptr));
}

TEST(GuestSymbolTable, BothFormsCompile) {
    test::TempDir dir;
    FunctionMap map = EscapingMap();
    // Both files have the same name, so they need separate directories. Nothing here creates those
    // directories, so emitting has to.
    std::string named = (dir.Path() / "named" / "guest_symbol_table.cpp").string();
    std::string empty = (dir.Path() / "empty" / "guest_symbol_table.cpp").string();
    // The fixture has seven entries, but 80003180 has no name and is not counted.
    EXPECT_EQ(EmitGuestSymbolTable(&map, named), 6);
    EXPECT_EQ(EmitGuestSymbolTable(nullptr, empty), 0);
    test::HostCommandResult build = test::CompileForHost({named, empty}, "");
    EXPECT_EQ(build.Status, 0) << build.Output;
}

TEST(GuestSymbolTable, UnchangedMapLeavesTheFileUntouched) {
    test::TempDir dir;
    FunctionMap map = EscapingMap();
    std::string path = (dir.Path() / "guest_symbol_table.cpp").string();
    EmitGuestSymbolTable(&map, path);
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, old);
    // The count is still returned when nothing is written, so it cannot serve as a sign of a
    // rewrite.
    EXPECT_EQ(EmitGuestSymbolTable(&map, path), 6);
    EXPECT_EQ(fs::last_write_time(path), old);
}

}  // namespace
}  // namespace recomp
