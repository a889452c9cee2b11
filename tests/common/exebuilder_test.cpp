/*
 * Drives ExeBuilder from the first append to the finished Executable and checks what is stored,
 * what is refused and what happens when memory runs out. Instructions are appended one by one,
 * promises stand in for operands not yet known, and Finalize copies the result into one block that
 * no longer depends on the arena. Promises have to be resolved before Finalize succeeds. The
 * builder and its promises live in an arena that each fixture creates first and frees last. The
 * memory tests replace the arena's allocation hooks with a counting budget, while the final block
 * is made to fail through the heap instead.
 */
#include "velk/common/exebuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytecode.h"
#include "failing_heap.h"
#include "listing.h"
#include "velk/utils/promise.h"

using namespace velk;

namespace {

// An arena, a builder in it and an error record, released together.
class BuilderTest : public testing::Test {
   protected:
    void SetUp() override
    {
        alloc_ = BPAlloc_Init(-1);
        ASSERT_NE(alloc_, nullptr);
        // The builder is placed in the arena, so the arena must exist first, and freeing the arena
        // in TearDown releases the builder without a call of its own.
        exeb_ = ExeBuilder_New(alloc_);
        ASSERT_NE(exeb_, nullptr);
        Error_Init(&error_);
    }
    void TearDown() override
    {
        Error_Free(&error_);
        BPAlloc_Free(alloc_);
    }
    // Takes the operands by value, so a braced list can be passed, and derives the count from it.
    // A wrong count is made by passing a list of the wrong length.
    bool Append(int opcode, std::vector<Operand> ops, int offset = 0, int length = 0)
    {
        return ExeBuilder_Append(exeb_, &error_, opcode, ops.data(), static_cast<int>(ops.size()),
                                 offset, length);
    }
    // The program belongs to the returned pointer; a refused Finalize gives a null one.
    ExePtr Finalize() { return ExePtr(ExeBuilder_Finalize(exeb_, &error_)); }
    Promise *NewPromise(int size)
    {
        Promise *p = Promise_New(alloc_, size);
        // ASSERT_NE returns without a value and cannot be used in a function that returns one, so
        // the check is an EXPECT and the pointer is returned either way.
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Promises take raw bytes and a size; an int64_t supplies the eight bytes that an operand slot
    // holds.
    static void Resolve(Promise *p, int64_t value) { Promise_Resolve(p, &value, sizeof value); }
    // The report made so far, checked to be internal.
    std::string Report()
    {
        // A missing report becomes a text of its own, so the comparison in the test fails with a
        // readable message.
        if (!error_.occurred) return "(no report)";
        EXPECT_TRUE(error_.internal) << error_.message;
        return error_.message;
    }

    BPAlloc *alloc_ = nullptr;
    ExeBuilder *exeb_ = nullptr;
    Error error_;
};

// ---- checks and their messages ----------------------------------------------

struct RejectCase {
    const char *label;
    int opcode;
    std::vector<Operand> ops;  // a promise operand is replaced by one of promise_size bytes
    int promise_size;
    const char *message;
};

void PrintTo(const RejectCase &c, std::ostream *os)
{
    *os << c.label;
}

// Joins the arena fixture with the parameter interface, because TestWithParam would bring in a
// second Test base.
class BuilderRejects : public BuilderTest, public testing::WithParamInterface<RejectCase> {};

TEST_P(BuilderRejects, ReportsTheFilledInMessage)
{
    const RejectCase &c = GetParam();
    // The parameter is const and its promise operand is a null placeholder. The copy receives a
    // real promise from this test's arena, which could not exist when the table was written.
    std::vector<Operand> ops = c.ops;
    for (Operand &op : ops)
        if (op.type == OPTP_PROMISE) op.as_promise = NewPromise(c.promise_size);
    // A valid instruction goes in first, so the count check below can tell an untouched builder
    // (1) from one that also took the rejected instruction (2).
    ASSERT_TRUE(Append(PUSHINT, {IntOp(1)}));
    EXPECT_FALSE(Append(c.opcode, ops, 12, 5));
    EXPECT_EQ(Report(), c.message);
    EXPECT_EQ(error_.pos_offset, 12) << "the report names the instruction's span";
    EXPECT_EQ(error_.pos_length, 5);
    // Only the operand count messages contain this text; "as operand 0, but" does not match it.
    // For the other rejections the instruction count is left unchecked.
    if (std::string(c.message).find("operands, but") != std::string::npos) {
        EXPECT_EQ(ExeBuilder_InstrCount(exeb_), 1) << "a count mismatch appends nothing";
    }
}

const Operand kPromise = PromOp(nullptr);

// Types are matched strictly: an int is not converted for PUSHFLT, nor a float for PUSHINT.
// CallWithString has a valid operand 0, so the reported index must be that of the offending
// operand. A promise fits a slot only when its size is 8, that of an int64_t or a double, and
// never a string operand.
INSTANTIATE_TEST_SUITE_P(
    Messages, BuilderRejects,
    testing::Values(
        RejectCase{"AddWithOne",
                   ADD,
                   {IntOp(1)},
                   0,
                   "Instruction ADD expects 0 operands, but 1 were provided"},
        RejectCase{"CallWithOne",
                   CALL,
                   {IntOp(1)},
                   0,
                   "Instruction CALL expects 2 operands, but 1 were provided"},
        RejectCase{"PushintWithNone",
                   PUSHINT,
                   {},
                   0,
                   "Instruction PUSHINT expects 1 operands, but 0 were provided"},
        RejectCase{"PushintWithFloat",
                   PUSHINT,
                   {FltOp(1.5)},
                   0,
                   "Instruction PUSHINT expects an int as operand 0, but a float was provided "
                   "instead"},
        RejectCase{"CallWithString",
                   CALL,
                   {IntOp(1), StrOp("x")},
                   0,
                   "Instruction CALL expects an int as operand 1, but a string was provided "
                   "instead"},
        RejectCase{"PushfltWithInt",
                   PUSHFLT,
                   {IntOp(1)},
                   0,
                   "Instruction PUSHFLT expects a float as operand 0, but an int was provided "
                   "instead"},
        RejectCase{"AssWithInt",
                   ASS,
                   {IntOp(1)},
                   0,
                   "Instruction ASS expects a string as operand 0, but an int was provided "
                   "instead"},
        RejectCase{"PushstrWithPromise",
                   PUSHSTR,
                   {kPromise},
                   8,
                   "Promise values can't be provided as string operands"},
        RejectCase{"JumpWithPromise4",
                   JUMP,
                   {kPromise},
                   4,
                   "Provided promise has a value size of 4, but since an int was expected, the "
                   "promise size must be 8"},
        RejectCase{"PushfltWithPromise16",
                   PUSHFLT,
                   {kPromise},
                   16,
                   "Provided promise has a value size of 16, but since a float was expected, the "
                   "promise size must be 8"}),
    [](const testing::TestParamInfo<RejectCase> &info) { return info.param.label; });

// ---- what is stored ---------------------------------------------------------------

TEST_F(BuilderTest, StoresOpcodeSpanAndOperandsWithUnusedSlotsZero)
{
    // The extremes make narrowing visible: INT64_MIN needs all 64 bits, and -0.0 equals 0.0 by
    // value and is told apart by its sign bit alone.
    ASSERT_TRUE(Append(PUSHINT, {IntOp(INT64_MIN)}, 3, 2));
    ASSERT_TRUE(Append(PUSHFLT, {FltOp(-0.0)}, 10, 4));
    ASSERT_TRUE(Append(PUSHFUN, {IntOp(5), IntOp(2)}, 20, 3));
    ASSERT_TRUE(Append(NOT, {}, -1, 0));
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    EXPECT_EQ(ListingOf(exe.get()), "PUSHINT -9223372036854775808; PUSHFLT -0; PUSHFUN 5, 2; NOT");
    EXPECT_EQ(SpansOf(exe.get()), "3:2 10:4 20:3 -1:0");
    const Instruction *body = exe->body;
    // Only bit 63, the sign, is set in -0.0; a value turned into an integer would leave 0 here.
    EXPECT_EQ(body[1].operands[0], uint64_t{1} << 63) << "the bits of -0.0";
    const int opcounts[] = {1, 1, 2, 0};
    // Starts at each instruction's own operand count, so the slots it does not use are the ones
    // checked: for PUSHFUN those from 2 up, for NOT the whole array.
    for (int i = 0; i < 4; i++)
        for (int slot = opcounts[i]; slot < MAX_OPS; slot++)
            EXPECT_EQ(body[i].operands[slot], 0u) << "instruction " << i << " slot " << slot;
    // exe.get() + 1 is the first byte past the record. Record, code and data follow one another in
    // a single block, which is why the areas need no release of their own.
    EXPECT_EQ(reinterpret_cast<char *>(exe->body), reinterpret_cast<char *>(exe.get() + 1))
        << "the code area follows the record";
    EXPECT_EQ(exe->head, reinterpret_cast<char *>(exe->body + exe->bodyl))
        << "the data area follows the code area";
}

TEST_F(BuilderTest, EqualStringsOccupyTwoPlacesAndAreCopied)
{
    std::string text = "hi";
    ASSERT_TRUE(Append(PUSHSTR, {StrOp(text.c_str())}));
    ASSERT_TRUE(Append(ASS, {StrOp(text.c_str())}));
    // Writes over the characters whose address the builder was given; had it stored the pointer,
    // the data area would show "XY".
    text = "XY";  // the builder kept its own copy
    ASSERT_TRUE(Append(PUSHVAR, {StrOp("")}));
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    // Two strings of two characters and a NUL make 6 bytes, and the empty string adds its NUL as
    // the seventh.
    ASSERT_EQ(exe->headl, 7);
    EXPECT_EQ(std::string(exe->head, 7), std::string("hi\0hi\0\0", 7));
    EXPECT_EQ(exe->body[0].operands[0], 0u);
    EXPECT_EQ(exe->body[1].operands[0], 3u) << "just past the first string's NUL";
    EXPECT_EQ(exe->body[2].operands[0], 6u);
    EXPECT_EQ(ListingOf(exe.get()), "PUSHSTR \"hi\"; ASS \"hi\"; PUSHVAR \"\"");
}

TEST_F(BuilderTest, InstrCountIsTheNextIndex)
{
    EXPECT_EQ(ExeBuilder_InstrCount(exeb_), 0);
    ASSERT_TRUE(Append(PUSHTRU, {}));
    ASSERT_TRUE(Append(PUSHFLS, {}));
    ASSERT_TRUE(Append(PUSHNNE, {}));
    // Read before the append, the count is the index the next instruction will get, so this JUMP
    // lands at index 3 and targets itself. Code generation can use the same call to mark a
    // position.
    int count = ExeBuilder_InstrCount(exeb_);
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(Append(JUMP, {IntOp(count)}));
    EXPECT_EQ(ExeBuilder_GetAlloc(exeb_), alloc_);
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    int opcode = -1;
    // Outputs that are not wanted may be passed as null; only the opcode is asked for.
    ASSERT_TRUE(Executable_Fetch(exe.get(), count, &opcode, nullptr, nullptr));
    EXPECT_EQ(opcode, JUMP);
}

TEST_F(BuilderTest, ManyInstructionsAcrossBucketsStayInOrder)
{
    constexpr int kCount = 1000;  // well beyond one bucket of instructions
    // The operand is three times the index and the offset equals it, so a swapped or lost
    // instruction shows in both.
    for (int i = 0; i < kCount; i++) ASSERT_TRUE(Append(PUSHINT, {IntOp(int64_t{i} * 3)}, i, 1));
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    ASSERT_EQ(exe->bodyl, kCount);
    for (int i = 0; i < kCount; i++) {
        Operand opv[MAX_OPS];
        // Set again for each fetch, because the call takes the capacity through this variable and
        // can change it.
        int opc = MAX_OPS;
        ASSERT_TRUE(Executable_Fetch(exe.get(), i, nullptr, opv, &opc));
        ASSERT_EQ(opv[0].as_int, i * 3) << i;
        ASSERT_EQ(exe->body[i].offset, i);
    }
}

// A span with a negative offset is no place: the report names none.
TEST_F(BuilderTest, RejectWithoutSpanNamesNoPlace)
{
    // The append must still fail; it is only the place that is absent from the report.
    EXPECT_FALSE(Append(ADD, {IntOp(1)}, -1, 0));
    EXPECT_FALSE(Error_HasPosition(&error_));
}

// Ints, floats, strings of every size (the data list's small first bucket,
// its 4096-byte buckets, strings larger than one) and promises, mixed over
// many instructions: every operand is where and what it was given, and every
// byte of the code area is what a zero-filled record with those fields holds.
TEST_F(BuilderTest, MixedOperandsAcrossBucketsAreStoredExactly)
{
    constexpr int kCount = 600;
    // Lengths run from 0 to 6545 among the strings used, the longest at i = 595 (595 * 11), which
    // exceeds a 4096-byte bucket. The letter changes with i, so neighbouring strings can be told
    // apart.
    std::vector<std::string> texts;
    for (int i = 0; i < kCount; i++)
        texts.push_back(std::string(i % 7 == 0 ? i * 11 : i % 13, static_cast<char>('a' + i % 26)));
    // One promise serves all 120 jumps of the loop, so resolving it once has to fill slots spread
    // over many buckets.
    Promise *target = NewPromise(8);
    std::vector<Instruction> expected;
    std::string data;
    for (int i = 0; i < kCount; i++) {
        Instruction want;
        // Zeroing the record first makes its unused slots part of the expectation.
        memset(&want, 0, sizeof want);
        want.offset = i;
        want.length = i % 5;
        switch (i % 5) {
            case 0:
                want.opcode = PUSHSTR;
                // The offset is the size of the data before this string joins it; taking it after
                // the next line would point past the string's NUL.
                want.operands[0] = data.size();
                data += texts[i] + '\0';
                ASSERT_TRUE(Append(PUSHSTR, {StrOp(texts[i].c_str())}, i, i % 5));
                break;
            case 1:
                want.opcode = CALL;
                // A negative int is expected as its 64-bit two's complement pattern, so -1 becomes
                // a slot with every bit set.
                want.operands[0] = static_cast<uint64_t>(-i);
                want.operands[1] = 7;
                ASSERT_TRUE(Append(CALL, {IntOp(-i), IntOp(7)}, i, i % 5));
                break;
            case 2: {
                double value = i / 3.0;
                want.opcode = PUSHFLT;
                // The slot holds the bits of the double, not its value converted to an integer.
                memcpy(&want.operands[0], &value, sizeof value);
                ASSERT_TRUE(Append(PUSHFLT, {FltOp(value)}, i, i % 5));
                break;
            }
            case 3:
                want.opcode = JUMP;
                // Written down ahead of time: the slot gets this value only when the promise is
                // resolved after the loop.
                want.operands[0] = 99;
                ASSERT_TRUE(Append(JUMP, {PromOp(target)}, i, i % 5));
                break;
            default:
                want.opcode = i % 2 ? NOT : ADD;
                ASSERT_TRUE(Append(want.opcode, {}, i, i % 5));
                break;
        }
        expected.push_back(want);
    }
    // Has to come before Finalize, which refuses while operands are still waiting for a value.
    Resolve(target, 99);
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    ASSERT_EQ(exe->bodyl, kCount);
    ASSERT_EQ(exe->headl, static_cast<int>(data.size()));
    // Building the string from a length keeps the embedded NULs, so terminators and empty strings
    // are compared too.
    EXPECT_EQ(std::string(exe->head, exe->headl), data);
    for (int i = 0; i < kCount; i++) {
        const Instruction &got = exe->body[i], &want = expected[i];
        ASSERT_EQ(got.opcode, want.opcode) << "instruction " << i;
        ASSERT_EQ(got.offset, want.offset) << "instruction " << i;
        ASSERT_EQ(got.length, want.length) << "instruction " << i;
        for (int k = 0; k < MAX_OPS; k++)
            ASSERT_EQ(got.operands[k], want.operands[k]) << "instruction " << i << " slot " << k;
    }
}

TEST_F(BuilderTest, EmptyBuilderFinalizesToAnEmptyProgram)
{
    // Having nothing to store is not an error: the result is a real record with two empty areas
    // and one reference, held by the caller.
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->bodyl, 0);
    EXPECT_EQ(exe->headl, 0);
    EXPECT_EQ(exe->refs, 1);
    EXPECT_EQ(exe->src, nullptr);
    EXPECT_FALSE(error_.occurred);
}

TEST_F(BuilderTest, FinalizingTwiceGivesIndependentProgramsThatOutliveTheArena)
{
    ASSERT_TRUE(Append(PUSHSTR, {StrOp("abc")}));
    ExePtr first = Finalize();
    // Finalize leaves the builder usable, and the next program contains the earlier instructions
    // as well as the new one.
    ASSERT_TRUE(Append(POP, {IntOp(1)}));
    ExePtr second = Finalize();
    ASSERT_TRUE(first && second);
    // Takes the builder with it, so exeb_ must not be used after this line. The programs are read
    // afterwards to show that they hold no pointer into the arena.
    BPAlloc_Free(alloc_);
    alloc_ = BPAlloc_Init(-1);  // TearDown frees this one instead
    EXPECT_EQ(ListingOf(first.get()), "PUSHSTR \"abc\"");
    EXPECT_EQ(ListingOf(second.get()), "PUSHSTR \"abc\"; POP 1");
}

// ---- promises ------------------------------------------------------------------------

TEST_F(BuilderTest, PromiseResolvedLaterFillsTheSlot)
{
    Promise *target = NewPromise(8);
    ASSERT_TRUE(Append(JUMPIFNOTANDPOP, {PromOp(target)}));
    ASSERT_TRUE(Append(PUSHINT, {IntOp(1)}));
    ASSERT_TRUE(Append(JUMP, {PromOp(target)}));
    // Counts operand slots still waiting, not promises: one promise used by two jumps gives 2.
    EXPECT_EQ(exeb_->promc, 2);
    EXPECT_EQ(Finalize(), nullptr);
    EXPECT_EQ(Report(), "There are still 2 unfulfilled promises");

    // Clears the first report so that the record can be used again. The refused Finalize has not
    // spoiled the builder, which goes on to finish below.
    Error_Free(&error_);
    // Three instructions are in place, so both jumps receive 3, the index just past the end. A
    // jump target is not checked against the program's size here.
    Resolve(target, ExeBuilder_InstrCount(exeb_));
    EXPECT_EQ(exeb_->promc, 0);
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    EXPECT_EQ(ListingOf(exe.get()), "JUMPIFNOTANDPOP 3; PUSHINT 1; JUMP 3");
}

TEST_F(BuilderTest, OneUnfulfilledPromise)
{
    ASSERT_TRUE(Append(JUMP, {PromOp(NewPromise(8))}));
    EXPECT_EQ(Finalize(), nullptr);
    EXPECT_EQ(Report(), "There are still 1 unfulfilled promises");
}

TEST_F(BuilderTest, ResolvedPromiseIsServedAtOnceAndFloatPromisesKeepTheirBits)
{
    Promise *target = NewPromise(8);
    // Resolved before anything subscribes, so the value has to reach the slot during Append
    // itself.
    Resolve(target, -42);
    ASSERT_TRUE(Append(PUSHFUN, {PromOp(target), IntOp(0)}));
    EXPECT_EQ(exeb_->promc, 0) << "raised and lowered again within the call";
    Promise *number = NewPromise(8);
    ASSERT_TRUE(Append(PUSHFLT, {PromOp(number)}));
    // The promise does not know which type it carries. Passing an integer 2 here would put the
    // integer's bits into a float slot.
    double value = 2.5;  // a float promise's bytes are stored as they are
    Promise_Resolve(number, &value, sizeof value);
    ExePtr exe = Finalize();
    ASSERT_TRUE(exe);
    EXPECT_EQ(ListingOf(exe.get()), "PUSHFUN -42, 0; PUSHFLT 2.5");
}

// ---- running out of memory -----------------------------------------------------

// Arena hooks that count live blocks and refuse every request once `allowed`
// reaches zero (negative: no limit).
struct Budget {
    // Positive values count down with each granted request, and refusal starts at zero. A negative
    // value never reaches zero, so it stands for no limit.
    int allowed = -1;
    int live = 0;
    int calls = 0;
};

void *budget_malloc(void *userp, int size)
{
    Budget *b = static_cast<Budget *>(userp);
    b->calls++;
    // A refused request leaves live alone, so live counts just the blocks that were handed out and
    // must come back.
    if (b->allowed == 0) return nullptr;
    if (b->allowed > 0) b->allowed--;
    b->live++;
    return malloc(static_cast<size_t>(size));
}

void budget_free(void *userp, void *addr)
{
    static_cast<Budget *>(userp)->live--;
    free(addr);
}

// A builder in an arena whose every object gets a chunk of its own (chunk size
// 0), so that each arena request is one hook call.
class BuilderMemoryTest : public testing::Test {
   protected:
    void SetUp() override
    {
        // The budget is passed as the hooks' user pointer, so each test counts its own blocks.
        alloc_ = BPAlloc_Init2(0, 0, &budget_, budget_malloc, budget_free);
        ASSERT_NE(alloc_, nullptr);
        Error_Init(&error_);
    }
    void TearDown() override
    {
        Error_Free(&error_);
        BPAlloc_Free(alloc_);
        // Checked after the arena is freed, since that is when its blocks return through
        // budget_free. This also covers blocks left behind by a creation that failed halfway.
        EXPECT_EQ(budget_.live, 0) << "every arena block is given back";
    }
    // A builder, then no more arena memory.
    void NewBuilderThenRefuse()
    {
        // The builder is created under an open budget; closing it earlier would make creation fail
        // and not the append under test.
        exeb_ = ExeBuilder_New(alloc_);
        ASSERT_NE(exeb_, nullptr);
        budget_.allowed = 0;
    }
    void ExpectNoMemory()
    {
        // Fatal on purpose: without a report there would be no message to compare.
        ASSERT_TRUE(error_.occurred);
        EXPECT_STREQ(error_.message, "No memory");
        EXPECT_TRUE(error_.internal);
    }

    Budget budget_;
    BPAlloc *alloc_ = nullptr;
    ExeBuilder *exeb_ = nullptr;
    Error error_;
};

TEST_F(BuilderMemoryTest, NewFailsWithoutReportWhenAnyOfItsThreeBlocksIsRefused)
{
    for (int allowed = 0; allowed < 3; allowed++) {
        // Set again in each round, because the hook counts it down. The values 0, 1 and 2 refuse
        // the first, second and third block in turn, and 3 below is just enough.
        budget_.allowed = allowed;
        EXPECT_EQ(ExeBuilder_New(alloc_), nullptr) << "allowed " << allowed;
    }
    budget_.allowed = 3;
    EXPECT_NE(ExeBuilder_New(alloc_), nullptr);
}

TEST_F(BuilderMemoryTest, ReservingAnInstruction)
{
    NewBuilderThenRefuse();
    // NOPE takes no operands, so instruction space is the one thing these appends need. The loop
    // ends at the first append that wants a new bucket, and the failed one must not be counted.
    int appended = 0;
    while (ExeBuilder_Append(exeb_, &error_, NOPE, nullptr, 0, 0, 0)) appended++;
    ExpectNoMemory();
    EXPECT_GT(appended, 0) << "the first bucket is part of the list";
    EXPECT_EQ(ExeBuilder_InstrCount(exeb_), appended);
}

TEST_F(BuilderMemoryTest, AppendingAString)
{
    NewBuilderThenRefuse();
    std::string text(5000, 's');  // more than the data list's first bucket
    Operand op = StrOp(text.c_str());
    EXPECT_FALSE(ExeBuilder_Append(exeb_, &error_, PUSHSTR, &op, 1, 0, 0));
    ExpectNoMemory();
}

TEST_F(BuilderMemoryTest, SubscribingAPromise)
{
    exeb_ = ExeBuilder_New(alloc_);
    ASSERT_NE(exeb_, nullptr);
    // The promise needs arena memory too, so it is made before the budget closes; that is why
    // NewBuilderThenRefuse does not fit here. What is left to fail is the subscription.
    Promise *target = Promise_New(alloc_, 8);
    ASSERT_NE(target, nullptr);
    budget_.allowed = 0;
    Operand op = PromOp(target);
    EXPECT_FALSE(ExeBuilder_Append(exeb_, &error_, JUMP, &op, 1, 0, 0));
    ExpectNoMemory();
}

TEST_F(BuilderMemoryTest, AllocatingTheExecutable)
{
    exeb_ = ExeBuilder_New(alloc_);
    ASSERT_NE(exeb_, nullptr);
    Operand op = StrOp("x");
    ASSERT_TRUE(ExeBuilder_Append(exeb_, &error_, PUSHSTR, &op, 1, 0, 0));
    // The finished program comes from the heap and not from the arena, so the budget stays open
    // and the heap is refused instead. The count taken here shows afterwards that nothing was left
    // allocated.
    int live_before = FailingHeap_Live();
    {
        // The refusal lasts for this block only, so the checks after it run with a working heap.
        HeapRefusal limit(0);
        EXPECT_EQ(ExeBuilder_Finalize(exeb_, &error_), nullptr);
    }
    ExpectNoMemory();
    EXPECT_EQ(FailingHeap_Live(), live_before);
}

// Refusing the n-th arena request for every n along a whole build: each run
// either completes or stops with one "No memory" report, and gives every
// block back.
TEST(BuilderMemorySweep, EveryRefusalIsReportedAndLeaksNothing)
{
    const std::string long_text(5000, 'q');
    int refusals = 0;
    // No end condition: each round grants one request more, until a build completes and breaks out
    // below.
    for (int allowed = 0;; allowed++) {
        Budget budget;
        budget.allowed = allowed;
        BPAlloc *alloc = BPAlloc_Init2(0, 0, &budget, budget_malloc, budget_free);
        Error error;
        Error_Init(&error);
        bool done = false;
        // With the smallest budgets even the arena cannot be created, and then there is nothing to
        // build or free.
        if (alloc != nullptr) {
            ExeBuilder *exeb = ExeBuilder_New(alloc);
            Promise *target = Promise_New(alloc, 8);
            // Later steps run only while ok holds, so a null builder or promise is never passed to
            // Append.
            bool ok = exeb != nullptr && target != nullptr;
            Operand jump = PromOp(target), str = StrOp(long_text.c_str());
            ok = ok && ExeBuilder_Append(exeb, &error, JUMP, &jump, 1, 0, 0);
            for (int i = 0; ok && i < 150; i++)
                ok = ExeBuilder_Append(exeb, &error, PUSHSTR, &str, 1, 0, 0);
            if (ok) {
                // One jump and 150 strings give the index 151, the end of the program, as the
                // jump's target.
                int64_t end = ExeBuilder_InstrCount(exeb);
                Promise_Resolve(target, &end, sizeof end);
                Executable *exe = ExeBuilder_Finalize(exeb, &error);
                done = exe != nullptr;
                if (exe) Executable_Free(exe);
            }
            // The report is optional here: a refusal while creating the builder or the promise
            // returns null and leaves the error record untouched.
            if (error.occurred) {
                EXPECT_STREQ(error.message, "No memory") << allowed;
            }
            BPAlloc_Free(alloc);
        }
        Error_Free(&error);
        EXPECT_EQ(budget.live, 0) << "allowed " << allowed;
        // The first round that finishes ends the sweep, since larger budgets would only repeat it.
        if (done) break;
        refusals++;
        // Stops the test if no budget ever suffices, which would otherwise loop without end.
        ASSERT_LT(allowed, 10000);
    }
    // Guards against an empty sweep: had the build needed few arena requests, the rounds above
    // would have tested little.
    EXPECT_GT(refusals, 150) << "every string of the build needs arena memory";
}

// ---- contract violations ------------------------------------------------------

TEST_F(BuilderTest, ContractViolationsStopWithTheConditionText)
{
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork, which is more dependable when threads may exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    Operand op = IntOp(1);
    EXPECT_DEATH(ExeBuilder_Append(nullptr, &error_, NOPE, nullptr, 0, 0, 0),
                 "Assertion failed: exeb != NULL");
    EXPECT_DEATH(ExeBuilder_Append(exeb_, &error_, NOPE, &op, -1, 0, 0),
                 "Assertion failed: opc >= 0");
    // The operand has the promise type but no promise behind it. The brackets and the dot are
    // escaped in the expected text because it is matched as a regular expression.
    Operand null_promise = PromOp(nullptr);
    EXPECT_DEATH(ExeBuilder_Append(exeb_, &error_, JUMP, &null_promise, 1, 0, 0),
                 "Assertion failed: opv\\[i\\]\\.as_promise != NULL");
    EXPECT_DEATH(ExeBuilder_Finalize(nullptr, &error_), "Assertion failed: exeb != NULL");
    EXPECT_DEATH(ExeBuilder_New(nullptr), "Assertion failed: alloc != NULL");
}

}  // namespace
