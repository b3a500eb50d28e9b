#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ir/IrName.h"
#include "ir/IrRecordText.h"
#include "ir/IrValue.h"

namespace recomp {
namespace {

// Names on both sides of the inline limit, and no name at all.
const std::optional<std::string> kNames[] = {std::nullopt,
                                             std::string(),
                                             std::string("r3"),
                                             std::string("r31_stbu_ea_1234567890"),   // 22
                                             std::string("r31_stbu_ea_12345678901"),  // 23, the last kept inline
                                             std::string("r31_stbu_ea_123456789012"),  // 24, the first on the heap
                                             std::string("addr_stwcx_80001234_loc_123456789012345678901234567890")};

IrName Make(const std::optional<std::string>& text) { return text ? IrName(*text) : IrName(); }

// A name writes and hashes as the optional string it stands for, in any of its copies.
TEST(IrName, WritesAndHashesAsTheOptionalStringItReplaces) {
    for (const auto& text : kNames) {
        SCOPED_TRACE(text ? "'" + *text + "'" : "no name");
        const IrName name = Make(text);
        std::string expected, written;
        ir_detail::AppendField(expected, text);
        ir_detail::AppendField(written, name);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(ir_detail::HashField(name), ir_detail::HashField(text));
        EXPECT_EQ(name.HasValue(), text.has_value());
        EXPECT_EQ(name.View(), text.value_or(""));

        IrName copy(name);
        EXPECT_EQ(copy, name);
        EXPECT_EQ(copy.View(), text.value_or(""));
        if (text && !text->empty()) {
            EXPECT_NE(copy.View().data(), name.View().data());  // its own characters
        }
        IrName moved(std::move(copy));
        EXPECT_EQ(moved, name);
        // A string moved from is left empty, so a name moved from is too; no name stays none.
        EXPECT_EQ(copy.HasValue(), text.has_value());
        EXPECT_EQ(copy.View(), "");
    }
    EXPECT_FALSE(IrName() == IrName(""));
}

// Assignment between every pair, the long names' storage included, keeps the assigned text;
// run under the address sanitizer, a double free or a leak of the heap names shows here.
TEST(IrName, AssignmentBetweenInlineAndHeapNames) {
    for (const auto& to : kNames) {
        for (const auto& from : kNames) {
            IrName target = Make(to);
            const IrName source = Make(from);
            target = source;
            EXPECT_EQ(target, source);
            IrName other = Make(to);
            IrName temporary = Make(from);
            other = std::move(temporary);
            EXPECT_EQ(other, source);
            other = other;
            EXPECT_EQ(other, source);
        }
    }
}

// Values move when their list grows; each keeps its name, long or short, and its text.
TEST(IrName, ValuesKeepTheirNamesThroughListGrowth) {
    std::vector<IrValue> values;
    std::vector<std::string> texts;
    for (int k = 0; k < 100; ++k) {
        std::string name = (k % 3 == 0 ? "addr_stwcx_long_temporary_" : "r") + std::to_string(k);
        texts.push_back(IrValue::Register(name).ToString());
        values.push_back(IrValue::Register(name));
    }
    for (size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k].ToString(), texts[k]);
    EXPECT_EQ(values[3].ToString(), "IrValue { Kind = register, RegisterName = addr_stwcx_long_temporary_3, Constant =  }");
}

}  // namespace
}  // namespace recomp
