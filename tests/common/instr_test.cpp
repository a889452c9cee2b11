#include "velk/common/instr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace velk;

namespace {

struct LookupCase {
    const char *text;
    size_t length;  // bytes of text that form the name
    bool found;
    int opcode;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << '"' << std::string(c.text, c.length < 20 ? c.length : 20) << "\" (" << c.length
        << " bytes)";
}

class OpcodeLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(OpcodeLookup, FindsExactlyTheNamedOpcode)
{
    const LookupCase &c = GetParam();
    int opcode = -7;
    EXPECT_EQ(Executable_GetOpcodeBinaryFromName(c.text, c.length, &opcode), c.found);
    EXPECT_EQ(opcode, c.found ? c.opcode : -7) << "a failed lookup leaves opcode unchanged";
}

const std::string kLetters200(200, 'A');
const std::string kPaddedAdd = "ADD" + std::string(125, '\0');  // 128 bytes, starts with ADD

INSTANTIATE_TEST_SUITE_P(
    Names, OpcodeLookup,
    testing::Values(LookupCase{"PUSHINT", 7, true, PUSHINT}, LookupCase{"PUSHINT", 7, true, 22},
                    LookupCase{"JUMPIFNOTANDPOP", 15, true, 34}, LookupCase{"OR", 2, true, 15},
                    LookupCase{"NOPE", 4, true, 0}, LookupCase{"JUMP", 4, true, 35},
                    LookupCase{"GRT", 3, true, 11}, LookupCase{"LEQ", 3, true, 12},
                    LookupCase{"push", 4, false, 0}, LookupCase{"Pushint", 7, false, 0},
                    LookupCase{"JUMPIF", 6, false, 0}, LookupCase{"ADDX", 3, true, ADD},
                    LookupCase{"ADDX", 4, false, 0}, LookupCase{"ADD", 0, false, 0},
                    LookupCase{"PUSHINT", 6, false, 0},
                    LookupCase{kLetters200.c_str(), 200, false, 0},
                    // 127 bytes still fit the buffer and compare as the C string "ADD";
                    // 128 bytes do not fit and name nothing.
                    LookupCase{kPaddedAdd.c_str(), 127, true, ADD},
                    LookupCase{kPaddedAdd.c_str(), 128, false, 0}));

// Every opcode's name, operand count and types in row order, "@" marking an
// operand 0 that is a jump or function target: the numbering that the
// textual bytecode and the code generator both rely on, and the operands that
// the disassembler writes as labels.
TEST(InstrTable, RowsInOrderWithTheirOperandTypes)
{
    const char *expected =
        "NOPE POS NEG NOT ADD SUB MUL DIV EQL NQL LSS GRT LEQ GEQ AND OR ASS(s) POP(i) "
        "CALL(ii) SELECT INSERT INSERT2 PUSHINT(i) PUSHFLT(f) PUSHSTR(s) PUSHVAR(s) PUSHTRU "
        "PUSHFLS PUSHNNE PUSHFUN(@ii) PUSHLST(i) PUSHMAP(i) RETURN(i) JUMPIFANDPOP(@i) "
        "JUMPIFNOTANDPOP(@i) JUMP(@i)";
    std::string rows;
    for (int op = 0; op < OPCODE_COUNT; op++) {
        const InstrInfo &row = instr_table[op];
        EXPECT_EQ(row.name, std::string(Executable_GetOpcodeName(op)));
        EXPECT_EQ(row.optypes == nullptr, row.opcount == 0) << row.name;
        if (op > 0) rows += ' ';
        rows += row.name;
        if (row.opcount > 0) rows += '(';
        if (Executable_IsTargetOperand(op, 0)) rows += '@';
        EXPECT_EQ(Executable_IsTargetOperand(op, 0), row.target) << row.name;
        EXPECT_FALSE(Executable_IsTargetOperand(op, 1)) << row.name;
        for (int k = 0; k < row.opcount; k++) rows += "ifs?"[row.optypes[k]];
        if (row.opcount > 0) rows += ')';
    }
    EXPECT_EQ(rows, expected);
}

TEST(InstrTable, EveryNameLooksUpToItsOwnRow)
{
    for (int op = 0; op < OPCODE_COUNT; op++) {
        const char *name = Executable_GetOpcodeName(op);
        int found = -1;
        ASSERT_TRUE(Executable_GetOpcodeBinaryFromName(name, strlen(name), &found)) << name;
        EXPECT_EQ(found, op) << name;
    }
}

// The row whose name is exactly these n bytes, or -1: a plain scan of the table.
int RowNamed(const char *text, size_t n)
{
    for (int op = 0; op < OPCODE_COUNT; op++) {
        const char *name = instr_table[op].name;
        if (strlen(name) == n && memcmp(name, text, n) == 0) return op;
    }
    return -1;
}

// Every name with one byte changed to every other nonzero value, at every
// position: enough texts that some land on a row of their own length, where
// only the bytes tell them apart. The lookup must find another row only where
// the changed text is that row's name (ADD and AND). Each name
// sits in a block of exactly its own size, so the address sanitizer catches a
// read past its last byte.
TEST(InstrTable, NamesOneByteAwayFindOnlyTheirOwnRow)
{
    for (int op = 0; op < OPCODE_COUNT; op++) {
        const char *name = Executable_GetOpcodeName(op);
        size_t n = strlen(name);
        for (size_t k = 0; k < n; k++) {
            for (int value = 1; value < 256; value++) {
                char replacement = static_cast<char>(value);
                if (replacement == name[k]) continue;
                std::unique_ptr<char[]> text(new char[n]);
                memcpy(text.get(), name, n);
                text[k] = replacement;
                int found = -7;
                int expected = RowNamed(text.get(), n);
                EXPECT_EQ(Executable_GetOpcodeBinaryFromName(text.get(), n, &found), expected >= 0)
                    << std::string(text.get(), n);
                EXPECT_EQ(found, expected >= 0 ? expected : -7) << std::string(text.get(), n);
            }
        }
        std::unique_ptr<char[]> exact(new char[n]);
        memcpy(exact.get(), name, n);
        int found = -1;
        EXPECT_TRUE(Executable_GetOpcodeBinaryFromName(exact.get(), n, &found)) << name;
        EXPECT_EQ(found, op) << name;
    }
}

}  // namespace
