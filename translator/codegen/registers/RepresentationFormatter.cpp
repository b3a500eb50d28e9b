/*
 * Finds the C++ type name and initialiser text for a value representation in one table, which both
 * public methods search through Find.
 */
#include "codegen/registers/RepresentationFormatter.h"

#include <array>

namespace recomp {

namespace {

// Points at the shared representation constant instead of copying it; Find compares the pointed-to
// values, not the addresses.
struct Row {
    const ValueRepresentation* Representation;
    std::string_view Cxx;
    std::string_view Default;
};

constexpr std::array<Row, 7> kRows = {{
    {&ValueRepresentation::Void, "void", ""},
    {&ValueRepresentation::Int32, "int32_t", "0"},
    {&ValueRepresentation::UInt32, "uint32_t", "0"},
    {&ValueRepresentation::Int64, "int64_t", "0"},
    {&ValueRepresentation::UInt64, "uint64_t", "0"},
    {&ValueRepresentation::Float, "float", "0.0f"},
    {&ValueRepresentation::Double, "double", "0.0"},
}};

// Null means either no representation or one without a row. Both callers must then fall back to
// the same type, hence the pair "uint32_t" and "0".
const Row* Find(const std::optional<ValueRepresentation>& representation) noexcept {
    if (!representation) return nullptr;
    for (const Row& row : kRows)
        if (*row.Representation == *representation) return &row;
    return nullptr;
}

}  // namespace

std::string_view RepresentationFormatter::ToCxx(const std::optional<ValueRepresentation>& representation) noexcept {
    const Row* row = Find(representation);
    return row != nullptr ? row->Cxx : "uint32_t";
}

std::string_view RepresentationFormatter::DefaultValue(
    const std::optional<ValueRepresentation>& representation) noexcept {
    const Row* row = Find(representation);
    return row != nullptr ? row->Default : "0";
}

}  // namespace recomp
