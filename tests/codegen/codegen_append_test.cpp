// The builder's in-place appends, which the code generator uses, against the
// checked ExeBuilder_Append: the same program byte for byte, and on a wrong
// shape the same report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytecode.h"
#include "velk/common/exebuilder_append.h"
#include "velk/utils/promise.h"

using namespace velk;

namespace {

// Two builders in one arena each, fed the same appends: one through the
// in-place entries, one through ExeBuilder_Append.
class InPlaceAppend : public testing::Test {
   public:
    // Runs before each test, so every test starts with two empty builders. Neither side shares an
    // arena, builder or error with the other.
    void SetUp() override
    {
        for (Side &side : sides_) {
            side.alloc = BPAlloc_Init(-1);
            ASSERT_NE(side.alloc, nullptr);
            side.exeb = ExeBuilder_New(side.alloc);
            ASSERT_NE(side.exeb, nullptr);
            Error_Init(&side.error);
        }
    }
    void TearDown() override
    {
        // The builder needs no release of its own, since it was made from the arena freed here.
        // Executables held by a test's local ExePtr are gone by then, as the test body ends before
        // TearDown.
        for (Side &side : sides_) {
            Error_Free(&side.error);
            BPAlloc_Free(side.alloc);
        }
    }

    // What one way of appending works on; the two sides differ only in the entry called on them.
    struct Side {
        BPAlloc *alloc = nullptr;
        ExeBuilder *exeb = nullptr;
        Error error;
    };
    // Index 0 is the in-place side and 1 the checked side. Jump uses the same indexes for its
    // promises and pending_, so the numbering must change everywhere or nowhere.
    Side &InPlace() { return sides_[0]; }
    Side &Checked() { return sides_[1]; }

    // The same append on both sides; both results, in-place first.
    std::pair<bool, bool> Plain(int opcode, int offset, int length)
    {
        return {ExeBuilder_AppendPlain(InPlace().exeb, &InPlace().error, opcode, offset, length),
                ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, nullptr, 0, offset,
                                  length)};
    }
    // opc says how many of a and b are operands. Both are always stored in ops, so a caller with
    // one operand passes 0 for b and opc 1.
    std::pair<bool, bool> Ints(int opcode, int opc, int64_t a, int64_t b, int offset, int length)
    {
        Operand ops[2] = {IntOp(a), IntOp(b)};
        return {
            ExeBuilder_AppendInts(InPlace().exeb, &InPlace().error, opcode, opc, a, b, offset,
                                  length),
            ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, ops, opc, offset, length)};
    }
    std::pair<bool, bool> Float(int opcode, double value, int offset, int length)
    {
        Operand op = FltOp(value);
        return {
            ExeBuilder_AppendFloat(InPlace().exeb, &InPlace().error, opcode, value, offset, length),
            ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, &op, 1, offset, length)};
    }
    std::pair<bool, bool> String(int opcode, const char *text, int offset, int length)
    {
        Operand op = StrOp(text);
        return {
            ExeBuilder_AppendString(InPlace().exeb, &InPlace().error, opcode, text, offset, length),
            ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, &op, 1, offset, length)};
    }

    // The text given with its length, against the checked append measuring it.
    std::pair<bool, bool> SizedString(int opcode, const std::string &text, int offset, int length)
    {
        // This operand carries no length, so text must hold no NUL byte: the checked side would
        // measure a shorter string than the size given to the in-place side.
        Operand op = StrOp(text.c_str());
        return {
            ExeBuilder_AppendSizedString(InPlace().exeb, &InPlace().error, opcode, text.c_str(),
                                         static_cast<int>(text.size()), offset, length),
            ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, &op, 1, offset, length)};
    }
    // A jump to a new promise of size bytes on each side, resolved with
    // target before the append when resolved_first, else left to Settle;
    // with an int operand argc after the promise unless argc is negative.
    std::pair<bool, bool> Jump(int opcode, int size, bool resolved_first, int64_t target,
                               int offset, int length, int64_t argc = -1)
    {
        // One promise per side, each from that side's own arena, so that resolving one leaves the
        // other builder alone.
        Promise *promises[2];
        for (int i = 0; i < 2; i++) {
            promises[i] = Promise_New(sides_[i].alloc, size);
            EXPECT_NE(promises[i], nullptr);
            // Resolving reads size bytes from target, an int64_t, so size may be at most 8 here. A
            // promise left pending is resolved by Settle with 8 bytes whatever its size, so a test
            // that makes a pending one of another size must not call Settle.
            if (resolved_first)
                Promise_Resolve(promises[i], &target, size);
            else
                pending_[i].push_back({promises[i], target});
        }
        // These operands are for the checked append alone, hence promises[1]; the in-place entries
        // get promises[0] directly.
        Operand ops[2];
        ops[0].type = OPTP_PROMISE;
        ops[0].as_promise = promises[1];
        ops[1] = IntOp(argc);
        // A negative argc selects the one-operand form, so the default of -1 means a plain jump
        // and a negative count cannot be passed through here. ops[1] is filled either way but left
        // out by the count of 1.
        if (argc < 0)
            return {ExeBuilder_AppendPromise(InPlace().exeb, &InPlace().error, opcode, promises[0],
                                             offset, length),
                    ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, ops, 1, offset,
                                      length)};
        return {
            ExeBuilder_AppendPromiseInt(InPlace().exeb, &InPlace().error, opcode, promises[0], argc,
                                        offset, length),
            ExeBuilder_Append(Checked().exeb, &Checked().error, opcode, ops, 2, offset, length)};
    }
    // Resolves the promises Jump left pending, newest first.
    void Settle()
    {
        // Call this once, after the last append and before finalizing: the lists are not cleared,
        // so a second call would resolve the same promises again.
        for (auto &pending : pending_)
            for (auto it = pending.rbegin(); it != pending.rend(); ++it)
                Promise_Resolve(it->first, &it->second, static_cast<int>(sizeof it->second));
    }

    Side sides_[2];
    // Indexed like sides_. The target is held by value because Settle needs its address long after
    // the Jump call that supplied it has returned.
    std::vector<std::pair<Promise *, int64_t>> pending_[2];
};

TEST_F(InPlaceAppend, GivesTheCheckedAppendsProgramByteForByte)
{
    // Lengths around the data bucket's sizes (the first one of 256 bytes,
    // then 4096) and past the longest string the in-place path copies, so
    // that both sides cross buckets and take the checked path at the same
    // appends.
    const std::vector<size_t> lengths = {0, 1, 7, 200, 255, 256, 1000, 4094, 4095, 4096, 9000};
    // Each length gets its own letter, from 'a' for the empty string to 'k' for 9000 characters,
    // so bytes copied from the wrong text show up in the comparison.
    std::vector<std::string> texts;
    for (size_t i = 0; i < lengths.size(); i++)
        texts.push_back(std::string(lengths[i], static_cast<char>('a' + i)));
    constexpr int kRounds = 150;  // 1500 instructions: the code list crosses buckets too
    for (int i = 0; i < kRounds; i++) {
        // There are 11 texts and 150 rounds, so each length comes up at least 13 times. As 11 is
        // odd, a text meets both odd and even rounds and so goes through both PUSHVAR and ASS
        // below.
        const std::string &text = texts[static_cast<size_t>(i) % texts.size()];
        // A braced list is evaluated from left to right, so both builders get these ten appends in
        // the order written. Round 7, for example, leaves its PUSHFUN promise pending with target
        // 2007 and argument count 2, while round 8 resolves it first. Adding or removing an entry
        // changes the 10 in the bodyl check below.
        std::vector<std::pair<bool, bool>> results = {
            Plain(i % 2 ? ADD : PUSHNNE, i, i % 3),
            Ints(POP, 1, i, 0, i, 1),
            Ints(CALL, 2, -i, i * 1000003LL, i, 2),
            Float(PUSHFLT, i / 7.0, i, 3),
            String(i % 2 ? PUSHVAR : ASS, text.c_str(), i, 4),
            Ints(PUSHINT, 1, INT64_MIN + i, 0, -1, 0),
            SizedString(PUSHVAR, text, i, 5),
            Jump(JUMP, 8, true, i, i, 6),
            Jump(JUMPIFNOTANDPOP, 8, false, 1000 + i, i, 7),
            Jump(PUSHFUN, 8, i % 2 == 0, 2000 + i, i, 8, i % 5),
        };
        // Stops at the first refused append, since later rounds would compare builders that no
        // longer hold the same program.
        for (const auto &[in_place, checked] : results) {
            ASSERT_TRUE(in_place) << "round " << i << ": " << InPlace().error.message;
            ASSERT_TRUE(checked) << "round " << i << ": " << Checked().error.message;
        }
    }
    ASSERT_EQ(ExeBuilder_InstrCount(InPlace().exeb), ExeBuilder_InstrCount(Checked().exeb));
    // Each side has 225 promises pending here: 150 from JUMPIFNOTANDPOP and 75 from the odd rounds
    // of PUSHFUN. They must have their targets before the programs are finalized.
    Settle();
    ExePtr in_place(ExeBuilder_Finalize(InPlace().exeb, &InPlace().error));
    ExePtr checked(ExeBuilder_Finalize(Checked().exeb, &Checked().error));
    ASSERT_TRUE(in_place && checked);
    // 10 appends in each of 150 rounds give 1500 instructions, so every append adds exactly one.
    ASSERT_EQ(in_place->bodyl, 10 * kRounds);
    // The lengths are asserted before the contents because the checked side's lengths bound the
    // memcmp and the loop below; with a shorter in-place program those would read past its end.
    ASSERT_EQ(in_place->bodyl, checked->bodyl);
    ASSERT_EQ(in_place->headl, checked->headl);
    EXPECT_EQ(memcmp(in_place->head, checked->head, static_cast<size_t>(checked->headl)), 0);
    // Whole records, padding included: both paths must leave the same bytes.
    for (int i = 0; i < checked->bodyl; i++)
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        ASSERT_EQ(memcmp(&in_place->body[i], &checked->body[i], sizeof(Instruction)), 0)
            << "instruction " << i << " (" << Executable_GetOpcodeName(checked->body[i].opcode)
            << ")";
}

// An entry used with an opcode of another shape.
struct WrongShape {
    const char *label;
    // A plain function pointer, so the lambdas in the table must capture nothing. They get the
    // fixture as an argument and reach its append helpers from outside, which is why those are
    // public.
    std::pair<bool, bool> (*append)(InPlaceAppend *);
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of WrongShape;
// without it a failing case would be shown as raw bytes instead of its label.
void PrintTo(const WrongShape &c, std::ostream *os)
{
    *os << c.label;
}

// InPlaceAppend already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class InPlaceAppendWrongShape : public InPlaceAppend,
                                public testing::WithParamInterface<WrongShape> {};

TEST_P(InPlaceAppendWrongShape, IsRefusedWithTheCheckedAppendsReport)
{
    // The refused append is the first one on both builders, so nothing earlier can affect the
    // report.
    auto [in_place, checked] = GetParam().append(this);
    EXPECT_FALSE(in_place);
    EXPECT_FALSE(checked);
    // Fatal, because the message and position compared below mean something only once an error has
    // been recorded.
    ASSERT_TRUE(InPlace().error.occurred);
    EXPECT_TRUE(InPlace().error.internal);
    EXPECT_STREQ(InPlace().error.message, Checked().error.message);
    EXPECT_EQ(InPlace().error.pos_offset, Checked().error.pos_offset);
    EXPECT_EQ(InPlace().error.pos_length, Checked().error.pos_length);
    // A refused append leaves the builder as the checked one does.
    EXPECT_EQ(ExeBuilder_InstrCount(InPlace().exeb), ExeBuilder_InstrCount(Checked().exeb));
}

// Each row breaks one rule of the shape and passes offset 3 and length 1 for the reported
// position. "OneIntWhereTwoAreExpected" gives CALL the operand count 1, where the program test
// above gives it 2.
INSTANTIATE_TEST_SUITE_P(
    Entries, InPlaceAppendWrongShape,
    testing::Values(WrongShape{"PlainOnAnOpcodeWithAnOperand",
                               [](InPlaceAppend *t) { return t->Plain(POP, 3, 1); }},
                    WrongShape{"OneIntWhereTwoAreExpected",
                               [](InPlaceAppend *t) { return t->Ints(CALL, 1, 1, 0, 3, 1); }},
                    WrongShape{"IntsWhereAStringIsExpected",
                               [](InPlaceAppend *t) { return t->Ints(PUSHSTR, 1, 1, 0, 3, 1); }},
                    WrongShape{"FloatWhereAnIntIsExpected",
                               [](InPlaceAppend *t) { return t->Float(PUSHINT, 1.5, 3, 1); }},
                    WrongShape{"StringOnAnOpcodeWithoutOperands",
                               [](InPlaceAppend *t) { return t->String(ADD, "x", 3, 1); }},
                    WrongShape{"StringWhereAnIntIsExpected",
                               [](InPlaceAppend *t) { return t->String(POP, "x", 3, 1); }},
                    WrongShape{"SizedStringWhereAnIntIsExpected",
                               [](InPlaceAppend *t) { return t->SizedString(POP, "x", 3, 1); }},
                    WrongShape{"PromiseOnAnOpcodeWithoutOperands",
                               [](InPlaceAppend *t) { return t->Jump(ADD, 8, true, 0, 3, 1); }},
                    WrongShape{"PromiseWhereAStringIsExpected",
                               [](InPlaceAppend *t) { return t->Jump(PUSHVAR, 8, true, 0, 3, 1); }},
                    WrongShape{"PromiseOfTheWrongSize",
                               [](InPlaceAppend *t) { return t->Jump(JUMP, 4, false, 0, 3, 1); }},
                    WrongShape{"PromiseAndIntWhereOneOperandIsExpected",
                               [](InPlaceAppend *t) { return t->Jump(JUMP, 8, true, 0, 3, 1, 2); }},
                    WrongShape{"PromiseAndIntOfTheWrongSize", [](InPlaceAppend *t) {
                                   // The argument count 2 takes the two-operand form, which fits
                                   // PUSHFUN, so the promise size of 4 instead of 8 is what is
                                   // wrong. The promise stays pending and is never resolved, as
                                   // this test does not call Settle.
                                   return t->Jump(PUSHFUN, 4, false, 0, 3, 1, 2);
                               }}));

}  // namespace
