// Tests of the code-page guess: texts written in one code page, read back
// by every candidate; the one they were written in must come first.
#include "code_page_guess.h"

#include <gtest/gtest.h>

#include "code_page.h"
#include "code_page_texts.h"

namespace {

using namespace kv::text;

std::vector<std::string> stored_in(const std::string &code_page,
                                   const std::vector<std::string> &utf8) {
    const CodePage page(code_page);
    std::vector<std::string> out;
    for (const std::string &text : utf8) {
        Unencodable problem;
        auto bytes = page.from_utf8(text, &problem);
        EXPECT_TRUE(bytes) << code_page << ": " << problem.describe(code_page);
        out.push_back(bytes.value_or(""));
    }
    return out;
}

TEST(CodePageGuess, TheCodePageATextWasWrittenInComesFirst) {
    for (const auto &table : kvfixture::code_page_texts()) {
        const auto ranked = rank_code_pages(stored_in(table.code_page, table.texts));
        ASSERT_FALSE(ranked.empty());
        std::string order;
        for (size_t k = 0; k < 4 && k < ranked.size(); ++k)
            order += ranked[k].code_page + " " + std::to_string(ranked[k].score) + " [" +
                     ranked[k].sample + "]\n";
        EXPECT_EQ(ranked[0].code_page, table.code_page) << order;
        // The sample is the value with the most bytes outside ASCII, decoded.
        EXPECT_FALSE(ranked[0].sample.empty());
        EXPECT_GT(ranked[0].plausible, 0u);
    }
}

TEST(CodePageGuess, PlainAsciiTiesAndThePreferredPageWins) {
    const std::vector<std::string> texts = {"Smith", "London 12"};
    const auto ranked = rank_code_pages(texts, "cp866");
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked[0].code_page, "CP866");
    EXPECT_EQ(ranked[0].score, ranked[1].score);
    EXPECT_EQ(ranked[0].characters, 0u);
}

}  // namespace
