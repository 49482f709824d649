#include "ui/eula_document.hpp"

#include "branding/company.hpp"
#include "ui/eula_syntax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// The company name of the default build settings.
constexpr std::wstring_view default_company = L"Tarvendo Labs";

struct tree_counts {
    int headings = 0;
    int paragraphs = 0;
    int words = 0;
    int heading_words = 0;
    std::vector<std::string> links;
    std::vector<std::string> emails;
};

void count(const std::shared_ptr<peg::ast>& node, bool in_heading, tree_counts& counts)
{
    if (node->name == "Heading") {
        ++counts.headings;
        in_heading = true;
    } else if (node->name == "Paragraph" && !in_heading) {
        ++counts.paragraphs;
    } else if (node->name == "Word") {
        ++counts.words;
        counts.heading_words += in_heading ? 1 : 0;
    } else if (node->name == "Link") {
        counts.links.push_back(node->token);
    } else if (node->name == "Email") {
        counts.emails.push_back(node->token);
    }
    for (const auto& child : node->nodes) {
        count(child, in_heading, counts);
    }
}

TEST(EulaDocument, HasTheFiguresOfTheAgreement)
{
    const std::string text = eula_document_for(default_company);
    EXPECT_EQ(text.size(), 11096u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x7F; }))
        << "7-bit ASCII only";
    EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    int lines = 0;
    int empty = 0;
    int heading_lines = 0;
    int adjacent_text_lines = 0;
    bool previous_had_text = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        ++lines;
        if (line.empty()) {
            ++empty;
        } else {
            heading_lines += line.starts_with("# ") ? 1 : 0;
            adjacent_text_lines += previous_had_text ? 1 : 0;
        }
        previous_had_text = !line.empty();
        start = end + 1;
    }
    EXPECT_EQ(lines, 79);
    EXPECT_EQ(empty, 36);
    EXPECT_EQ(heading_lines, 11);
    EXPECT_TRUE(text.starts_with("# "));
    EXPECT_GT(adjacent_text_lines, 0) << "some text lines follow each other directly";

    tree_counts counts;
    count(parse_eula_document(eula_grammar, text), false, counts);
    EXPECT_EQ(counts.headings, 11);
    EXPECT_EQ(counts.paragraphs, 32);
    EXPECT_EQ(counts.words, 1684);
    EXPECT_EQ(counts.heading_words, 35);
    ASSERT_EQ(counts.links.size(), 5u);
    for (const auto& link : counts.links) {
        EXPECT_TRUE(link.starts_with("https://") && link.size() > 8) << link;
        EXPECT_NE(link.find("tarvendo.example"), std::string::npos) << "the placeholder domain: " << link;
    }
    ASSERT_EQ(counts.emails.size(), 1u);
    EXPECT_NE(counts.emails.front().find("@tarvendo.example"), std::string::npos) << counts.emails.front();
}

TEST(EulaDocument, BuiltInTextNamesTheMakerAndParsesToTheLastByte)
{
    const std::string text = eula_document();
    EXPECT_EQ(text, eula_document_for(company_name));
    const peg::parser parser(eula_grammar);
    const peg::parse_result result = parser.parse(text);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.error_position, text.size());

    const std::string maker = eula_document_for(L"Maker Example");
    EXPECT_NE(maker.find("Maker Example"), std::string::npos);
    EXPECT_EQ(maker.find('{'), std::string::npos) << "no placeholder is left";
    EXPECT_NE(maker.find("Tarvendo Anti-Cheat Client"), std::string::npos) << "the product's display name";
    EXPECT_EQ(maker.find("Tarvendo Labs"), std::string::npos);
}

TEST(EulaDocument, NonAsciiMakerIsWrittenAsUtf8)
{
    const std::string text = eula_document_for(L"M\u00FCller");
    EXPECT_NE(text.find("M\xC3\xBCller"), std::string::npos);
    EXPECT_NO_THROW(parse_eula_document(eula_grammar, text));
}

} // namespace
} // namespace quen::um::executables::updater
