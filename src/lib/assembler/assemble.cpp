#include "velk/assembler/assemble.h"

#include <climits>
#include <cstdint>

#include "velk/assembler/statements.h"
#include "velk/common/exebuilder_append.h"
#include "velk/common/float_text.h"
#include "velk/utils/assert.h"
#include "velk/utils/bpalloc.h"
#include "velk/utils/labellist.h"
#include "velk/utils/numtext.h"
#include "velk/utils/shortcopy.h"

namespace velk {

using velk_internal::NUMTEXT_OK;
using velk_internal::NumText_ToInt64;

// The assembler reads bytecode text in one pass with the statement grammar
// (statements.h) and appends each statement to an ExeBuilder as soon as it
// is read: this file gives each part of a statement its meaning. Labels
// used before their definition are promises that the builder subscribes
// and the definition resolves.

namespace {

using namespace velk_internal::asmtext;

// Width of an integer operand, named in the message for a literal that does not fit.
constexpr int INT_OPERAND_BITS = 64;
static_assert(sizeof(int64_t) * CHAR_BIT == INT_OPERAND_BITS, "integer operands are 64-bit");

struct Assembly;
bool appendInstruction(Assembly *as, Slice opcode_name, int opcode, int opc);

// The statement grammar's sink that assembles: what a statement's parts
// mean, and the builder that takes its instruction.
struct Assembly {
    // The text as given, for the places and the error record of reports.
    // The grammar's cursor is a copy of its own: this record's address goes
    // to the builder with the operands, and a cursor in it would be kept in
    // memory instead of registers, at 4 % of assemble (callgrind, bytecode
    // of the 200 kB program: 11,229,752 instructions with the cursor apart,
    // 11,716,873 with it here).
    Cursor text;
    BPAlloc *alloc;  // holds the label list, the builder and the string copies
    LabelList *labels;
    ExeBuilder *exeb;
    // The operands of the statement being read: an array apart (assemble's
    // own), one slot more than a statement holds, for the operand the
    // grammar then refuses. The builder's calls take the array's address;
    // as a member, that address would be this record's too, whose fields
    // would then be read again from memory after every call, at 1.2 % of
    // assemble (callgrind, bytecode of the 200 kB program: 11,100,905
    // instructions with the array here, 10,971,581 apart).
    Operand *opv;

    void onStart(const char *) {}

    // Gives the label the index of the instruction its statement appends.
    bool onLabel(Slice label, const char *)
    {
        // A label's promise resolves once only, so a second definition is
        // refused instead of being carried out.
        if (LabelList_IsDefined(labels, label.start, label.length)) {
            ASM_REPORT_AT(&text, false, label.start, label.length, "Label %.*s is defined twice",
                          label.length, label.start);
            return false;
        }
        if (!LabelList_SetLabel(labels, label.start, label.length, ExeBuilder_InstrCount(exeb))) {
            ASM_REPORT_AT(&text, true, label.start, label.length, "Out of memory");
            return false;
        }
        return true;
    }

    bool onOpcode(Slice name, int opcode)
    {
        if (opcode >= 0) return true;
        ASM_REPORT_AT(&text, false, name.start, name.length, "Opcode %.*s doesn't exist",
                      name.length, name.start);
        return false;
    }

    void onComma(int, const char *) {}

    bool onStatement(Slice opcode_name, int opcode, int opc, const char *)
    {
        return appendInstruction(this, opcode_name, opcode, opc);
    }

    // ---------------------------------------------------------------------------
    // Operand values
    // ---------------------------------------------------------------------------

    // A string's bytes, copied as they are (without the quotes).
    bool onString(Slice quoted, int index)
    {
        int length = quoted.length - 2;
        // The text's size is an int, so the copy and its NUL fit an int too.
        char *copy = static_cast<char *>(BPAlloc_Malloc(alloc, length + 1));
        if (copy == nullptr) {
            ASM_REPORT_AT(&text, true, quoted.start, quoted.length, "No memory");
            return false;
        }
        velk_internal::copy_short_bytes(copy, quoted.start + 1, static_cast<size_t>(length));
        copy[length] = '\0';
        opv[index].type = OPTP_STRING;
        opv[index].as_string = copy;
        return true;
    }

    bool onInteger(Slice digits, uint64_t short_value, int index)
    {
        int64_t value = static_cast<int64_t>(short_value);
        if (digits.length > SHORT_INTEGER_DIGITS &&
            NumText_ToInt64(digits.start, digits.length, &value) != NUMTEXT_OK) {
            ASM_REPORT_AT(&text, false, digits.start, digits.length,
                          "Integer literal is too big to be represented in %d bits",
                          INT_OPERAND_BITS);
            return false;
        }
        opv[index].type = OPTP_INT;
        opv[index].as_int = value;
        return true;
    }

    // The value is built digit by digit in double precision, not rounded
    // from the decimal text: 0.3 gives 3 * 0.1 = 0.30000000000000004.
    // Executables compare floats exactly, so test files are written against
    // this arithmetic, which lives in common/float_text.h so that the
    // disassembler's search for the text of a value runs exactly the same
    // operations.
    bool onFloat(Slice digits, int index)
    {
        opv[index].type = OPTP_FLOAT;
        opv[index].as_float =
            Float_FromAssemblerText(digits.start, static_cast<size_t>(digits.length));
        return true;
    }

    // A label reference is the label's 8-byte promise of an instruction index.
    bool onName(Slice name, int index)
    {
        Promise *promise = LabelList_GetLabel(labels, name.start, name.length);
        if (promise == nullptr) {
            ASM_REPORT_AT(&text, true, name.start, name.length, "No memory");
            return false;
        }
        opv[index].type = OPTP_PROMISE;
        opv[index].as_promise = promise;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------

// appendInstruction for the operand lists it does not take inline: a label
// and an int (a function's body and its argument count) have an append of
// their own, anything else takes the checked path. Kept out of line so that
// the statement loop stays as it compiles best.
[[gnu::noinline]] bool appendOtherShape(Assembly *as, int opcode, const Operand *opv, int opc,
                                        int offset, int length)
{
    if (opc == 2 && opv[0].type == OPTP_PROMISE && opv[1].type == OPTP_INT)
        return ExeBuilder_AppendPromiseInt(as->exeb, as->text.error, opcode, opv[0].as_promise,
                                           opv[1].as_int, offset, length);
    return ExeBuilder_Append(as->exeb, as->text.error, opcode, opv, opc, offset, length);
}

// Appends the statement's instruction. The commonest operand lists take the
// builder's inline appends, which write the record in place when it fits its
// row and hand anything else to ExeBuilder_Append with the same operands, so
// every check and message is the checked path's.
bool appendInstruction(Assembly *as, Slice opcode_name, int opcode, int opc)
{
    ExeBuilder *exeb = as->exeb;
    Error *error = as->text.error;
    const Operand *opv = as->opv;
    // The builder's own reports name the opcode's place.
    int offset = offsetOf(&as->text, opcode_name.start);
    int length = opcode_name.length;
    if (opc == 0) return ExeBuilder_AppendPlain(exeb, error, opcode, offset, length);
    int type = opv[0].type;
    if (opc == 1) {
        if (type == OPTP_INT)
            return ExeBuilder_AppendInts(exeb, error, opcode, 1, opv[0].as_int, 0, offset, length);
        if (type == OPTP_FLOAT)
            return ExeBuilder_AppendFloat(exeb, error, opcode, opv[0].as_float, offset, length);
        if (type == OPTP_STRING)
            return ExeBuilder_AppendString(exeb, error, opcode, opv[0].as_string, offset, length);
        if (type == OPTP_PROMISE)
            return ExeBuilder_AppendPromise(exeb, error, opcode, opv[0].as_promise, offset, length);
    } else if (opc == 2 && type == OPTP_INT && opv[1].type == OPTP_INT) {
        return ExeBuilder_AppendInts(exeb, error, opcode, 2, opv[0].as_int, opv[1].as_int, offset,
                                     length);
    }
    return appendOtherShape(as, opcode, opv, opc, offset, length);
}

// program -> { statement ";" } [ statement ]
// Appends every statement, then finalizes once every used label is defined.
Executable *assembleProgram(Assembly *as, Source *source)
{
    Cursor text = as->text;
    if (!readProgram(&text, as)) return nullptr;
    // Failures after the last statement belong to the end of the text.
    int end = offsetOf(&as->text, as->text.end);
    int64_t unresolved = LabelList_GetUnresolvedCount(as->labels);
    if (unresolved > 0) {
        Error_ReportAt(as->text.error, false, end, 0, "%lld unresolved labels",
                       static_cast<long long>(unresolved));
        return nullptr;
    }
    Executable *exe = ExeBuilder_Finalize2(as->exeb, as->text.error, end, 0);
    if (exe != nullptr) Executable_SetSource(exe, source);
    return exe;
}

}  // namespace

// assemble, into which the whole grammar is inlined, has its registers
// allocated by GCC over the function as one region (-fira-region=one on
// this file, CMakeLists.txt). By default the operand loop is a region of its
// own, and each statement with operands then pays for moving the loop's
// registers in and out and for spilling the opcode around it: 2.3 % of
// assemble (callgrind, bytecode of the 200 kB program: 11,227,274
// instructions by default, 10,971,581 with one region).
Executable *assemble(Source *source, Error *error)
{
    VELK_ASSERT(source != NULL);
    VELK_ASSERT(error != NULL);
    BPAlloc *alloc = BPAlloc_Init(-1);
    if (alloc == nullptr) {
        Error_ReportAt(error, true, 0, 0, "No memory");
        return nullptr;
    }
    LabelList *labels = LabelList_New(alloc);
    if (labels == nullptr) {
        Error_ReportAt(error, true, 0, 0, "No memory");
        BPAlloc_Free(alloc);
        return nullptr;
    }
    ExeBuilder *exeb = ExeBuilder_New(alloc);
    if (exeb == nullptr) {
        Error_ReportAt(error, true, 0, 0, "No memory");
        LabelList_Free(labels);
        BPAlloc_Free(alloc);
        return nullptr;
    }
    const char *body = Source_GetBody(source);
    Assembly as = {};
    as.text = {body, body + Source_GetSize(source), body, error};
    as.alloc = alloc;
    as.labels = labels;
    as.exeb = exeb;
    Operand opv[ASM_STATEMENT_OPERANDS + 1];
    as.opv = opv;
    Executable *exe = assembleProgram(&as, source);
    LabelList_Free(labels);
    BPAlloc_Free(alloc);
    return exe;
}

}  // namespace velk
