// The statement reader: each statement's parts with their places, its line
// and indentation, as the assembler reads the text.
#include "velk/assembler/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace velk;

namespace {

// A statement as one line of text: each part with its offset (and length
// where it has one), then "line L", and "indent N" unless it is -1.
//   L@0+1 :@1 CALL@3+4 i@8+1,9 s@11+3 ;@14 end@15 line 0 indent 0
std::string Render(const AsmStatement &s)
{
    static const char kinds[] = {'i', 'f', 's', 'n'};
    auto at = [](int offset, int length) {
        return "@" + std::to_string(offset) + "+" + std::to_string(length);
    };
    std::string out;
    if (s.label_length > 0)
        out += "label" + at(s.label_offset, s.label_length) + " :@" + std::to_string(s.colon) + " ";
    out += "op" + at(s.opcode_offset, s.opcode_length);
    if (s.opcode < 0) out += "?";
    for (int i = 0; i < s.operand_count; i++) {
        const AsmOperandText &o = s.operands[i];
        out += std::string(" ") + kinds[o.kind] + at(o.offset, o.length);
        if (o.comma >= 0) out += "," + std::to_string(o.comma);
    }
    if (s.semicolon >= 0) out += " ;@" + std::to_string(s.semicolon);
    out += " body@" + std::to_string(s.body_end) + " end@" + std::to_string(s.end);
    out += " line " + std::to_string(s.line);
    if (s.indent >= 0) out += " indent " + std::to_string(s.indent);
    return out;
}

// What one reading gave: each statement rendered, and the report if any.
struct Read {
    bool whole = false;
    std::vector<std::string> statements;
    std::string message;
    int offset = -1;
    int length = 0;
    // Statements after which the reading is stopped (-1: never).
    int stop_after = -1;
};

bool Keep(void *context, const AsmStatement *statement)
{
    Read *read = static_cast<Read *>(context);
    read->statements.push_back(Render(*statement));
    return static_cast<int>(read->statements.size()) != read->stop_after;
}

Read ReadText(std::string_view text, int stop_after = -1)
{
    Read read;
    read.stop_after = stop_after;
    Error error;
    Error_Init(&error);
    read.whole = Assembler_ReadStatements(text, Keep, &read, &error);
    EXPECT_EQ(error.occurred, !read.whole && stop_after < 0) << "a report exactly on a fault";
    if (error.occurred) {
        read.message.assign(error.message, static_cast<size_t>(error.length));
        read.offset = error.pos_offset;
        read.length = error.pos_length;
    }
    Error_Free(&error);
    return read;
}

struct ReaderCase {
    const char *text;
    std::vector<std::string> statements;
};

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text);
}

class ReaderStatements : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderStatements, GivesEachPartItsPlace)
{
    const ReaderCase &c = GetParam();
    Read read = ReadText(c.text);
    EXPECT_TRUE(read.whole) << read.message;
    EXPECT_EQ(read.statements, c.statements);
}

const ReaderCase reader_cases[] = {
    {"", {}},
    {" \n\t ", {}},
    {"RETURN 0", {"op@0+6 i@7+1 body@8 end@8 line 0 indent 0"}},
    // Every separator, spaced out and packed.
    {"  L : CALL 1 , \"a;b\" ;",
     {"label@2+1 :@4 op@6+4 i@11+1,13 s@15+5 ;@21 body@20 end@22 line 0 indent 2"}},
    {"L:CALL 1,\"x\";NOPE",
     {"label@0+1 :@1 op@2+4 i@7+1,8 s@9+3 ;@12 body@12 end@13 line 0 indent 0",
      "op@13+4 body@17 end@17 line 0"}},
    // Kinds as written: a float, a name, an integer too big, an unknown
    // opcode; the reader checks nothing past the grammar.
    {"PUSHFLT 1.5;\nJUMP top;\nPUSHINT 99999999999999999999;\nFOO L, L",
     {"op@0+7 f@8+3 ;@11 body@11 end@12 line 0 indent 0",
      "op@13+4 n@18+3 ;@21 body@21 end@22 line 1 indent 0",
      "op@23+7 i@31+20 ;@51 body@51 end@52 line 2 indent 0",
      "op@53+3? n@57+1,58 n@60+1 body@61 end@61 line 3 indent 0"}},
    // Lines end at "\n", "\r\n" or a lone "\r"; a label may stand on the
    // line before its opcode, whose line the statement takes.
    {"NOPE;\r\n\tNOPE;\rNOPE;\n  L:\n    NOPE",
     {"op@0+4 ;@4 body@4 end@5 line 0 indent 0", "op@8+4 ;@12 body@12 end@13 line 1 indent 1",
      "op@14+4 ;@18 body@18 end@19 line 2 indent 0",
      "label@22+1 :@23 op@29+4 body@33 end@33 line 4 indent 2"}},
    // A string runs over line breaks and separators.
    {"PUSHSTR \"a\nb;c\"; NOPE",
     {"op@0+7 s@8+7 ;@15 body@15 end@16 line 0 indent 0", "op@17+4 body@21 end@21 line 1"}},
    // Vertical tab and form feed are blanks of an indent.
    {"\v\f NOPE", {"op@3+4 body@7 end@7 line 0 indent 3"}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ReaderStatements, testing::ValuesIn(reader_cases));

TEST(Reader, StopsWhenAskedWithoutAReport)
{
    Read read = ReadText("NOPE; NOPE; NOPE", 2);
    EXPECT_FALSE(read.whole);
    EXPECT_EQ(read.statements.size(), 2u);
    EXPECT_EQ(read.message, "");
}

TEST(Reader, HandsOnTheStatementsBeforeAFault)
{
    Read read = ReadText("NOPE;\nPUSHSTR \"open");
    EXPECT_FALSE(read.whole);
    EXPECT_EQ(read.statements, std::vector<std::string>{"op@0+4 ;@4 body@4 end@5 line 0 indent 0"});
    EXPECT_EQ(read.message, "End of source inside a string literal");
    EXPECT_EQ(read.offset, 14);
    EXPECT_EQ(read.length, 5);
}

}  // namespace
