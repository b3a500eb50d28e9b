#include <gtest/gtest.h>

#include "codegen/emit/GeneratedIndentation.h"

namespace recomp {
namespace {

TEST(GeneratedIndentation, HalvesOnlyTheLeadingBlanksOfEachLine) {
    struct Case {
        const char* Text;
        const char* Halved;
    } const cases[] = {
        {"loc_1:\n{\n    r3 = (r3 + 1);\n    if (x) {\n        goto loc_1;\n    }\n}\n",
         "loc_1:\n{\n  r3 = (r3 + 1);\n  if (x) {\n    goto loc_1;\n  }\n}\n"},
        // Blanks inside a line and a string literal's are text, not indentation.
        {"    f(\"    a  b\");\n", "  f(\"    a  b\");\n"},
        // An odd pad (an aligned continuation) keeps the line indented.
        {"   x\n x\n", "  x\n x\n"},
        {"\n\n    \n", "\n\n  \n"},
        {"    last line without a break", "  last line without a break"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GeneratedIndentation::Halve(c.Text), c.Halved) << c.Text;
}

}  // namespace
}  // namespace recomp
