#include "velk/assembler/assemble.h"
#include "velk/assembler/reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/common/exebuilder.h"
#include "velk/common/float_text.h"
#include "listing.h"
#include "velk/utils/bpalloc.h"

using namespace velk;

namespace {

// A Source whose body is a heap block of exactly the text's size, with no
// terminating zero after it: under AddressSanitizer any read past the text
// stops the test. The record is the test's own; the assembler and an
// executable only take and drop references on it, so refs is back at 1 at the end.
class TightSource {
   public:
    explicit TightSource(std::string_view text) : body_(new char[text.size()])
    {
        memcpy(body_.get(), text.data(), text.size());
        source_ = Source{"<output>", body_.get(), static_cast<int>(text.size()), 1};
    }
    ~TightSource() { EXPECT_EQ(source_.refs, 1); }
    Source *get() { return &source_; }

   private:
    std::unique_ptr<char[]> body_;
    Source source_;
};

// What one assembly gave: the listing on success, the report otherwise.
struct Outcome {
    bool ok = false;
    std::string listing;
    std::string message;
    bool internal = false;
    int offset = -1;  // the report's place
    int length = 0;
};

Outcome AssembleSource(Source *source)
{
    Error error;
    Error_Init(&error);
    Outcome out;
    Executable *exe = assemble(source, &error);
    out.ok = exe != nullptr;
    EXPECT_EQ(error.occurred, !out.ok) << "a report exactly when assembly fails";
    if (exe != nullptr) {
        EXPECT_EQ(Executable_GetSource(exe), source);
        out.listing = ListingOf(exe);
        Executable_Free(exe);
    } else if (error.occurred) {
        out.message.assign(error.message, error.length);
        out.internal = error.internal;
        out.offset = error.pos_offset;
        out.length = error.pos_length;
    }
    Error_Free(&error);
    return out;
}

// Assembles text from a tight buffer (nothing may be read past it).
Outcome AssembleTight(std::string_view text)
{
    TightSource source(text);
    return AssembleSource(source.get());
}

// Assembles text from a Source made the ordinary way.
Outcome AssembleText(std::string_view text)
{
    Error error;
    Error_Init(&error);
    Source *source =
        Source_FromString("<output>", text.data(), static_cast<int>(text.size()), &error);
    EXPECT_NE(source, nullptr);
    Error_Free(&error);
    Outcome out = AssembleSource(source);
    EXPECT_EQ(source->refs, 1) << "the executable's reference is gone with it";
    Source_Free(source);
    return out;
}

// Assembles text and keeps the executable for inspection.
class Assembled {
   public:
    explicit Assembled(std::string_view text)
    {
        Error error;
        Error_Init(&error);
        source_ = Source_FromString("<output>", text.data(), static_cast<int>(text.size()), &error);
        exe_ = assemble(source_, &error);
        if (error.occurred) message_.assign(error.message, error.length);
        Error_Free(&error);
    }
    ~Assembled()
    {
        if (exe_ != nullptr) Executable_Free(exe_);
        Source_Free(source_);
    }
    Executable *exe() { return exe_; }
    Source *source() { return source_; }
    const std::string &message() const { return message_; }

    // The 64 bits stored in operand slot `slot` of instruction `index`.
    uint64_t Slot(int index, int slot) const { return exe_->body[index].operands[slot]; }

   private:
    Source *source_ = nullptr;
    Executable *exe_ = nullptr;
    std::string message_;
};

uint64_t BitsOf(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// ---------------------------------------------------------------------------
// Texts that assemble
// ---------------------------------------------------------------------------

struct ListingCase {
    const char *text;
    const char *listing;
};

void PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text);
}

class AssembleListing : public testing::TestWithParam<ListingCase> {};

TEST_P(AssembleListing, GivesTheExpectedProgram)
{
    const ListingCase &c = GetParam();
    for (const Outcome &out : {AssembleText(c.text), AssembleTight(c.text)}) {
        ASSERT_TRUE(out.ok) << out.message;
        EXPECT_EQ(out.listing, c.listing);
    }
}

const ListingCase listing_cases[] = {
    {"", ""},
    {" \t\n\v\f\r ", ""},
    {"NOPE", "NOPE"},
    {"NOPE;", "NOPE"},
    {"NOPE ; \n", "NOPE"},
    {"PUSHINT 1; ASS \"x\"; POP 1; RETURN 0", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"},
    {"PUSHINT 1;\nASS \"x\";\nPOP 1;\nRETURN 0;\n", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"},
    // No white space needed where the bytes already separate the tokens.
    {"PUSHSTR\"x\";CALL 1,2;POP 1", "PUSHSTR \"x\"; CALL 1, 2; POP 1"},
    {"  L  :  CALL   1  ,  2  ;  ", "CALL 1, 2"},
    // Labels before and after their definition.
    {"JUMP skip; PUSHINT 1; skip: PUSHINT 2; RETURN 0", "JUMP 2; PUSHINT 1; PUSHINT 2; RETURN 0"},
    {"L: JUMP L", "JUMP 0"},
    {"NOPE; L: JUMP L", "NOPE; JUMP 1"},
    {"top: NOPE; JUMPIFNOTANDPOP end; JUMP top; end: RETURN 0",
     "NOPE; JUMPIFNOTANDPOP 3; JUMP 0; RETURN 0"},
    {"JUMP L; JUMP L; JUMP L; L: RETURN 0", "JUMP 3; JUMP 3; JUMP 3; RETURN 0"},
    {"f: PUSHFUN f, 2; CALL f, f", "PUSHFUN 0, 2; CALL 0, 0"},
    // A label and an int: a function's body and its argument count, or two ints.
    {"PUSHFUN f, 3; NOPE; f: RETURN 0", "PUSHFUN 2, 3; NOPE; RETURN 0"},
    {"CALL L, 1; L: NOPE", "CALL 1, 1; NOPE"},
    // Names are compared whole and case-sensitively; a label may be named like an opcode.
    {"Loop: NOPE; loop: NOPE; loop2: NOPE; JUMP loop; JUMP Loop; JUMP loop2",
     "NOPE; NOPE; NOPE; JUMP 1; JUMP 0; JUMP 2"},
    {"JUMP: JUMP JUMP", "JUMP 0"},
    {"_x_1: NOPE; JUMP _x_1", "NOPE; JUMP 0"},
    // Strings are the bytes between the quotes, with no escapes.
    {"PUSHSTR \"a;b,c\\d\"", "PUSHSTR \"a;b,c\\d\""},
    {"PUSHSTR \"line\nnext\"; POP 1", "PUSHSTR \"line\nnext\"; POP 1"},
    {"PUSHSTR \"\"", "PUSHSTR \"\""},
    {"PUSHSTR \"\xc3\xa9t\xc3\xa9\"", "PUSHSTR \"\xc3\xa9t\xc3\xa9\""},
    // Integers.
    {"PUSHINT 007", "PUSHINT 7"},
    {"PUSHINT 0", "PUSHINT 0"},
    // Around the longest run that cannot overflow (18 digits) and the largest value.
    {"PUSHINT 999999999999999999", "PUSHINT 999999999999999999"},
    {"PUSHINT 1000000000000000000", "PUSHINT 1000000000000000000"},
    {"PUSHINT 000000000000000000000000000042", "PUSHINT 42"},
    {"PUSHINT 9223372036854775807", "PUSHINT 9223372036854775807"},
    {"PUSHINT 09223372036854775807;", "PUSHINT 9223372036854775807"},
    // Floats are built digit by digit, not rounded from the decimal text.
    {"PUSHFLT 0.3", "PUSHFLT 0.30000000000000004"},
    {"PUSHFLT 0.7", "PUSHFLT 0.70000000000000007"},
    {"PUSHFLT 0.009", "PUSHFLT 0.0090000000000000011"},  // each place value is 1 / 10 / 10 ...
    {"PUSHFLT 1.5;", "PUSHFLT 1.5"},
    {"PUSHFLT 007.250", "PUSHFLT 7.25"},
    {"PUSHFLT 0.0", "PUSHFLT 0"},
};

INSTANTIATE_TEST_SUITE_P(Texts, AssembleListing, testing::ValuesIn(listing_cases));

// The opcode offset of each statement the statement reader reads in text
// (from a tight buffer), and its report when it stops at a fault.
struct ReaderOutcome {
    bool whole = false;
    std::vector<int> opcodes;
    std::string message;
    int offset = -1;
    int length = 0;
};

bool KeepOpcode(void *context, const AsmStatement *statement)
{
    static_cast<ReaderOutcome *>(context)->opcodes.push_back(statement->opcode_offset);
    return true;
}

ReaderOutcome ReadStatements(std::string_view text)
{
    std::unique_ptr<char[]> tight(new char[text.size()]);
    memcpy(tight.get(), text.data(), text.size());
    ReaderOutcome out;
    Error error;
    Error_Init(&error);
    out.whole = Assembler_ReadStatements({tight.get(), text.size()}, KeepOpcode, &out, &error);
    if (error.occurred) {
        out.message.assign(error.message, static_cast<size_t>(error.length));
        out.offset = error.pos_offset;
        out.length = error.pos_length;
    }
    Error_Free(&error);
    return out;
}

// The reader reads with the assembler's grammar: one statement for each
// instruction, at the instruction's place.
TEST_P(AssembleListing, ReaderFindsTheStatementOfEachInstruction)
{
    const ListingCase &c = GetParam();
    Assembled assembled(c.text);
    ASSERT_NE(assembled.exe(), nullptr);
    ReaderOutcome read = ReadStatements(c.text);
    EXPECT_TRUE(read.whole) << read.message;
    std::vector<int> places;
    for (int i = 0; i < assembled.exe()->bodyl; i++)
        places.push_back(assembled.exe()->body[i].offset);
    EXPECT_EQ(read.opcodes, places);
}

// ---------------------------------------------------------------------------
// Texts that fail
// ---------------------------------------------------------------------------

// Every failure names its place: the token or statement being read, or the
// end of the text (length 0) when the text ran out.
struct FailureCase {
    const char *text;
    const char *message;
    bool internal;
    int offset;
    int length;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << testing::PrintToString(c.text);
}

class AssembleFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AssembleFailure, ReportsTheExpectedMessage)
{
    const FailureCase &c = GetParam();
    for (const Outcome &out : {AssembleText(c.text), AssembleTight(c.text)}) {
        ASSERT_FALSE(out.ok) << out.listing;
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.internal, c.internal);
        EXPECT_EQ(out.offset, c.offset);
        EXPECT_EQ(out.length, c.length);
    }
}

const FailureCase failure_cases[] = {
    {";", "Missing opcode", false, 0, 1},
    {"NOPE;;NOPE", "Missing opcode", false, 5, 1},
    {"NOPE; ;", "Missing opcode", false, 6, 1},
    {"5", "Missing opcode", false, 0, 1},
    {"\"PUSHINT\"", "Missing opcode", false, 0, 1},
    {"\xc3\xa9: NOPE", "Missing opcode", false, 0, 1},
    {"NOPE;\xa0NOPE", "Missing opcode", false, 5, 1},  // no-break space is not white space
    {"L:", "Missing opcode after label", false, 2, 0},
    {"L: \n", "Missing opcode after label", false, 4, 0},
    {"L: 5", "Missing opcode after label", false, 3, 1},
    {"L: ;", "Missing opcode after label", false, 3, 1},
    {"L::", "Missing opcode after label", false, 2, 1},
    {"FOO", "Opcode FOO doesn't exist", false, 0, 3},
    {"pushint 1", "Opcode pushint doesn't exist", false, 0, 7},
    {"Pushint 1", "Opcode Pushint doesn't exist", false, 0, 7},
    {"JUMPIF 1", "Opcode JUMPIF doesn't exist", false, 0, 6},
    {"PUSHINT1", "Opcode PUSHINT1 doesn't exist", false, 0, 8},
    {"A: B: NOPE", "Opcode B doesn't exist", false, 3, 1},
    // Names end at the first byte that is no letter, digit or "_": the bytes
    // around the capitals and bytes whose low seven bits are a capital.
    {"NOPE\xc1", "Unexpected character '\xc1'", false, 4, 1},
    {"NOPE@", "Unexpected character '@'", false, 4, 1},
    {"NOPE[", "Unexpected character '['", false, 4, 1},
    {"ABCDEFGHIJ@", "Opcode ABCDEFGHIJ doesn't exist", false, 0, 10},
    {"ABCDEFGH\xc1", "Opcode ABCDEFGH doesn't exist", false, 0, 8},
    {"ABCDEFGZ[A", "Opcode ABCDEFGZ doesn't exist", false, 0, 8},
    {"ABCDEFG`HI", "Opcode ABCDEFG doesn't exist", false, 0, 7},
    {"PUSHINTa 1", "Opcode PUSHINTa doesn't exist", false, 0, 8},
    {"PUSHINT_9 1", "Opcode PUSHINT_9 doesn't exist", false, 0, 9},
    {"ABCDEFGHIJKLMNOPQz", "Opcode ABCDEFGHIJKLMNOPQz doesn't exist", false, 0, 18},
    {"PUSHINT -1", "Unexpected character '-'", false, 8, 1},
    {"CALL 1, +2", "Unexpected character '+'", false, 8, 1},
    {"PUSHINT .5", "Unexpected character '.'", false, 8, 1},
    {"PUSHSTR \xc3\xa9", "Unexpected character '\xc3'", false, 8, 1},
    {"NOPE 1, 2, 3, 4, 5, 6, 7, 8, 9", "Too many operands", false, 29, 1},
    {"NOPE 1, 2, 3, 4, 5, 6, 7, 8, 9, 10", "Too many operands", false, 29, 1},
    // The ninth operand is read before it is counted.
    {"NOPE 1, 2, 3, 4, 5, 6, 7, 8, -9", "Unexpected character '-'", false, 29, 1},
    {"NOPE 1, 2, 3, 4, 5, 6, 7, 8", "Instruction NOPE expects 0 operands, but 8 were provided",
     true, 0, 4},
    {"PUSHINT 1\nPOP 1", "Unexpected character 'P' (',' or ';' were expected)", false, 10, 1},
    {"PUSHINT 1.", "Unexpected character '.' (',' or ';' were expected)", false, 9, 1},
    {"PUSHINT 1.;", "Unexpected character '.' (',' or ';' were expected)", false, 9, 1},
    {"PUSHINT 1.x", "Unexpected character '.' (',' or ';' were expected)", false, 9, 1},
    {"PUSHFLT 1.5.2", "Unexpected character '.' (',' or ';' were expected)", false, 11, 1},
    {"PUSHINT 12ab", "Unexpected character 'a' (',' or ';' were expected)", false, 10, 1},
    {"PUSHSTR \"a\" \"b\"", "Unexpected character '\"' (',' or ';' were expected)", false, 12, 1},
    {"L: NOPE: NOPE", "Unexpected character ':'", false, 7, 1},
    {"NOPE 1: NOPE", "Unexpected character ':' (',' or ';' were expected)", false, 6, 1},
    {"PUSHSTR \"abc", "End of source inside a string literal", false, 8, 4},
    {"PUSHSTR \"", "End of source inside a string literal", false, 8, 1},
    {"CALL \"a\", \"b;", "End of source inside a string literal", false, 10, 3},
    {"PUSHINT 9223372036854775808", "Integer literal is too big to be represented in 64 bits",
     false, 8, 19},
    {"PUSHINT 00009223372036854775810", "Integer literal is too big to be represented in 64 bits",
     false, 8, 23},
    {"PUSHINT 99999999999999999999", "Integer literal is too big to be represented in 64 bits",
     false, 8, 20},
    {"JUMP A", "1 unresolved labels", false, 6, 0},
    {"JUMP A; JUMP B; JUMP A", "2 unresolved labels", false, 22, 0},
    {"JUMP A; A: NOPE; JUMP B; PUSHFLT B", "1 unresolved labels", false, 34, 0},
    // The first error wins over labels still unresolved.
    {"JUMP A; FOO", "Opcode FOO doesn't exist", false, 8, 3},
    {"PUSHINT 1.5",
     "Instruction PUSHINT expects an int as operand 0, but a float was provided instead", true, 0,
     7},
    {"PUSHFLT 1",
     "Instruction PUSHFLT expects a float as operand 0, but an int was provided instead", true, 0,
     7},
    {"PUSHINT \"1\"",
     "Instruction PUSHINT expects an int as operand 0, but a string was provided instead", true, 0,
     7},
    {"CALL 1, 2, 3", "Instruction CALL expects 2 operands, but 3 were provided", true, 0, 4},
    {"L: POP L, 1", "Instruction POP expects 1 operands, but 2 were provided", true, 3, 3},
    {"PUSHFUN L, 1, 2; L: NOPE", "Instruction PUSHFUN expects 2 operands, but 3 were provided",
     true, 0, 7},
    {"ADD 1", "Instruction ADD expects 0 operands, but 1 were provided", true, 0, 3},
    {"POP;", "Instruction POP expects 1 operands, but 0 were provided", true, 0, 3},
    {"PUSHSTR L; L: NOPE", "Promise values can't be provided as string operands", true, 0, 7},
    {"L: PUSHSTR L", "Promise values can't be provided as string operands", true, 3, 7},
    {"PUSHSTR L", "Promise values can't be provided as string operands", true, 0, 7},
    {"L: NOPE; L: NOPE", "Label L is defined twice", false, 9, 1},
    {"loop: NOPE; JUMP loop; loop : RETURN 0", "Label loop is defined twice", false, 23, 4},
    {"CALL 1,", "End of source where an operand was expected", false, 7, 0},
    {"CALL 1, \n\t", "End of source where an operand was expected", false, 10, 0},
    {"PUSHINT 1 ,", "End of source where an operand was expected", false, 11, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, AssembleFailure, testing::ValuesIn(failure_cases));

// The faults of the grammar, which the statement reader reports as the
// assembler does; every other failure is the assembler's own check of what
// the statements mean, which the reader reads on past (to the end, or to a
// fault of the grammar further on).
bool IsGrammarFault(const std::string &message)
{
    for (const char *grammar :
         {"Missing opcode", "Unexpected character", "Too many operands", "End of source"})
        if (message.rfind(grammar, 0) == 0) return true;
    return false;
}

TEST_P(AssembleFailure, ReaderAgreesOnTheGrammar)
{
    const FailureCase &c = GetParam();
    ReaderOutcome read = ReadStatements(c.text);
    if (!IsGrammarFault(c.message)) {
        EXPECT_TRUE(read.whole || read.offset > c.offset) << read.message;
        return;
    }
    EXPECT_FALSE(read.whole);
    EXPECT_EQ(read.message, c.message);
    EXPECT_EQ(read.offset, c.offset);
    EXPECT_EQ(read.length, c.length);
}

// Names longer than the text the opcode lookup can hold, and messages longer
// than an Error keeps inline, are quoted whole.
TEST(AssembleFailure, QuotesLongNamesWhole)
{
    for (size_t n : {15u, 127u, 128u, 300u, 5000u}) {
        std::string name(n, 'J');
        Outcome out = AssembleTight(name + " 1");
        EXPECT_EQ(out.message, "Opcode " + name + " doesn't exist") << n;
        EXPECT_FALSE(out.internal);
        EXPECT_EQ(out.length, static_cast<int>(n));
    }
    std::string label(400, 'x');
    Outcome out = AssembleTight(label + ": NOPE; " + label + ": NOPE");
    EXPECT_EQ(out.message, "Label " + label + " is defined twice");
    EXPECT_EQ(out.offset, static_cast<int>(label.size()) + 8);
    EXPECT_EQ(out.length, static_cast<int>(label.size()));
}

// A string's closing quote is found wherever it lies: in the first or the
// second eight bytes, past them, or as the text's last byte, among bytes
// next to '"' in value ('!', '#') and 0xA3, which a word search that forgot
// the high bits would take for a quote.
TEST(AssembleListing, StringsOfEveryLengthAroundTheWordSearch)
{
    const std::string filler = std::string("a!#") + '\xA3' + "b";
    for (size_t n = 0; n <= 40; n++) {
        std::string text;
        for (size_t k = 0; k < n; k++) text += filler[k % filler.size()];
        std::string statement = "PUSHSTR \"" + text + "\"";
        for (const std::string &program : {statement, statement + "; POP 1"}) {
            for (const Outcome &out : {AssembleText(program), AssembleTight(program)}) {
                ASSERT_TRUE(out.ok) << n << ": " << out.message;
                EXPECT_EQ(out.listing, program) << n;
            }
        }
    }
}

// An integer's digits end where they end and give their value, for runs of
// every length up to the longest that fits, ending the text or not.
TEST(AssembleListing, IntegersOfEveryLength)
{
    const std::string digits = "9223372036854775807";
    for (size_t n = 1; n <= digits.size(); n++) {
        std::string number = digits.substr(0, n);
        std::string statement = "PUSHINT " + number;
        for (const std::string &program : {statement, statement + ";POP 1", statement + "@"}) {
            Outcome out = AssembleTight(program);
            if (program.back() == '@') {
                EXPECT_EQ(out.message, "Unexpected character '@' (',' or ';' were expected)");
                EXPECT_EQ(out.offset, static_cast<int>(8 + n));
                continue;
            }
            ASSERT_TRUE(out.ok) << n << ": " << out.message;
            EXPECT_EQ(out.listing,
                      program.size() == statement.size() ? statement : statement + "; POP 1");
        }
    }
}

// ---------------------------------------------------------------------------
// Operand values and spans
// ---------------------------------------------------------------------------

struct FloatCase {
    const char *text;
    uint64_t bits;
};

void PrintTo(const FloatCase &c, std::ostream *os)
{
    *os << c.text;
}

class AssembleFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(AssembleFloat, StoresTheDigitArithmeticBits)
{
    Assembled a(std::string("PUSHFLT ") + GetParam().text);
    ASSERT_NE(a.exe(), nullptr) << a.message();
    EXPECT_EQ(a.Slot(0, 0), GetParam().bits) << std::hex << a.Slot(0, 0);
}

const FloatCase float_cases[] = {
    {"0.3", 0x3fd3333333333334},      // 0.30000000000000004, not the nearest double to 0.3
    {"0.7", 0x3fe6666666666667},      // 0.7000000000000001
    {"0.15", 0x3fc3333333333334},     // 0.15000000000000002
    {"3.14159", 0x400921f9f01b866f},  // 3.1415900000000003
    {"1.5", 0x3ff8000000000000},     {"007.250", 0x401d000000000000}, {"0.0", 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, AssembleFloat, testing::ValuesIn(float_cases));

// Every opcode is found by its exact name, and every name one edit away from
// it that is no opcode (one byte more, one less, one changed, the case of one
// letter) is refused, as the library's own lookup refuses it.
TEST(AssembleOpcodes, EveryNameAndNoNearMiss)
{
    for (int row = 0; row < OPCODE_COUNT; row++) {
        std::string name = instr_table[row].name;
        std::string operands;
        for (int i = 0; i < instr_table[row].opcount; i++) {
            operands += i == 0 ? " " : ", ";
            int type = instr_table[row].optypes[i];
            operands += type == OPTP_INT ? "1" : type == OPTP_FLOAT ? "1.5" : "\"s\"";
        }
        Assembled a(name + operands);
        ASSERT_NE(a.exe(), nullptr) << name << ": " << a.message();
        EXPECT_EQ(a.exe()->body[0].opcode, row) << name;

        std::vector<std::string> misses = {name + "A",     name + "_",
                                           name + "2",     "X" + name,
                                           name.substr(1), name.substr(0, name.size() - 1)};
        for (size_t k = 0; k < name.size(); k++) {
            std::string changed = name;
            changed[k] = static_cast<char>(changed[k] == 'Z' ? 'A' : changed[k] + 1);
            misses.push_back(changed);
            changed = name;
            changed[k] = static_cast<char>(tolower(changed[k]));
            misses.push_back(changed);
        }
        for (const std::string &miss : misses) {
            int library_opcode = -1;
            if (Executable_GetOpcodeBinaryFromName(miss.data(), miss.size(), &library_opcode))
                continue;  // an edit that makes another name (INSERT and INSERT2)
            Outcome out = AssembleTight(miss);
            EXPECT_EQ(out.message, "Opcode " + miss + " doesn't exist") << name;
        }
    }
}

// A label given where a float is expected stores the 8 bytes of its index as they are.
TEST(AssembleOperands, LabelAsFloatKeepsTheIndexBits)
{
    Assembled a("PUSHFLT after; NOPE; NOPE; back: NOPE; after: PUSHFLT back");
    ASSERT_NE(a.exe(), nullptr) << a.message();
    EXPECT_EQ(a.Slot(0, 0), 4u);
    EXPECT_EQ(a.Slot(4, 0), 3u);
    EXPECT_NE(a.Slot(4, 0), BitsOf(3.0));
}

// An instruction's span is its opcode's slice of the text.
TEST(AssembleSpans, AreTheOpcodeSlices)
{
    Assembled a("  PUSHINT 1;\n L :  POP 1;RETURN 0");
    ASSERT_NE(a.exe(), nullptr) << a.message();
    EXPECT_EQ(SpansOf(a.exe()), "2:7 19:3 25:6");
    EXPECT_EQ(Executable_GetInstrOffset(a.exe(), 1), 19);
    EXPECT_EQ(Executable_GetInstrLength(a.exe(), 2), 6);
}

// The executable holds a reference to the text it was assembled from and
// shares nothing with the assembly's arena.
TEST(AssembleSource, IsAttachedByReference)
{
    Assembled a("PUSHSTR \"kept\"; POP 1");
    ASSERT_NE(a.exe(), nullptr) << a.message();
    EXPECT_EQ(Executable_GetSource(a.exe()), a.source());
    EXPECT_EQ(a.source()->refs, 2);
    EXPECT_EQ(ListingOf(a.exe()), "PUSHSTR \"kept\"; POP 1");
}

// The assembler writes common instructions in place; the program must be
// the one the builder's checked append makes from the same operands, byte
// for byte (padding and unused slots included), across the first small
// buckets, full buckets and strings around the bucket size.
TEST(AssembleAppends, MatchTheCheckedBuilderByteForByte)
{
    struct Statement {
        int opcode;
        std::vector<Operand> ops;
        std::string text;  // the operands as written
    };
    std::vector<std::string> strings;  // kept alive for the operands
    strings.reserve(4096);
    std::vector<Statement> program;
    for (int k = 0; k < 3000; k++) {
        Operand a{}, b{};
        switch (k % 6) {
            case 0:
                program.push_back({NOPE, {}, ""});
                break;
            case 1:
                a.type = OPTP_INT;
                a.as_int = k * 1000003LL;
                program.push_back({PUSHINT, {a}, std::to_string(a.as_int)});
                break;
            case 2:
                a.type = b.type = OPTP_INT;
                a.as_int = k;
                b.as_int = k % 7;
                program.push_back(
                    {CALL, {a, b}, std::to_string(a.as_int) + ", " + std::to_string(b.as_int)});
                break;
            case 3: {
                std::string digits = std::to_string(k) + "." + std::to_string(k % 97);
                a.type = OPTP_FLOAT;
                a.as_float = Float_FromAssemblerText(digits.data(), digits.size());
                program.push_back({PUSHFLT, {a}, digits});
                break;
            }
            default: {
                // Lengths around the data bucket's size, with and without the NUL.
                static const int lengths[] = {0, 1, 40, 255, 4094, 4095, 4096, 5000};
                strings.push_back(std::string(lengths[k % 8], static_cast<char>('a' + k % 26)));
                a.type = OPTP_STRING;
                a.as_string = strings.back().c_str();
                program.push_back({PUSHSTR, {a}, "\"" + strings.back() + "\""});
                break;
            }
        }
    }

    std::string text;
    BPAlloc *alloc = BPAlloc_Init(-1);
    ASSERT_NE(alloc, nullptr);
    ExeBuilder *exeb = ExeBuilder_New(alloc);
    ASSERT_NE(exeb, nullptr);
    Error error;
    Error_Init(&error);
    for (const Statement &st : program) {
        const char *name = instr_table[st.opcode].name;
        int offset = static_cast<int>(text.size());
        text += std::string(name) + " " + st.text + ";\n";
        ASSERT_TRUE(ExeBuilder_Append(exeb, &error, st.opcode, st.ops.data(),
                                      static_cast<int>(st.ops.size()), offset,
                                      static_cast<int>(strlen(name))));
    }
    Executable *expected = ExeBuilder_Finalize(exeb, &error);
    ASSERT_NE(expected, nullptr);
    Error_Free(&error);
    BPAlloc_Free(alloc);

    Assembled a(text);
    ASSERT_NE(a.exe(), nullptr) << a.message();
    EXPECT_EQ(a.exe()->bodyl, expected->bodyl);
    EXPECT_EQ(a.exe()->headl, expected->headl);
    if (a.exe()->bodyl == expected->bodyl && a.exe()->headl == expected->headl) {
        EXPECT_EQ(memcmp(a.exe()->body, expected->body, sizeof(Instruction) * expected->bodyl), 0);
        EXPECT_EQ(memcmp(a.exe()->head, expected->head, static_cast<size_t>(expected->headl)), 0);
    }
    Executable_Free(expected);
}

// Many distinct labels, all used before they are defined and defined in a
// scrambled order, each reach every instruction that uses them.
TEST(AssembleLabels, ManyForwardLabelsAllResolve)
{
    constexpr int count = 200000;
    constexpr int stride = 7919;  // prime, so j -> j * stride % count visits every label once
    std::string text;
    for (int k = 0; k < count; k++) text += "JUMP L" + std::to_string(k) + ";\n";
    std::vector<int> target(count);
    for (int j = 0; j < count; j++) {
        int k = static_cast<int>(static_cast<int64_t>(j) * stride % count);
        target[k] = count + j;
        text += "L" + std::to_string(k) + ": NOPE;\n";
    }
    Assembled a(text);
    ASSERT_NE(a.exe(), nullptr) << a.message();
    ASSERT_EQ(a.exe()->bodyl, 2 * count);
    int wrong = 0;
    for (int k = 0; k < count; k++) {
        if (a.Slot(k, 0) != static_cast<uint64_t>(target[k])) wrong++;
    }
    EXPECT_EQ(wrong, 0);
}

// A name ends at its last identifier byte whatever its length, so wherever
// that byte falls among the bytes read together, and also as the text's last
// byte; a name that is another one and one byte more is another label.
TEST(AssembleLabels, NamesOfEveryLengthEndAtTheirLastByte)
{
    const std::string parts = "z_9A";
    for (size_t n = 1; n <= 13; n++) {
        std::string name = "L";
        while (name.size() < n) name += parts[name.size() % parts.size()];
        SCOPED_TRACE(name);
        for (const Outcome &out : {AssembleTight(name + ": JUMP " + name),
                                   AssembleTight(name + ":JUMP " + name + ";")}) {
            ASSERT_TRUE(out.ok) << out.message;
            EXPECT_EQ(out.listing, "JUMP 0");
        }
        Outcome out = AssembleTight("JUMP " + name + ";" + name + ":NOPE");
        ASSERT_TRUE(out.ok) << out.message;
        EXPECT_EQ(out.listing, "JUMP 1; NOPE");

        out = AssembleTight("JUMP " + name + "@");
        EXPECT_EQ(out.message, "Unexpected character '@' (',' or ';' were expected)");
        EXPECT_EQ(out.offset, static_cast<int>(5 + n));

        out = AssembleTight("JUMP " + name + "x; " + name + ": NOPE");
        EXPECT_EQ(out.message, "1 unresolved labels");
    }
}

// A refusal has to be reported somewhere: a null Error record stops with the
// quoted condition before any text is read, whether the text is good or not.
TEST(AssembleDeathTest, WithoutAnErrorRecordStopsWithTheConditionText)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const char *text : {"RETURN 0", "BOGUS 1"}) {
        SCOPED_TRACE(text);
        EXPECT_DEATH(
            {
                Error error;
                Error_Init(&error);
                Source *source = Source_FromString("<output>", text, -1, &error);
                assemble(source, nullptr);
            },
            "Assertion failed: error != NULL");
    }
}

}  // namespace
