/*
 * Checks the library's error type and its category by their results alone: an empty message gives
 * way to a category text chosen by code, the error converts to true for every non-zero code
 * tested, category equivalence is tried in both directions, and formatted texts are cut at 1023
 * characters.
 */
#include "celluvia/error.hpp"

#include <gtest/gtest.h>

using namespace celluvia;

TEST(Error, CategoryTextsStandInForEmptyMessages)
{
    // truthy is the expected bool conversion: code 0 gives false even with the message "done".
    struct Case { int code; const char* message; const char* expected; bool truthy; };
    const Case cases[] = {
        {0, "", "OK", false},
        {300, "", "Not supported format", true},
        {502, "", "Unknown error", true},
        {400, "", "Unknown error", true},
        {0, "done", "done", false},
        {300, "Image pixel depth", "Image pixel depth", true},
        {505, "", "Unknown error", true},
        {-1, "", "Unknown error", true},
    };
    // Example: code 300 with "" reads "Not supported format", while 400, 502, 505 and -1 all read
    // "Unknown error".
    for (const auto& c : cases) {
        Error e(make_error_code(c.code), c.message);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.expected) << c.code;
        EXPECT_EQ(static_cast<bool>(e), c.truthy) << c.code;
    }
    EXPECT_FALSE(ok());
    EXPECT_EQ(ok().message(), "OK");
    EXPECT_EQ(make_error(502).message(), "Unknown error");
    EXPECT_EQ(make_error(400, "disk full").message(), "disk full");
    EXPECT_STREQ(ErrorCategory::instance().name(), "Celluvia");
    EXPECT_EQ(&make_error_code(1).category(), &ErrorCategory::instance());
}

TEST(Error, CategoryEquivalenceComparesValuesOnly)
{
    const auto& category = ErrorCategory::instance();
    // The error_code's own category is ignored here: a generic 505 still matches 505.
    EXPECT_TRUE(category.equivalent(std::error_code(505, std::generic_category()), 505));
    EXPECT_FALSE(category.equivalent(make_error_code(505), 504));
    // The condition's category counts here: the same value under the generic category does not
    // match.
    EXPECT_TRUE(category.equivalent(505, std::error_condition(505, category)));
    EXPECT_FALSE(category.equivalent(505, std::error_condition(505, std::generic_category())));
}

TEST(Error, TextsAreCutAt1023FormattedCharacters)
{
    const std::string long_text(2000, 'x');
    const std::string prefixed = error_text("%s", long_text.c_str());
    // Example: 2000 x's become the 16-character prefix plus 1023 x's, 1039 in all.
    EXPECT_EQ(prefixed.size(), 16u + 1023u);
    EXPECT_EQ(prefixed.substr(0, 16), "Celluvia error: ");
    EXPECT_EQ(format_string("%s", long_text.c_str()).size(), 1023u);
    EXPECT_EQ(error_text("File %s could not be found", "a b"), "Celluvia error: File a b could not be found");
    EXPECT_EQ(format_string("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(error_text("%s", ""), "Celluvia error: ");
    EXPECT_EQ(format_string("%s", std::string(1023, 'y').c_str()).size(), 1023u);
}
