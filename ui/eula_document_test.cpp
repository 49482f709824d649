/*
 * Checks the agreement's text from several sides: its bytes and line structure, the node counts of
 * its parse tree, how its links and mail address follow the maker's site, and that the built-in
 * text equals the text for the build's own maker. count walks a tree from parse_eula_document and
 * fills a tree_counts, and parsed joins the two, so each test compares counts of headings,
 * paragraphs, words, links and addresses.
 */
#include "ui/eula_document.hpp"

#include "branding/company.hpp"
#include "ui/eula_syntax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace quen::um::executables::updater {
namespace {

// The company name and site of the default build settings.
constexpr std::wstring_view default_company = L"Tarvendo Labs";
constexpr std::wstring_view default_site = L"https://www.tarvendo.example";

// Totals from one walk of a parse tree; links and emails keep each token in tree order so tests
// can check their text.
struct tree_counts {
    int headings = 0;
    int paragraphs = 0;
    int words = 0;
    int heading_words = 0;
    std::vector<std::string> links;
    std::vector<std::string> emails;
};

// Visits a node before its children, depth first. Once a Heading is met, in_heading stays true for
// its whole subtree, so Words below it also add to heading_words and Paragraph nodes below it are
// not counted. The children of every node are visited, whatever its name.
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

tree_counts parsed(const std::string& text)
{
    tree_counts counts;
    count(parse_eula_document(eula_grammar, text), false, counts);
    return counts;
}

TEST(EulaDocument, HasTheFiguresOfTheAgreement)
{
    const std::string text = eula_document_for(default_company, default_site);
    // The exact byte count ties the test to the text: any change to the wording or to the default
    // maker's substitution changes it.
    EXPECT_EQ(text.size(), 11096u);
    // c > 0 rejects NUL and, where char is signed, every byte from 0x80 up; c < 0x7F rejects DEL
    // and, where char is unsigned, those same high bytes.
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
    // Each line ends at a newline; because the text ends with one, the loop stops at the size and
    // counts no empty line after the last newline.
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
    // 79 lines less 36 empty ones leave 43 text lines, 11 of them headings.
    EXPECT_EQ(lines, 79);
    EXPECT_EQ(empty, 36);
    EXPECT_EQ(heading_lines, 11);
    EXPECT_TRUE(text.starts_with("# "));
    EXPECT_GT(adjacent_text_lines, 0) << "some text lines follow each other directly";

    const tree_counts counts = parsed(text);
    EXPECT_EQ(counts.headings, 11);
    EXPECT_EQ(counts.paragraphs, 32);
    EXPECT_EQ(counts.words, 1684);
    // 35 of the 1,684 words lie under headings.
    EXPECT_EQ(counts.heading_words, 35);
    EXPECT_EQ(counts.links.size(), 5u);
    EXPECT_EQ(counts.emails.size(), 1u);
}

// The links follow the maker's site and the mail address its domain, whatever
// the build names as the site.
TEST(EulaDocument, LinksAndAddressFollowTheMakersSite)
{
    struct site_case {
        std::wstring_view site;
        std::string_view links_below;
        std::string_view support_site;
        std::string_view mail_domain;
    };
    static constexpr site_case cases[] = {
        {L"https://www.maker.example", "https://www.maker.example/", "https://support.maker.example/",
         "@maker.example"},
        {L"https://www.maker.example/", "https://www.maker.example/", "https://support.maker.example/",
         "@maker.example"},
        {L"https://maker.example", "https://maker.example/", "https://support.maker.example/", "@maker.example"},
        {L"https://web.maker.example:8443", "https://web.maker.example:8443/", "https://support.web.maker.example/",
         "@web.maker.example"},
        {L"https://www.maker.example/en", "https://www.maker.example/en/", "https://support.maker.example/",
         "@maker.example"},
        {L"https://wwwmaker.example", "https://wwwmaker.example/", "https://support.wwwmaker.example/",
         "@wwwmaker.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.links_below));
        const std::string text = eula_document_for(L"Maker", c.site);
        // The default site's domain must not survive anywhere in the text.
        EXPECT_EQ(text.find("tarvendo.example"), std::string::npos) << "no link keeps the default site";
        const tree_counts counts = parsed(text);
        ASSERT_EQ(counts.links.size(), 5u) << "each link is still one link";
        int on_site = 0;
        for (const auto& link : counts.links) {
            if (link.starts_with(c.links_below)) {
                ++on_site;
                // Each site link has a path past the base, so none is the bare site.
                EXPECT_GT(link.size(), c.links_below.size()) << link;
            } else {
                EXPECT_TRUE(link.starts_with(c.support_site)) << link;
            }
        }
        EXPECT_EQ(on_site, 4);
        ASSERT_EQ(counts.emails.size(), 1u);
        // The single address is privacy at the site's host, as the cases list it.
        EXPECT_EQ(counts.emails.front(), "privacy" + std::string(c.mail_domain));
    }
}

TEST(EulaDocument, BuiltInTextNamesTheMakerAndParsesToTheLastByte)
{
    const std::string text = eula_document();
    // The built-in text is the one eula_document_for gives for the build's own maker name and
    // site.
    EXPECT_EQ(text, eula_document_for(company_name, company_url));
    const peg::parser parser(eula_grammar);
    const peg::parse_result result = parser.parse(text);
    EXPECT_TRUE(result.success);
    // The test takes an error_position at the text's size as the parse having reached the last
    // byte.
    EXPECT_EQ(result.error_position, text.size());

    const std::string maker = eula_document_for(L"Maker Example", default_site);
    EXPECT_NE(maker.find("Maker Example"), std::string::npos);
    // A '{' left over would be a placeholder that was not filled.
    EXPECT_EQ(maker.find('{'), std::string::npos) << "no placeholder is left";
    // The product's display name stays whatever maker is named.
    EXPECT_NE(maker.find("Tarvendo Anti-Cheat Client"), std::string::npos) << "the product's display name";
    EXPECT_EQ(maker.find("Tarvendo Labs"), std::string::npos);
}

TEST(EulaDocument, NonAsciiMakerIsWrittenAsUtf8)
{
    const std::string text = eula_document_for(L"M\u00FCller", default_site);
    // The wide name must come out as its UTF-8 bytes, and that text must still parse.
    EXPECT_NE(text.find("M\xC3\xBCller"), std::string::npos);
    EXPECT_NO_THROW(parse_eula_document(eula_grammar, text));
}

} // namespace
} // namespace quen::um::executables::updater
