/*
 * Checks the layout rules on hand-built nodes and on texts the fixture lays out: where a run wraps
 * at the right edge, what blanks, headings, links, addresses and paragraphs do to the cursor, and
 * the failure cases. leaf makes childless nodes for direct calls and word_at lays out one plain
 * word. The expected numbers follow from the default box running from X 45 to 615, the 20-pixel
 * line step and the 40-pixel paragraph step.
 */
#include "ui/eula_layout.hpp"

#include "testing/ui/eula_text_test_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

// A childless node with only a name and a token, enough for layout_node and layout_text on leaves.
std::shared_ptr<peg::ast> leaf(const char* name, std::string token)
{
    auto node = std::make_shared<peg::ast>();
    node->name = name;
    node->token = std::move(token);
    return node;
}

class EulaLayout : public test_support::eula_text_fixture {
protected:
    // Lays out one plain Word at cursor with the fixture's body font and text brush; its first
    // run's Width is the measured width.
    layout_result word_at(std::string token, Gdiplus::PointF cursor)
    {
        return layout_text(context_, leaf("Word", std::move(token)), cursor, body(), &resources_->text_brush,
                           link_kind::none);
    }
};

// A token whose right edge is exactly 615 stays; half a pixel further it
// starts the next line, 20 lower, at the left edge.
TEST_F(EulaLayout, RunEndingAtTheRightEdgeStaysAndJustPastItMoves)
{
    const float w = word_at("Agreement", Gdiplus::PointF(45.0f, 45.0f)).items.at(0).bounds.Width;
    ASSERT_GT(w, 20.0f);
    // Float addition rounds, so 615 - w plus w may not give 615; stepping x one representable
    // value down until the sum is at most 615, then up until it is at least 615, lands on the
    // edge, and the assert checks that such an x exists.
    float x = 615.0f - w;
    while (x + w > 615.0f) {
        x = std::nextafter(x, -std::numeric_limits<float>::infinity());
    }
    while (x + w < 615.0f) {
        x = std::nextafter(x, std::numeric_limits<float>::infinity());
    }
    ASSERT_EQ(x + w, 615.0f);

    const layout_result at_edge = word_at("Agreement", Gdiplus::PointF(x, 100.0f));
    ASSERT_EQ(at_edge.items.size(), 1u);
    EXPECT_EQ(at_edge.items[0].bounds.X, x);
    EXPECT_EQ(at_edge.items[0].bounds.Y, 100.0f);
    EXPECT_EQ(at_edge.items[0].bounds.Width, w);
    EXPECT_EQ(at_edge.cursor.X, x + w);
    EXPECT_EQ(at_edge.cursor.Y, 100.0f);

    // Half a pixel further the right edge passes 615, so the run goes to X 45 and Y 100 + 20.
    const layout_result past = word_at("Agreement", Gdiplus::PointF(x + 0.5f, 100.0f));
    ASSERT_EQ(past.items.size(), 1u);
    EXPECT_EQ(past.items[0].bounds.X, 45.0f);
    EXPECT_EQ(past.items[0].bounds.Y, 120.0f);
    EXPECT_EQ(past.items[0].bounds.Width, w);
    EXPECT_EQ(past.cursor.X, 45.0f + w);
    EXPECT_EQ(past.cursor.Y, 120.0f);
}

TEST_F(EulaLayout, BlankNeverBreaksButTheTokenAfterItDoes)
{
    auto space = leaf("Space", " ");
    auto word = leaf("Word", "a");
    // The blank takes the cursor from 613 to 618 without wrapping; the word measured from 618
    // passes 615 and wraps.
    const layout_result result =
        layout_children(context_, {space, word}, Gdiplus::PointF(613.0f, 100.0f), body(), &resources_->text_brush);
    ASSERT_EQ(result.items.size(), 1u) << "a blank is no run";
    EXPECT_EQ(result.items[0].bounds.X, 45.0f) << "from 618 even a narrow word starts a new line";
    EXPECT_EQ(result.items[0].bounds.Y, 120.0f);

    // Space reads neither font nor brush, so a null brush is enough.
    const layout_result blank_only = layout_node(context_, space, Gdiplus::PointF(613.0f, 100.0f), body(), nullptr);
    EXPECT_EQ(blank_only.cursor.X, 618.0f);
    EXPECT_EQ(blank_only.cursor.Y, 100.0f);
}

TEST_F(EulaLayout, TokenWiderThanTheBoxStandsAloneAndRunsPastTheEdge)
{
    // Runs are a, the 120 W's and b. The wide token wraps to Y 65 and leaves the cursor past 615,
    // so b after the blank wraps again to 85, and the paragraph ends at 85 + 40.
    const layout_result result = lay_out("a " + std::string(120, 'W') + " b\n");
    ASSERT_EQ(result.items.size(), 3u);
    const Gdiplus::RectF& wide = result.items[1].bounds;
    EXPECT_GT(wide.Width, 570.0f);
    EXPECT_EQ(wide.X, 45.0f);
    EXPECT_EQ(wide.Y, 65.0f);
    EXPECT_EQ(result.items[2].bounds.X, 45.0f) << "the next token starts a new line again";
    EXPECT_EQ(result.items[2].bounds.Y, 85.0f);
    EXPECT_EQ(result.cursor.Y, 125.0f);

    // Even at the left edge it moves down a line: its right edge is past 615.
    const layout_result alone = lay_out(std::string(120, 'W') + "\n");
    EXPECT_EQ(alone.items.at(0).bounds.Y, 65.0f);
}

TEST_F(EulaLayout, HeadingUsesItsFontWithTwentyPixelLineSteps)
{
    std::string heading = "#";
    for (int i = 0; i < 30; ++i) {
        heading += " Heading";
    }
    // Thirty heading words, then a paragraph in the body font.
    const layout_result result = lay_out(heading + "\nafter\n");
    ASSERT_EQ(result.items.size(), 31u);
    std::set<float> rows;
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(result.items[i].font, resources_->heading_font.get());
        EXPECT_EQ(result.items[i].brush, &resources_->text_brush);
        EXPECT_LE(result.items[i].bounds.X + result.items[i].bounds.Width, 615.0f);
        rows.insert(result.items[i].bounds.Y);
    }
    ASSERT_GE(rows.size(), 2u) << "the heading is longer than the box";
    EXPECT_GT(result.items[0].bounds.Height, 20.0f) << "the 18-pixel font is taller than the step";
    float expected = 45.0f;
    // rows is sorted, so each line must lie exactly 20 below the one before, though the font is
    // taller than that.
    for (const float row : rows) {
        EXPECT_EQ(row, expected);
        expected += 20.0f;
    }
    const text_item& after = result.items[30];
    EXPECT_EQ(after.font, body());
    EXPECT_EQ(after.bounds.X, 45.0f);
    // The next paragraph starts 40 below the heading's last line.
    EXPECT_EQ(after.bounds.Y, *rows.rbegin() + 40.0f);
}

TEST_F(EulaLayout, LinksAndAddressesUseTheLinkFontAndBrushAlsoInHeadings)
{
    // Eight runs: See, the link, now, write, the address, or, @ and here; a lone @ is still laid
    // out as an address.
    const layout_result result = lay_out("# See https://a.example/x now\nwrite me@a.example or @ here\n");
    ASSERT_EQ(result.items.size(), 8u);
    const text_item& see = result.items[0];
    const text_item& link = result.items[1];
    EXPECT_EQ(see.font, resources_->heading_font.get());
    EXPECT_TRUE(see.link.empty());
    EXPECT_EQ(link.text, L"https://a.example/x");
    EXPECT_EQ(link.link, L"https://a.example/x");
    EXPECT_EQ(link.font, resources_->link_font.get());
    EXPECT_EQ(link.brush, &resources_->link_brush);
    // After the link, now takes the heading font again.
    EXPECT_EQ(result.items[2].font, resources_->heading_font.get());

    const text_item& address = result.items[4];
    EXPECT_EQ(address.text, L"me@a.example");
    EXPECT_EQ(address.link, L"mailto:me@a.example");
    EXPECT_EQ(address.font, resources_->link_font.get());
    EXPECT_EQ(address.brush, &resources_->link_brush);
    EXPECT_EQ(result.items[6].link, L"mailto:@");
    EXPECT_EQ(result.items[5].font, body());
    EXPECT_TRUE(result.items[5].link.empty());
}

TEST_F(EulaLayout, ParagraphsStandFortyApartWhateverEmptyLinesLieBetween)
{
    // Leading, repeated and trailing empty lines all leave the same two runs at Y 45 and 85 and
    // the end at 125.
    for (const std::string_view text : {"a\nb\n", "a\n\n\n\nb\n", "\n\na\nb\n\n"}) {
        const layout_result result = lay_out(text);
        ASSERT_EQ(result.items.size(), 2u) << text;
        EXPECT_EQ(result.items[0].bounds.X, 45.0f);
        EXPECT_EQ(result.items[0].bounds.Y, 45.0f) << text;
        EXPECT_EQ(result.items[1].bounds.X, 45.0f);
        EXPECT_EQ(result.items[1].bounds.Y, 85.0f) << text;
        EXPECT_EQ(result.cursor.X, 45.0f);
        EXPECT_EQ(result.cursor.Y, 125.0f) << text;
    }
}

TEST_F(EulaLayout, BlanksMoveFivePixelsEachAndNeverReachTheNextLine)
{
    // Two blanks between a and b add 10 pixels; the blank at the end of the first line is undone
    // by the paragraph's return to the left edge.
    const layout_result result = lay_out("a  b \nc\n");
    ASSERT_EQ(result.items.size(), 3u);
    const Gdiplus::RectF& a = result.items[0].bounds;
    EXPECT_EQ(result.items[1].bounds.X, a.X + a.Width + 10.0f);
    EXPECT_EQ(result.items[1].bounds.Y, a.Y);
    EXPECT_EQ(result.items[2].bounds.X, 45.0f);
    EXPECT_EQ(result.items[2].bounds.Y, 85.0f);
}

TEST_F(EulaLayout, EmptyTextGivesNoRunsAndTheStartAsItsEnd)
{
    const layout_result result = lay_out("");
    EXPECT_TRUE(result.items.empty());
    // With no runs the cursor stays at the box's top left corner.
    EXPECT_EQ(result.cursor.X, 45.0f);
    EXPECT_EQ(result.cursor.Y, 45.0f);
}

TEST_F(EulaLayout, TokenThatCannotBeMeasuredGivesNoRunAndTheOrigin)
{
    // A null font makes MeasureString fail with InvalidParameter.
    const layout_result result = layout_text(context_, leaf("Word", "x"), Gdiplus::PointF(100.0f, 100.0f), nullptr,
                                             &resources_->text_brush, link_kind::none);
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.cursor.X, 0.0f);
    EXPECT_EQ(result.cursor.Y, 0.0f);
    EXPECT_EQ(context_.measuring_graphics->GetLastStatus(), Gdiplus::InvalidParameter);
}

TEST_F(EulaLayout, NodeOfAnotherGrammarRaises)
{
    // Table is not a node name layout_node knows, so it raises.
    EXPECT_THROW(layout_node(context_, leaf("Table", "x"), Gdiplus::PointF(45.0f, 45.0f), body(), nullptr),
                 std::runtime_error);
}

TEST_F(EulaLayout, BuiltInAgreementGivesOneRunPerToken)
{
    const layout_result result = lay_out(eula_document());
    // 1,690 runs are the 1,684 words, 5 links and 1 address counted in the document test.
    ASSERT_EQ(result.items.size(), 1690u) << "1,684 words, 5 links and 1 e-mail address";
    EXPECT_EQ(result.items.front().bounds.X, 45.0f);
    EXPECT_EQ(result.items.front().bounds.Y, 45.0f);
    int links = 0;
    for (const text_item& item : result.items) {
        links += item.link.empty() ? 0 : 1;
        // Every run without a link uses the text brush, and no linked run does.
        EXPECT_EQ(item.link.empty(), item.brush == &resources_->text_brush);
    }
    // Six linked runs: the 5 web links and the address, which also gets a mailto: target.
    EXPECT_EQ(links, 6);
    EXPECT_EQ(result.cursor.X, 45.0f);
    // The document ends with a paragraph, so the end cursor lies 40 below the last run.
    EXPECT_EQ(result.cursor.Y, result.items.back().bounds.Y + 40.0f);
    EXPECT_GT(result.cursor.Y, 380.0f * 4) << "far longer than the panel";
}

} // namespace
} // namespace quen::um::executables::updater
