/*
 * Checks the life of a compiled program, from building and fetching to sources, reference counts,
 * dumps and contract stops. Most tests build a small program from a list of instructions through
 * BuildExe, whose ExePtr frees it at scope end, then compare what the Executable_ calls report
 * with that list. Output sent to a FILE * is caught in memory and compared as a string. The death
 * tests at the end use a program laid out by hand, because they need states such as a string slot
 * outside the data area.
 */
#include "velk/common/executable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bytecode.h"
#include "velk/common/equiv.h"
#include "failing_heap.h"
#include "listing.h"
#include "velk/utils/source.h"

using namespace velk;

namespace {

// Everything written to a FILE *, read back when the stream is closed.
class MemStream {
   public:
    MemStream() : file_(open_memstream(&buf_, &len_)) {}
    ~MemStream()
    {
        // The stream must be closed first, since fclose still writes to the buffer and its length;
        // free before it would leave the stream with a dangling pointer.
        Close();
        free(buf_);
    }
    FILE *file() { return file_; }
    // Closing flushes the stream, and until then buf_ and len_ need not match what was written.
    // After this call file() returns null, so all writing has to come first.
    std::string Text()
    {
        Close();
        return std::string(buf_, len_);
    }

   private:
    void Close()
    {
        // The destructor closes again after Text has done so; the null check makes that second
        // call do nothing.
        if (file_ != nullptr) fclose(file_);
        file_ = nullptr;
    }
    char *buf_ = nullptr;
    size_t len_ = 0;
    // Declared last on purpose: members are initialised in this order, so buf_ and len_ get their
    // defaults before open_memstream receives their addresses.
    FILE *file_;
};

Source *MakeSource(const char *text)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("prog", text, -1, &error);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one. The caller owns the reference it gets and ends it with Source_Free.
    EXPECT_NE(src, nullptr);
    Error_Free(&error);
    return src;
}

// ---- fetching ---------------------------------------------------------------

TEST(ExecutableFetch, DecodesEveryOperandTypeWithFullCapacity)
{
    // -5000000000 does not fit in 32 bits, so a narrowed operand would show up in the listing.
    ExePtr exe = BuildExe({{PUSHINT, {IntOp(-5000000000)}},
                           {PUSHFLT, {FltOp(2.5)}},
                           {PUSHSTR, {StrOp("hi")}},
                           {CALL, {IntOp(2), IntOp(1)}},
                           {ADD, {}}});
    ASSERT_TRUE(exe);
    EXPECT_EQ(ListingOf(exe.get()),
              "PUSHINT -5000000000; PUSHFLT 2.5; PUSHSTR \"hi\"; CALL 2, 1; ADD");

    // opc goes in as the capacity of opv and comes out as the number of operands stored.
    int opcode = -1, opc = MAX_OPS;
    Operand opv[MAX_OPS];
    ASSERT_TRUE(Executable_Fetch(exe.get(), 2, &opcode, opv, &opc));
    EXPECT_EQ(opcode, PUSHSTR);
    ASSERT_EQ(opc, 1);
    EXPECT_EQ(opv[0].type, OPTP_STRING);
    // Compares addresses, not text. "hi" is the program's sole string, so it starts at the first
    // byte of the data area.
    EXPECT_EQ(opv[0].as_string, exe->head) << "strings point into the data area, not copies";
}

TEST(ExecutableFetch, CapacityLimitsTheOperandsReturned)
{
    ExePtr exe = BuildExe({{CALL, {IntOp(2), IntOp(1)}}, {ADD, {}}});
    ASSERT_TRUE(exe);
    Operand opv[MAX_OPS];
    // A marker in the slot just past the capacity of 1; CALL's second operand, 1, would overwrite
    // it.
    opv[1] = IntOp(99);
    int opc = 1;
    ASSERT_TRUE(Executable_Fetch(exe.get(), 0, nullptr, opv, &opc));
    EXPECT_EQ(opc, 1);
    EXPECT_EQ(opv[0].as_int, 2);
    EXPECT_EQ(opv[1].as_int, 99) << "nothing is written past the capacity";

    // The previous fetch left its count of 1 here, so the capacity must be set again before each
    // call.
    opc = MAX_OPS;
    ASSERT_TRUE(Executable_Fetch(exe.get(), 1, nullptr, opv, &opc));
    EXPECT_EQ(opc, 0);
}

TEST(ExecutableFetch, OptionalOutputsAndTheEnd)
{
    ExePtr exe = BuildExe({{PUSHINT, {IntOp(7)}}});
    ASSERT_TRUE(exe);
    int opcode = -1, opc = 3;
    EXPECT_TRUE(Executable_Fetch(exe.get(), 0, &opcode, nullptr, &opc));
    EXPECT_EQ(opcode, PUSHINT);
    EXPECT_EQ(opc, 3) << "without opv the count is left alone";
    EXPECT_TRUE(Executable_Fetch(exe.get(), 0, nullptr, nullptr, nullptr));

    opcode = -1;
    Operand opv[MAX_OPS];
    opc = MAX_OPS;
    // Index 1 is one past the last instruction. This is how a loop over a program ends, so it
    // returns false and leaves the outputs as they were.
    EXPECT_FALSE(Executable_Fetch(exe.get(), 1, &opcode, opv, &opc));
    EXPECT_EQ(opcode, -1);
    EXPECT_EQ(opc, MAX_OPS);
}

TEST(ExecutableFetch, EmptyProgram)
{
    ExePtr exe = BuildExe({});
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->bodyl, 0);
    EXPECT_EQ(exe->headl, 0);
    EXPECT_EQ(exe->refs, 1);
    EXPECT_EQ(exe->src, nullptr);
    EXPECT_FALSE(Executable_Fetch(exe.get(), 0, nullptr, nullptr, nullptr));
    MemStream out;
    Executable_Dump2(exe.get(), out.file());
    EXPECT_EQ(out.Text(), "");
}

// ---- spans and sources --------------------------------------------------------

TEST(ExecutableSource, SpansAreHiddenUntilASourceIsAttached)
{
    // The two numbers after the operands are the span's offset and length. Offset 9 lies past the
    // seven bytes of the source used below, yet it is reported as stored.
    ExePtr exe = BuildExe({{PUSHINT, {IntOp(1)}, 4, 1}, {RETURN, {IntOp(0)}, 9, 0}});
    ASSERT_TRUE(exe);
    EXPECT_EQ(Executable_GetInstrOffset(exe.get(), 0), -1);
    EXPECT_EQ(Executable_GetInstrLength(exe.get(), 0), -1);
    EXPECT_EQ(Executable_GetSource(exe.get()), nullptr);

    Source *src = MakeSource("x = 1;\n");
    ASSERT_TRUE(Executable_SetSource(exe.get(), src));
    EXPECT_EQ(Executable_GetSource(exe.get()), src);
    EXPECT_EQ(src->refs, 2) << "the executable holds a reference of its own";
    EXPECT_EQ(Executable_GetInstrOffset(exe.get(), 0), 4);
    EXPECT_EQ(Executable_GetInstrLength(exe.get(), 0), 1);
    EXPECT_EQ(Executable_GetInstrOffset(exe.get(), 1), 9);
    EXPECT_EQ(Executable_GetInstrLength(exe.get(), 1), 0);
    // Bad indexes give -1 here, even negative ones, whereas Executable_Fetch stops on a negative
    // index. Index 2 is the first past the end.
    for (int index : {-1, 2, 1000}) {
        EXPECT_EQ(Executable_GetInstrOffset(exe.get(), index), -1) << index;
        EXPECT_EQ(Executable_GetInstrLength(exe.get(), index), -1) << index;
    }
    EXPECT_EQ(SpansOf(exe.get()), "4:1 9:0");
    exe.reset();
    EXPECT_EQ(src->refs, 1) << "freeing the executable drops its reference";
    Source_Free(src);
}

TEST(ExecutableRefs, TwoCopiesNeedThreeFrees)
{
    int live_before = FailingHeap_Live();
    // Taken out of its ExePtr so that the test can do each free by hand.
    Executable *exe = BuildExe({{PUSHSTR, {StrOp("hi")}}}).release();
    ASSERT_NE(exe, nullptr);
    Source *src = MakeSource("\"hi\";");
    Executable_SetSource(exe, src);
    EXPECT_EQ(FailingHeap_Live(), live_before + 2) << "one block each for program and source";

    // A copy is the same pointer with the count raised, so two copies take refs from 1 to 3.
    EXPECT_EQ(Executable_Copy(exe), exe);
    EXPECT_EQ(Executable_Copy(exe), exe);
    EXPECT_EQ(exe->refs, 3);
    Executable_Free(exe);
    Executable_Free(exe);
    EXPECT_EQ(exe->refs, 1);
    EXPECT_EQ(src->refs, 2);
    EXPECT_EQ(ListingOf(exe), "PUSHSTR \"hi\"") << "still whole after two frees";
    Executable_Free(exe);
    // exe is gone after the third free; from here just src may be read, kept alive by the test's
    // own reference.
    EXPECT_EQ(src->refs, 1);
    EXPECT_EQ(FailingHeap_Live(), live_before + 1) << "the program's block is released";
    Source_Free(src);
    EXPECT_EQ(FailingHeap_Live(), live_before);
}

// ---- dumping --------------------------------------------------------------------

TEST(ExecutableDump, ListsEveryInstructionWithTrailingSpaces)
{
    ExePtr exe = BuildExe({{PUSHINT, {IntOp(5)}},
                           {PUSHSTR, {StrOp("hi")}},
                           {ADD, {}},
                           {PUSHFLT, {FltOp(0.1)}},
                           {CALL, {IntOp(2), IntOp(-1)}}});
    ASSERT_TRUE(exe);
    MemStream out;
    Executable_Dump2(exe.get(), out.file());
    EXPECT_EQ(out.Text(),
              "0: PUSHINT 5 \n1: PUSHSTR [hi] \n2: ADD \n3: PUSHFLT 0.100000 \n4: CALL 2 -1 \n");

    testing::internal::CaptureStderr();
    Executable_Dump(exe.get());
    std::string err = testing::internal::GetCapturedStderr();
    // The first 36 characters are lines of 14 and 17 plus "2: AD", which ends the comparison in
    // the middle of ADD.
    EXPECT_EQ(err.substr(0, 36), "0: PUSHINT 5 \n1: PUSHSTR [hi] \n2: AD");
}

// ---- contract violations -------------------------------------------------------

// A hand-made program whose PUSHSTR slot points past its 3-byte data area.
struct BrokenProgram {
    Executable exe;
    Instruction body[1];
    // Four bytes, of which headl counts three, so offsets 0 to 2 are valid and offset 3 is the
    // first one refused.
    char head[4] = "hi";
    BrokenProgram() : exe{}, body{}
    {
        body[0].opcode = PUSHSTR;
        body[0].operands[0] = 3;
        exe.refs = 1;
        exe.headl = 3;
        exe.bodyl = 1;
        // These pointers lead into this same object, so a copied BrokenProgram would still refer
        // to the original's arrays.
        exe.head = head;
        exe.body = body;
    }
};

using ExecutableDeathTest = testing::Test;

TEST_F(ExecutableDeathTest, ContractViolationsStopWithTheConditionText)
{
    // This style runs the test binary afresh for each death check, and the statement executes in
    // that child process.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(Executable_Copy(nullptr), "Assertion failed: exe != NULL");
    EXPECT_DEATH(
        {
            BrokenProgram p;
            p.exe.refs = 0;
            Executable_Free(&p.exe);
        },
        "Assertion failed: exe->refs >= 0");
    EXPECT_DEATH(
        {
            BrokenProgram p;
            Executable_Fetch(&p.exe, -1, nullptr, nullptr, nullptr);
        },
        "Assertion failed: index >= 0");
    EXPECT_DEATH(
        {
            BrokenProgram p;
            Operand opv[MAX_OPS];
            int opc = MAX_OPS;
            Executable_Fetch(&p.exe, 0, nullptr, opv, &opc);
        },
        "Assertion failed: data_offset < exe->headl");
}

// Every call that reads a program stops on a null one with the quoted
// condition, instead of a fault on the first field it reads.
TEST_F(ExecutableDeathTest, NoProgramStopsWithTheConditionText)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct NullCall {
        const char *name;
        void (*call)();
        const char *condition;
    };
    const NullCall calls[] = {
        {"Free", [] { Executable_Free(nullptr); }, "exe != NULL"},
        {"GetSource", [] { Executable_GetSource(nullptr); }, "exe != NULL"},
        {"GetInstrOffset", [] { Executable_GetInstrOffset(nullptr, 0); }, "exe != NULL"},
        {"GetInstrLength", [] { Executable_GetInstrLength(nullptr, 0); }, "exe != NULL"},
        {"Fetch", [] { Executable_Fetch(nullptr, 0, nullptr, nullptr, nullptr); }, "exe != NULL"},
        {"Dump2", [] { Executable_Dump2(nullptr, stderr); }, "exe != NULL"},
        {"EquivFirst",
         [] {
             // The other argument is a real program, so the stop can come from the null one alone.
             BrokenProgram p;
             Executable_Equiv(nullptr, &p.exe, nullptr, "");
         },
         "exe1 != NULL"},
        {"EquivSecond",
         [] {
             BrokenProgram p;
             Executable_Equiv(&p.exe, nullptr, nullptr, "");
         },
         "exe2 != NULL"},
    };
    for (const NullCall &c : calls) {
        // All rows share one EXPECT_DEATH line, so the trace tells which call failed.
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), std::string("Assertion failed: ") + c.condition);
    }
}

}  // namespace
