// The failures' JSON and the error that carries them to the handler.
#include <gtest/gtest.h>

#include "validation/result.hpp"

namespace lumo::validation {
namespace {

TEST(ValidationResultTest, EmptyKeysAreLeftOutAndTheOrderIsFixed) {
    const std::vector<ValidationResult> results = {
        {.Name = "P7_NAME", .Message = "Name - заполните поле"},
        {.Message = "Too <large>", .ColumnID = "AMOUNT", .RecordID = "17", .RegionID = "grid-1"},
        {},
    };
    EXPECT_EQ(ToJson(results),
              R"([{"id":"P7_NAME","title":"Name - заполните поле"},)"
              R"({"title":"Too \u003clarge\u003e","columnID":"AMOUNT","recordID":"17","regionID":"grid-1"},{}])");
    EXPECT_EQ(ToJson({}), "[]");
}

// findCause reaches the ValidationErrors through two wrap layers. what() joins the contexts with
// ": " and ends with the encoded list, and an unrelated error gives nullptr.
TEST(ValidationErrorsTest, FoundBelowPrefixesWithItsList) {
    const ValidationErrors errors(std::vector<ValidationResult>{{.Name = "P7_A", .Message = "bad"}});
    const auto wrapped = core::wrap("processing page 7", core::wrap("validations", errors));
    const auto* found = core::findCause<ValidationErrors>(wrapped);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->encoded(), R"([{"id":"P7_A","title":"bad"}])");
    EXPECT_EQ(found->results(), errors.results());
    EXPECT_EQ(std::string(wrapped.what()), R"(processing page 7: validations: [{"id":"P7_A","title":"bad"}])");
    EXPECT_EQ(core::findCause<ValidationErrors>(core::Error("other")), nullptr);
}

}  // namespace
}  // namespace lumo::validation
