// The case model's reading of a #source section: comments are what lies
// between the tokenizer's tokens, strings are its tokens, and a lone "\r"
// ends a comment for velk but not for the compiler.
#include "cli/model/source_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velk::cli;

namespace {

// "[start,end)" of every span, in order.
template <typename Span>
std::string Spans(const std::vector<Span> &spans)
{
    std::string out;
    for (const Span &s : spans)
        out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")";
    return out;
}

struct ViewCase {
    const char *name;
    std::string text;  // read whole, as a section at offset 0
    std::string comments;
    std::string line_comments;
    std::string hidden;
    size_t code_end;
};

void PrintTo(const ViewCase &c, std::ostream *os)
{
    *os << c.name;
}

class SourceViewOf : public ::testing::TestWithParam<ViewCase> {};

TEST_P(SourceViewOf, KnowsCommentsAndStringsAsTheTokenizerDoes)
{
    const ViewCase &c = GetParam();
    SourceView view = SourceView_Of(c.text, 0, c.text.size());
    ASSERT_TRUE(view.known);
    EXPECT_EQ(Spans(view.comments), c.comments);
    EXPECT_EQ(Spans(view.line_comments), c.line_comments);
    EXPECT_EQ(Spans(view.hidden), c.hidden);
    EXPECT_EQ(view.code_end, c.code_end);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, SourceViewOf,
    ::testing::Values(
        ViewCase{"hash_in_a_string_is_no_comment", "x = 'a # b'; # c\n", "[13,16)", "[13,16)", "",
                 12},
        ViewCase{"hash_line_inside_a_string", "x = 'a\n#b'\n", "", "", "", 10},
        ViewCase{"trailing_comment_is_no_code", "x = [1, 2  # more\n", "[11,17)", "[11,17)", "", 9},
        // An open string runs to the end of the text, a "#" in it included.
        ViewCase{"open_string", "x = 1; y = 'a # b\n", "", "", "", 18},
        ViewCase{"crlf_comment_ends_at_the_line_feed", "# a\r\nx;\r\n", "[0,4)", "[0,4)", "", 7},
        // The compiler's comment runs to the line feed; velk's to the "\r".
        ViewCase{"lone_cr_hides_the_next_lines", "# a\rx = 1;\ry;\n", "[0,13)", "[0,3)", "[4,13)",
                 0},
        ViewCase{"lone_cr_before_blank_lines_hides_nothing", "x; # a\r\r  \ny;\n", "[3,10)",
                 "[3,6)", "", 13}),
    [](const ::testing::TestParamInfo<ViewCase> &info) { return std::string(info.param.name); });

TEST(SourceViewOf, PlacesAreInTheWholeFile)
{
    std::string file = "#source\nx = 'a'; # c\n#bytecode\n";
    SourceView view = SourceView_Of(file, 8, 13);
    ASSERT_TRUE(view.known);
    EXPECT_EQ(Spans(view.comments), "[17,20)");
    ASSERT_EQ(view.tokens.size(), 4u);
    EXPECT_EQ(file.substr(view.tokens[2].start, view.tokens[2].end - view.tokens[2].start), "'a'");
    EXPECT_NE(SourceView_TokenAt(view.tokens, 13), nullptr);
    EXPECT_EQ(SourceView_TokenAt(view.tokens, 16), nullptr);
    EXPECT_NE(SourceView_CommentAt(view.comments, 19), nullptr);
    EXPECT_EQ(SourceView_CommentAt(view.comments, 20), nullptr);
}

}  // namespace
