// The receipt-line rule shared by the evidence functions: where lines end, which are blank,
// and how a bad line is numbered.
#include <gtest/gtest.h>

#include <string>

#include "content_fixtures.hpp"
#include "evidence/receipt_lines.hpp"

namespace {

using ozra::evidence::read_receipt_lines;

std::string receipt(const std::string& alg) {
    return R"({"alg":")" + alg + R"(","content":)" + content_fixtures::kMinimal + R"(,"signatures":[]})";
}

std::vector<std::string> algs_of(const std::string& text) {
    auto receipts = read_receipt_lines(text);
    EXPECT_TRUE(receipts.has_value()) << receipts.error().line << ": " << receipts.error().message;
    std::vector<std::string> algs;
    for (const auto& r : receipts.value_or(std::vector<ozra::records::ActionReceipt>{})) algs.push_back(r.alg);
    return algs;
}

TEST(ReceiptLines, SplitsAtLineFeedsAndSkipsBlankLines) {
    EXPECT_EQ(algs_of(""), std::vector<std::string>{});
    EXPECT_EQ(algs_of("\n\r\n \t\n"), std::vector<std::string>{});
    EXPECT_EQ(algs_of(receipt("a") + "\r\n" + receipt("b")), (std::vector<std::string>{"a", "b"}));
    // NBSP, U+2028, U+3000, VT and FF are blank; a last piece without a line feed counts.
    EXPECT_EQ(algs_of("\xC2\xA0\n\xE2\x80\xA8\xE3\x80\x80\v\f\n  " + receipt("c") + " \n" + receipt("d")),
              (std::vector<std::string>{"c", "d"}));
    // Only one carriage return goes with the line feed; another is JSON white space.
    EXPECT_EQ(algs_of(receipt("e") + "\r\r\n"), std::vector<std::string>{"e"});
}

TEST(ReceiptLines, ReportsTheFirstBadLineCountingBlankOnes) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {receipt("a") + "\n\n{}\n" + "also bad", 3, "missing field `alg` at line 1 column 2"},
        {"\xEF\xBB\xBF" + receipt("a"), 1, "expected value at line 1 column 1"},
        {receipt("a") + "\n\xE2\x80\x8B", 2, "expected value at line 1 column 1"},
        // A line is read untrimmed: Unicode white space that JSON does not know is refused.
        {"\v" + receipt("a"), 1, "expected value at line 1 column 1"},
        {receipt("a") + "\r\xC2\xA0\n", 1,
         "trailing characters at line 1 column " + std::to_string(receipt("a").size() + 2)},
    };
    for (const auto& [text, line, message] : cases) {
        auto read = read_receipt_lines(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().line, line) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

}  // namespace
