// The library's located diagnostics and its C++ face: where a place lies
// (every kind of line end), the rendering of what velk's own renderer never
// sees (lone carriage returns, no place), a refused heap at every
// allocation, and the face's round trip and handles.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "velk/compiler/diagnostic_source.h"
#include "velk/compiler/tokenizer.h"
#include "velk/velk.hpp"

#include "failing_heap.h"

using namespace velk;

namespace {

struct LocateCase {
    const char *name;
    std::string text;
    // A byte index into text, allowed to lie past its end. The expected line and column are
    // counted from 1.
    size_t offset;
    int line;
    int column;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name when a test fails,
// not the raw bytes of the struct. The other case types below do the same.
void PrintTo(const LocateCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiagnosticLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(DiagnosticLocate, CountsLinesAtEveryKindOfLineEnd)
{
    const LocateCase &c = GetParam();
    // No valid line or column is -1, so a result that was never written can't pass for a right
    // one.
    int line = -1;
    int column = -1;
    Diagnostic_Locate(c.text, c.offset, &line, &column);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DiagnosticLocate,
    ::testing::Values(LocateCase{"start", "ab\ncd", 0, 1, 1},
                      LocateCase{"line_feed", "ab\ncd", 4, 2, 2},
                      LocateCase{"crlf_is_one_end", "ab\r\ncd", 4, 2, 1},
                      LocateCase{"at_the_cr_of_crlf", "ab\r\ncd", 2, 1, 3},
                      LocateCase{"at_the_lf_of_crlf", "ab\r\ncd", 3, 1, 4},
                      LocateCase{"lone_cr", "ab\rcd\ref", 6, 3, 1},
                      LocateCase{"cr_at_the_end", "ab\r", 3, 2, 1},
                      LocateCase{"blank_lines", "\n\r\n\r\nx", 5, 4, 1},
                      LocateCase{"tabs_and_utf8_count_bytes", "\t\xc3\xa9x", 3, 1, 4},
                      LocateCase{"past_the_end", "ab\ncd", 99, 2, 3}),
    [](const ::testing::TestParamInfo<LocateCase> &info) { return std::string(info.param.name); });

// A report's place: its span cut at the text's end, or, past the end,
// where the code ends (the last token of Velk source, else the last byte
// that is not white space).
struct PlaceCase {
    const char *name;
    std::string text;
    // Offset just after the last token, 0 if the text has none, or DIAGNOSTIC_NO_TOKENS for
    // bytecode text, where the end of the code is found from white space instead.
    size_t token_end;
    // -1 means the report has no place. The length may be negative too, which counts as 0.
    int pos_offset;
    int pos_length;
    // Signed, because a report without a place keeps its -1 here.
    long offset;
    size_t span;
};

void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiagnosticPlaceReport : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(DiagnosticPlaceReport, MovesAPlacePastTheEndToWhereTheCodeEnds)
{
    const PlaceCase &c = GetParam();
    DiagnosticPlace place = Diagnostic_PlaceReport(c.text, c.token_end, c.pos_offset, c.pos_length);
    EXPECT_EQ(place.offset, c.offset);
    EXPECT_EQ(place.span, c.span);
}

// An offset equal to the size already counts as past the end. "x = [1, 2  # more\n\n" has 19 bytes
// and its last token ends at 9, so offset 19 moves to 9. The bytecode text has 12 bytes, the last
// five of them white space, so offset 12 moves to 7. A span is only shortened: offset 4 with
// length 9 in the five bytes of "POP 1" keeps 1.
INSTANTIATE_TEST_SUITE_P(
    Places, DiagnosticPlaceReport,
    ::testing::Values(
        PlaceCase{"no_place", "x = 1", 3, -1, 4, -1, 0},
        PlaceCase{"inside", "x = 1\n", 3, 2, 1, 2, 1},
        PlaceCase{"span_cut_at_the_end", "POP 1", DIAGNOSTIC_NO_TOKENS, 4, 9, 4, 1},
        PlaceCase{"negative_length_is_a_point", "POP 1", DIAGNOSTIC_NO_TOKENS, 0, -3, 0, 0},
        // Past the end: the last token, not the comment after it.
        PlaceCase{"after_the_last_token", "x = [1, 2  # more\n\n", 9, 19, 0, 9, 0},
        PlaceCase{"at_the_end_no_tokens", "# only\n", 0, 7, 0, 0, 0},
        // Bytecode text: its last byte that is not white space.
        PlaceCase{"bytecode_trailing_space", "CALL 1,\n \t\r\n", DIAGNOSTIC_NO_TOKENS, 12, 0, 7, 0},
        PlaceCase{"bytecode_all_space", " \n ", DIAGNOSTIC_NO_TOKENS, 3, 0, 0, 0}),
    [](const ::testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

// The part of a comment that hides lines from the compiler where a lone
// "\r" ends a line.
struct HideCase {
    const char *name;
    std::string text;  // the whole text is the comment
    bool hides;
    // The hidden part runs from hidden_start up to but not including hidden_end; both are
    // meaningful only when hides is true.
    size_t hidden_start;
    size_t hidden_end;
};

void PrintTo(const HideCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiagnosticCommentHides : public ::testing::TestWithParam<HideCase> {};

TEST_P(DiagnosticCommentHides, FromAfterTheFirstReturnToTheLastCode)
{
    const HideCase &c = GetParam();
    size_t start = 99;
    size_t end = 99;
    EXPECT_EQ(Diagnostic_CommentHides(c.text, 0, c.text.size(), &start, &end), c.hides);
    // With nothing hidden, the test makes no demand on what start and end hold.
    if (!c.hides) return;
    EXPECT_EQ(start, c.hidden_start);
    EXPECT_EQ(end, c.hidden_end);
}

// The start is the byte right after the first "\r", even if that is a space: in "# a\r  b" it is
// 4, not the 6 of "b". The end drops trailing white space and returns, so "#\rx = 1\ry = 2\r \r"
// gives 2 to 13, the byte after the last "2".
INSTANTIATE_TEST_SUITE_P(
    Comments, DiagnosticCommentHides,
    ::testing::Values(HideCase{"no_return", "# a comment", false, 0, 0},
                      HideCase{"only_space_after", "# a\r \t\r", false, 0, 0},
                      HideCase{"one_line", "# a\rx = 1", true, 4, 9},
                      HideCase{"lines_and_trailing_space", "#\rx = 1\ry = 2\r \r", true, 2, 13},
                      HideCase{"space_before_the_code", "# a\r  b", true, 4, 7}),
    [](const ::testing::TestParamInfo<HideCase> &info) { return std::string(info.param.name); });

// The pieces of a text, one letter a piece: C a comment, S a string, T any
// other token; each with its span.
struct PiecesCase {
    const char *name;
    std::string text;
    std::string pieces;
    // True when the text ends inside a string that was never closed.
    bool open_string;
};

// Renders each piece as its letter and its start and end offsets, such as "T0-1 ". stop_after is
// the number of pieces to accept before the visit refuses one; -1 accepts them all.
std::string read_pieces(const std::string &text, bool *ok, bool *open_string, int stop_after)
{
    struct Into {
        std::string out;
        int left;
    } into = {"", stop_after};
    // The lambda captures nothing, so its state travels through the context pointer.
    auto visit = [](void *context, const velk_internal::TextPiece &piece) {
        Into *into = static_cast<Into *>(context);
        // The test comes before the decrement: 2 lets two pieces through and refuses the third,
        // while -1 only moves further from 0 and never refuses.
        if (into->left-- == 0) return false;
        char letter = piece.kind == velk_internal::COMMENT_PIECE ? 'C'
                      : piece.kind == velk_internal::TSTRING     ? 'S'
                                                                 : 'T';
        // to_string makes this a string concatenation; adding the bare number to letter would be
        // integer arithmetic.
        into->out += letter + std::to_string(piece.start) + "-" + std::to_string(piece.end) + " ";
        return true;
    };
    *ok = velk_internal::TextPieces_Read(text, visit, &into, open_string);
    return into.out;
}

class TextPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(TextPieces, TokensAndTheCommentsBetweenThem)
{
    const PiecesCase &c = GetParam();
    bool ok = false;
    // Starts as the opposite of the expected value, so the check below fails unless the reading
    // really sets it.
    bool open_string = !c.open_string;
    EXPECT_EQ(read_pieces(c.text, &ok, &open_string, -1), c.pieces);
    EXPECT_TRUE(ok);
    EXPECT_EQ(open_string, c.open_string);
}

// A "#" inside a string starts no comment, even after a line feed: in the last case the open
// string takes "# b" with it and ends at 14, the size of the text. A lone "\r" doesn't end a
// comment, so "# a\rx = 1" is one piece, 0 to 9.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextPieces,
    ::testing::Values(PiecesCase{"empty", "", "", false},
                      PiecesCase{"code_and_comments", "x = 1; # one\n# two",
                                 "T0-1 T2-3 T4-5 T5-6 C7-12 C13-18 ", false},
                      PiecesCase{"hash_inside_a_string", "x = '#a\n#b'", "T0-1 T2-3 S4-11 ", false},
                      PiecesCase{"comment_ends_only_at_a_line_feed", "# a\rx = 1\ny",
                                 "C0-9 T10-11 ", false},
                      PiecesCase{"open_string_runs_to_the_end", "# c\nx = 'a\n# b",
                                 "C0-3 T4-5 T6-7 S8-14 ", true}),
    [](const ::testing::TestParamInfo<PiecesCase> &info) { return std::string(info.param.name); });

TEST(TextPieces, AVisitThatRefusesStopsTheReading)
{
    bool ok = true;
    bool open_string = false;
    EXPECT_EQ(read_pieces("x = 1; # c", &ok, &open_string, 2), "T0-1 T2-3 ");
    EXPECT_FALSE(ok);
    // Here the refused third piece is the unclosed string itself; the reading must still report
    // the stop.
    EXPECT_EQ(read_pieces("x = 'a # c", &ok, &open_string, 2), "T0-1 T2-3 ");
    EXPECT_FALSE(ok);
}

TEST(DiagnosticRender, LoneCarriageReturnEndsTheLineShown)
{
    // The missing ")" is noticed at the second ";", byte 13. The second line starts at byte 7,
    // after the first "\r", which makes it column 7.
    Result<Program> result = CompileText("x = 1;\ry = (2;\rz = 3;", "cr.velk");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.diagnosis().render(),
              "cr.velk:2:7: Parsing Error :: Missing \")\", after sub-expression.\n"
              "2 | y = (2;\n"
              "  |       ^\n");
    EXPECT_EQ(result.diagnosis().line_text(), "y = (2;");
}

TEST(DiagnosticRender, WithoutAPlaceOnlyTheHeadline)
{
    Error error;
    Error_Init(&error);
    // The offset of -1 says there is no place: line stays 0 and no source line or caret is drawn.
    // The tab in the name and the line feed in the message come out escaped, so the headline stays
    // on one line.
    Diagnostic *d = Diagnostic_Make("a\tb", "text", -1, 0, "Error", "Bad\nthing.", false, &error);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->line, 0);
    size_t length = 0;
    char *text = Diagnostic_Render(d, "  ", false, &length, &error);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "  a\\tb: Error :: Bad\\nthing.\n");
    // The rendered text is a heap block of its own, freed apart from the diagnostic.
    Heap_Free(text);
    Diagnostic_Free(d);
    Error_Free(&error);
}

// Every allocation of making and rendering a diagnostic of Velk source (its
// reading by the tokenizer included) refused in turn: each call either
// succeeds or reports "No memory", and nothing is left held.
TEST(DiagnosticMemory, EveryRefusalIsReportedAndLeaksNothing)
{
    const std::string text = "if a==-1: b;\n";
    // Runs one make and render with the given allocation refused, and returns how many allocations
    // were tried.
    auto attempt = [&](long refused) {
        int live = FailingHeap_Live();
        Error error;
        Error_Init(&error);
        Diagnostic *d;
        char *out = nullptr;
        size_t length = 0;
        long calls;
        {
            // The heap is armed for the two calls under test only. The count is read before the
            // scope ends, and the checks and frees run with the heap working again.
            ArmedHeap heap(refused, Refusal::Once);
            d = Diagnostic_Make("t", text, 4, 2, "Parsing Error", "Got token \"==-\".", true,
                                &error);
            // If making failed, rendering is skipped, so error still holds the report from the
            // first call.
            if (d != nullptr) out = Diagnostic_Render(d, "", true, &length, &error);
            calls = FailingHeap_Calls();
        }
        if (out != nullptr) {
            // A refusal must not quietly cost the hint: either the whole text comes out or the
            // call fails.
            EXPECT_NE(std::string(out, length).find("hint:"), std::string::npos);
        } else {
            EXPECT_TRUE(error.internal) << "refusal " << refused;
            EXPECT_STREQ(error.message, "No memory") << "refusal " << refused;
        }
        // After a refusal out is null and d may be as well, so both frees are also exercised with
        // null.
        Heap_Free(out);
        Diagnostic_Free(d);
        Error_Free(&error);
        EXPECT_EQ(FailingHeap_Live(), live) << "refusal " << refused;
        return calls;
    };
    long total = attempt(1L << 40);  // refuses nothing: counts the allocations
    ASSERT_GT(total, 2);
    // Refusals count from 1. A refused attempt can stop early, so the bound is the count from the
    // full run and the returned counts are ignored.
    for (long n = 1; n <= total; n++) attempt(n);
}

// The loop gives the listing jumps both ways, whose targets must survive the round trip.
const char *const PROGRAM = "i = 0;\nwhile i < 3: i = i + 1;\n";

TEST(Face, ListingAssemblesBackIntoTheSameProgram)
{
    Result<Program> compiled = CompileText(PROGRAM);
    ASSERT_TRUE(compiled.ok()) << compiled.diagnosis().render();
    Result<std::string> listing = ListProgram(compiled.value());
    ASSERT_TRUE(listing.ok()) << listing.diagnosis().render();
    Result<Program> assembled = AssembleText(listing.value());
    ASSERT_TRUE(assembled.ok()) << assembled.diagnosis().render();
    EXPECT_EQ(assembled.value().size(), compiled.value().size());
    Comparison same = ComparePrograms(compiled.value(), assembled.value());
    EXPECT_TRUE(same.same);
    EXPECT_EQ(same.difference, "");

    // Differs from PROGRAM only in the first constant, so the comparison must stop at instruction
    // 0 and name the values in argument order, 0 then 1.
    Result<Program> other = CompileText("i = 1;\nwhile i < 3: i = i + 1;\n");
    ASSERT_TRUE(other.ok());
    Comparison differ = ComparePrograms(compiled.value(), other.value());
    EXPECT_FALSE(differ.same);
    EXPECT_EQ(differ.difference,
              "PUSHINT Instructions (at index 0) have different integer operands (at index 0) "
              "(0 != 1)");
}

TEST(Face, DiagnosesEachStageWithVelkTestsHeading)
{
    EXPECT_EQ(CompileText("x = (1;").diagnosis().heading(), "Parsing Error");
    // This text parses; only code generation rejects a break outside a loop.
    EXPECT_EQ(CompileText("break;").diagnosis().heading(), "Compilation Error");
    EXPECT_EQ(CompileText("x = !y;").diagnosis().heading(), "Internal Error");
    EXPECT_EQ(AssembleText("pushint 1;").diagnosis().heading(), "Assemblation Error");
    // A default Program holds no executable. Listing it must fail with a diagnosis, which has no
    // place and so renders as a headline alone.
    Result<std::string> nothing = ListProgram(Program());
    EXPECT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.diagnosis().render(), "listing: Error :: No program to list.\n");
}

TEST(Face, HandlesOwnTheirReferenceAndMoveIt)
{
    // Taken before any handle exists. The inner scope destroys them all before the count is
    // compared, so a reference lost or released twice along the chain of moves would show.
    int live = FailingHeap_Live();
    {
        Result<Program> compiled = CompileText(PROGRAM);
        ASSERT_TRUE(compiled.ok());
        Program first = std::move(compiled.value());
        // The Result is still there, but the Program inside it is now empty.
        EXPECT_FALSE(compiled.value());
        Program second;
        second = std::move(first);
        // The state a move leaves behind is what is tested here.
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move)
        ASSERT_TRUE(second);
        // release hands the reference to the raw pointer and empties the handle; the next Program
        // takes that same reference over, so nothing is freed by hand.
        Executable *exe = second.release();
        EXPECT_FALSE(second);
        Program again(exe);
        EXPECT_EQ(again.get(), exe);
        Error error;
        Error_Init(&error);
        Diagnosis made(Diagnostic_Make("f", "x", 0, 1, "Error", "m.", false, &error));
        Diagnosis moved = std::move(made);
        EXPECT_EQ(made.get(), nullptr);  // NOLINT(bugprone-use-after-move)
        // Diagnostic_Make returns null when the heap is refused, so an empty Diagnosis must still
        // give a usable message.
        EXPECT_EQ(made.message(), "No memory.") << "an empty handle";
        EXPECT_EQ(moved.render(), "f:1:1: Error :: m.\n1 | x\n  | ^\n");
        Error_Free(&error);
    }
    EXPECT_EQ(FailingHeap_Live(), live) << "every handle gave its block back";
}

}  // namespace
