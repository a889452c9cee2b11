#include "velk/assembler/assemble.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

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

// The assembler reads bytecode text in one pass and appends each statement to
// an ExeBuilder as soon as it is parsed. Labels used before their definition
// are promises that the builder subscribes and the definition resolves.
//
//   program   -> { statement ";" } [ statement ]
//   statement -> [ identifier ":" ] opcode [ operand { "," operand } ]
//   operand   -> string | floating | integer | identifier

namespace {

// Operands a statement may hold. More than any opcode takes (MAX_OPS), so an
// operand-count mismatch reaches the builder, which names the opcode in its
// message; eight is the limit the textual format sets for one statement.
constexpr int MAX_STATEMENT_OPERANDS = 8;

// Width of an integer operand, named in the message for a literal that does not fit.
constexpr int INT_OPERAND_BITS = 64;
static_assert(sizeof(int64_t) * CHAR_BIT == INT_OPERAND_BITS, "integer operands are 64-bit");

// ---------------------------------------------------------------------------
// Character classes (the POSIX locale's, for bytes of any value)
// ---------------------------------------------------------------------------

enum CharClass : uint8_t {
    CC_SPACE = 1,     // space, \t, \n, \v, \f, \r
    CC_DIGIT = 2,     // 0-9
    CC_ID_START = 4,  // A-Z, a-z, _
};

constexpr std::array<uint8_t, 256> makeCharClasses()
{
    std::array<uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = CC_SPACE;
    for (int c = '0'; c <= '9'; c++) table[c] = CC_DIGIT;
    for (int c = 'A'; c <= 'Z'; c++) table[c] = CC_ID_START;
    for (int c = 'a'; c <= 'z'; c++) table[c] = CC_ID_START;
    table['_'] = CC_ID_START;
    return table;
}

constexpr std::array<uint8_t, 256> char_classes = makeCharClasses();

constexpr bool hasClass(char c, uint8_t classes)
{
    return (char_classes[static_cast<unsigned char>(c)] & classes) != 0;
}

constexpr bool isSpace(char c)
{
    return hasClass(c, CC_SPACE);
}
constexpr bool isDigit(char c)
{
    return hasClass(c, CC_DIGIT);
}
constexpr bool isIdentStart(char c)
{
    return hasClass(c, CC_ID_START);
}
constexpr bool isIdentPart(char c)
{
    return hasClass(c, CC_ID_START | CC_DIGIT);
}

// ---------------------------------------------------------------------------
// Opcode lookup
// ---------------------------------------------------------------------------

// Every statement names its opcode, so the names are found through an index
// made at compile time from the opcode list, keyed by the length and three
// bytes of the name, chosen so that every name has a slot of its own. Opcode
// names are identifiers, so the assembler's names hold no zero byte and the
// answer is the one Executable_GetOpcodeBinaryFromName gives.
constexpr const char *opcode_names[OPCODE_COUNT] = {
#define VELK_NAME(name, ...) #name,
    VELK_OPCODES(VELK_NAME)
#undef VELK_NAME
};

constexpr int constLength(const char *text)
{
    int n = 0;
    while (text[n] != '\0') n++;
    return n;
}

// Slots of the index: a power of two, under a third full.
constexpr unsigned OPCODE_SLOTS = 128;
static_assert(OPCODE_SLOTS >= 3 * OPCODE_COUNT);
// The key reads the last two bytes, so it needs names of two bytes or more.
constexpr int SHORTEST_KEYED_NAME = 2;

constexpr unsigned opcodeSlot(const char *name, int length)
{
    unsigned first = static_cast<unsigned char>(name[0]);
    unsigned second_last = static_cast<unsigned char>(name[length - 2]);
    unsigned last = static_cast<unsigned char>(name[length - 1]);
    return (first + second_last * 6 + last + static_cast<unsigned>(length) * 6) % OPCODE_SLOTS;
}

// A slot of the index: the name that keys to it, zero-padded, or nothing.
struct OpcodeSlot {
    char name[16];
    uint8_t length;  // 0 for a slot no name keys to
    int8_t row;      // -1 for a slot no name keys to
};

struct OpcodeIndex {
    OpcodeSlot slot[OPCODE_SLOTS];
    int shortest;
    int longest;
    bool one_slot_each;  // no two names key to the same slot
};

constexpr OpcodeIndex makeOpcodeIndex()
{
    OpcodeIndex index{};
    for (unsigned s = 0; s < OPCODE_SLOTS; s++) index.slot[s].row = -1;
    index.shortest = INT_MAX;
    index.one_slot_each = true;
    for (int i = 0; i < OPCODE_COUNT; i++) {
        int length = constLength(opcode_names[i]);
        if (length < index.shortest) index.shortest = length;
        if (length > index.longest) index.longest = length;
        if (length >= 16) continue;  // refused by the assertion below
        OpcodeSlot &slot = index.slot[opcodeSlot(opcode_names[i], length)];
        if (slot.row != -1) index.one_slot_each = false;
        for (int k = 0; k < length; k++) slot.name[k] = opcode_names[i][k];
        slot.length = static_cast<uint8_t>(length);
        slot.row = static_cast<int8_t>(i);
    }
    return index;
}

constexpr OpcodeIndex opcode_index = makeOpcodeIndex();
static_assert(opcode_index.shortest >= SHORTEST_KEYED_NAME);
static_assert(opcode_index.longest < 16, "the names fit their padded copies");
// The lookup reads the one slot a name keys to, so no two names may share
// one: a new opcode that breaks this asks for other factors in opcodeSlot.
static_assert(opcode_index.one_slot_each, "every opcode name has a slot of its own");

template <typename Word>
Word loadWord(const char *p)
{
    Word word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Whether the n bytes at a and b are the same, for n from 2 to 15: the first
// and the last word of the right size cover them all, and reading them
// reads nothing outside the n bytes.
template <typename Word>
bool sameByEnds(const char *a, const char *b, int n)
{
    int last = n - static_cast<int>(sizeof(Word));
    return loadWord<Word>(a) == loadWord<Word>(b) &&
           loadWord<Word>(a + last) == loadWord<Word>(b + last);
}

// The opcode named by the identifier [name, name + length), or -1. Only the
// slot the name keys to can hold it; the length test also refuses an empty
// slot (length 0) and a name too long for any slot.
int findOpcode(const char *name, int length)
{
    if (length < opcode_index.shortest) return -1;
    const OpcodeSlot &slot = opcode_index.slot[opcodeSlot(name, length)];
    if (slot.length != length) return -1;
    bool same = length >= 8   ? sameByEnds<uint64_t>(slot.name, name, length)
                : length >= 4 ? sameByEnds<uint32_t>(slot.name, name, length)
                              : sameByEnds<uint16_t>(slot.name, name, length);
    return same ? slot.row : -1;
}

// ---------------------------------------------------------------------------
// Cursor
// ---------------------------------------------------------------------------

// The text being assembled, read through a byte cursor that never passes end.
// The text need not be NUL-terminated, so every read is bounded by end.
struct AsmContext {
    const char *begin;
    const char *end;
    const char *cur;
};

// A stretch of the text.
struct Slice {
    const char *start;
    int length;  // the text's size is an int, so every stretch of it is too
};

// What a statement's parsing needs besides the cursor.
struct Assembly {
    AsmContext ctx;
    BPAlloc *alloc;  // holds the label list, the builder and the string copies
    LabelList *labels;
    ExeBuilder *exeb;
    Error *error;
};

int offsetOf(const AsmContext *ctx, const char *p)
{
    return static_cast<int>(p - ctx->begin);
}

// Every report names its place: the stretch [start, start + length).
#define REPORT_AT(as, internal, start, length, ...) \
    Error_ReportAt((as)->error, (internal), offsetOf(&(as)->ctx, (start)), (length), __VA_ARGS__)
// A report about the byte under the cursor, or the end of the text (length 0).
#define REPORT_HERE(as, internal, ...) \
    REPORT_AT((as), (internal), (as)->ctx.cur, (as)->ctx.cur == (as)->ctx.end ? 0 : 1, __VA_ARGS__)

const char *skipSpaces(const char *p, const char *end)
{
    while (p != end && isSpace(*p)) p++;
    return p;
}

// skipSpaces between statements: bytecode text puts each statement on a line
// of its own, indented with spaces, which are taken four at a time after
// every line break.
const char *skipLineBreaksAndIndents(const char *p, const char *end)
{
    constexpr uint32_t four_spaces = 0x20202020u;
    // The usual separator, one line break and one indent before a statement
    // that begins the line after them, is taken in one step.
    if (end - p > 5 && p[0] == '\n' && loadWord<uint32_t>(p + 1) == four_spaces && !isSpace(p[5]))
        return p + 5;
    while (p != end && isSpace(*p)) {
        bool line_break = *p == '\n';
        p++;
        if (!line_break) continue;
        for (uint32_t word; end - p >= 4; p += 4) {
            memcpy(&word, p, sizeof word);
            if (word != four_spaces) break;
        }
    }
    return p;
}

const char *skipDigits(const char *p, const char *end)
{
    while (p != end && isDigit(*p)) p++;
    return p;
}

// The end of the identifier bytes from p on. Eight bytes a step with one
// bound check, since the bound check costs as much as the class test, and
// most names (opcodes included) end within the first step; inlined into each
// reader of names, where a call would cost more than most names. Measured
// (callgrind, bytecode of the 200 kB program): four bytes a step cost 1.13 %
// more of assemble (10,999,453 -> 11,124,289 instructions).
[[gnu::always_inline]] inline const char *skipIdentParts(const char *p, const char *end)
{
    for (; end - p >= 8; p += 8) {
        if (!isIdentPart(p[0])) return p;
        if (!isIdentPart(p[1])) return p + 1;
        if (!isIdentPart(p[2])) return p + 2;
        if (!isIdentPart(p[3])) return p + 3;
        if (!isIdentPart(p[4])) return p + 4;
        if (!isIdentPart(p[5])) return p + 5;
        if (!isIdentPart(p[6])) return p + 6;
        if (!isIdentPart(p[7])) return p + 7;
    }
    while (p != end && isIdentPart(*p)) p++;
    return p;
}

// identifier -> ( letter | "_" ) { letter | digit | "_" }; the caller has seen the first byte.
[[gnu::always_inline]] inline Slice readIdentifier(AsmContext *ctx)
{
    const char *p = skipIdentParts(ctx->cur + 1, ctx->end);
    Slice slice = {ctx->cur, static_cast<int>(p - ctx->cur)};
    ctx->cur = p;
    return slice;
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// The first '"' in [p, end), or null. String operands are mostly names of
// a few bytes, for which a call to memchr costs more than the search: their
// first sixteen bytes are searched eight at a time in a word (the lowest
// byte of a little-endian word being the first), and memchr takes the rest.
// Measured (callgrind, bytecode of the 200 kB program): memchr alone costs
// 2.12 % more of assemble (11,027,639 -> 11,261,477 instructions).
const void *findQuote(const char *p, const char *end)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        constexpr uint64_t high = ones * 0x80;
        for (int words = 0; words < 2 && end - p >= 8; words++, p += 8) {
            // The bytes equal to '"' become zero; the lowest byte flagged
            // as zero is always a true one (later flags may be false).
            uint64_t x = loadWord<uint64_t>(p) ^ (ones * '"');
            uint64_t zeros = (x - ones) & ~x & high;
            if (zeros != 0) return p + __builtin_ctzll(zeros) / 8;
        }
    }
    return memchr(p, '"', static_cast<size_t>(end - p));
}

// string -> '"' { any byte but '"' } '"'   (no escapes; the bytes are copied as they are)
bool parseStringOperand(Assembly *as, Operand *op)
{
    AsmContext *ctx = &as->ctx;
    const char *open = ctx->cur;
    const char *start = open + 1;
    const void *quote = findQuote(start, ctx->end);
    if (quote == nullptr) {
        ctx->cur = ctx->end;
        // The literal that never ends: from its quote to the end of the text.
        REPORT_AT(as, false, open, static_cast<int>(ctx->end - open),
                  "End of source inside a string literal");
        return false;
    }
    int length = static_cast<int>(static_cast<const char *>(quote) - start);
    // The text's size is an int, so the copy and its NUL fit an int too.
    char *copy = static_cast<char *>(BPAlloc_Malloc(as->alloc, length + 1));
    if (copy == nullptr) {
        REPORT_AT(as, true, open, length + 2, "No memory");
        return false;
    }
    velk_internal::copy_short_bytes(copy, start, static_cast<size_t>(length));
    copy[length] = '\0';
    ctx->cur = start + length + 1;  // the bytes and the closing quote
    op->type = OPTP_STRING;
    op->as_string = copy;
    return true;
}

// Digit runs up to this long never overflow 64 signed bits.
constexpr int SHORT_INTEGER_DIGITS = 18;

// integer -> digit { digit }; [cursor, digits_end) are the digits and
// short_value their value when there are at most SHORT_INTEGER_DIGITS.
bool parseIntegerOperand(Assembly *as, Operand *op, const char *digits_end, uint64_t short_value)
{
    AsmContext *ctx = &as->ctx;
    const char *start = ctx->cur;
    int length = static_cast<int>(digits_end - start);
    int64_t value = static_cast<int64_t>(short_value);
    if (length > SHORT_INTEGER_DIGITS && NumText_ToInt64(start, length, &value) != NUMTEXT_OK) {
        REPORT_AT(as, false, start, length,
                  "Integer literal is too big to be represented in %d bits", INT_OPERAND_BITS);
        return false;
    }
    ctx->cur = digits_end;
    op->type = OPTP_INT;
    op->as_int = value;
    return true;
}

// floating -> digit { digit } "." digit { digit }; the cursor is at its first
// digit and point at its ".", which a digit follows.
//
// The value is built digit by digit in double precision, not rounded from the
// decimal text: 0.3 gives 3 * 0.1 = 0.30000000000000004. Executables compare
// floats exactly, so test files are written against this arithmetic, which
// lives in common/float_text.h so that the disassembler's search for the
// text of a value runs exactly the same operations.
bool parseFloatingOperand(Assembly *as, Operand *op, const char *point)
{
    AsmContext *ctx = &as->ctx;
    const char *start = ctx->cur;
    ctx->cur = skipDigits(point + 1, ctx->end);
    op->type = OPTP_FLOAT;
    op->as_float = Float_FromAssemblerText(start, static_cast<size_t>(ctx->cur - start));
    return true;
}

// A label reference is the label's 8-byte promise of an instruction index.
bool parseLabelOperand(Assembly *as, Operand *op)
{
    Slice name = readIdentifier(&as->ctx);
    Promise *promise = LabelList_GetLabel(as->labels, name.start, name.length);
    if (promise == nullptr) {
        REPORT_AT(as, true, name.start, name.length, "No memory");
        return false;
    }
    op->type = OPTP_PROMISE;
    op->as_promise = promise;
    return true;
}

// operand -> string | floating | integer | identifier
bool parseOperand(Assembly *as, Operand *op)
{
    AsmContext *ctx = &as->ctx;
    if (ctx->cur == ctx->end) {  // the text ended right after a ","
        REPORT_HERE(as, false, "End of source where an operand was expected");
        return false;
    }
    char c = *ctx->cur;
    if (c == '"') return parseStringOperand(as, op);
    if (isDigit(c)) {
        // A number is floating when its run of digits is followed by "." and
        // a digit; otherwise it is an integer and ends with its digits.
        // The digits' value is taken while they are scanned; it wraps
        // around for runs too long to use it.
        uint64_t short_value = 0;
        const char *digits_end = ctx->cur;
        for (; digits_end != ctx->end && isDigit(*digits_end); digits_end++)
            short_value = short_value * 10 + static_cast<unsigned>(*digits_end - '0');
        if (ctx->end - digits_end >= 2 && digits_end[0] == '.' && isDigit(digits_end[1]))
            return parseFloatingOperand(as, op, digits_end);
        return parseIntegerOperand(as, op, digits_end, short_value);
    }
    if (isIdentStart(c)) return parseLabelOperand(as, op);
    REPORT_HERE(as, false, "Unexpected character '%c'", c);
    return false;
}

// operands -> [ operand { "," operand } ], ended by ";" or the end of the text.
// Stores at most max operands in opv and their count in *opc.
bool parseOperands(Assembly *as, Operand *opv, int max, int *opc)
{
    AsmContext *ctx = &as->ctx;
    *opc = 0;
    if (ctx->cur == ctx->end || *ctx->cur == ';') return true;
    for (;;) {
        Operand op;
        const char *op_start = ctx->cur;
        if (!parseOperand(as, &op)) return false;
        if (*opc == max) {
            REPORT_AT(as, false, op_start, static_cast<int>(ctx->cur - op_start),
                      "Too many operands");
            return false;
        }
        opv[(*opc)++] = op;
        ctx->cur = skipSpaces(ctx->cur, ctx->end);
        if (ctx->cur == ctx->end || *ctx->cur == ';') return true;
        if (*ctx->cur != ',') {
            REPORT_HERE(as, false, "Unexpected character '%c' (',' or ';' were expected)",
                        *ctx->cur);
            return false;
        }
        ctx->cur = skipSpaces(ctx->cur + 1, ctx->end);
    }
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

// label_and_opcode -> [ identifier ":" ] identifier
// Starts at a byte that is not white space; *has_label tells whether a label was read.
bool parseLabelAndOpcode(Assembly *as, Slice *label, bool *has_label, Slice *opcode)
{
    AsmContext *ctx = &as->ctx;
    if (!isIdentStart(*ctx->cur)) {
        REPORT_HERE(as, false, "Missing opcode");
        return false;
    }
    Slice first = readIdentifier(ctx);
    ctx->cur = skipSpaces(ctx->cur, ctx->end);
    *has_label = ctx->cur != ctx->end && *ctx->cur == ':';
    if (!*has_label) {
        *opcode = first;
        return true;
    }
    ctx->cur = skipSpaces(ctx->cur + 1, ctx->end);
    if (ctx->cur == ctx->end || !isIdentStart(*ctx->cur)) {
        REPORT_HERE(as, false, "Missing opcode after label");
        return false;
    }
    *label = first;
    *opcode = readIdentifier(ctx);
    ctx->cur = skipSpaces(ctx->cur, ctx->end);
    return true;
}

// Gives the label the index of the instruction its statement appends.
bool defineLabel(Assembly *as, Slice label)
{
    // A label's promise resolves once only, so a second definition is refused
    // instead of being carried out.
    if (LabelList_IsDefined(as->labels, label.start, label.length)) {
        REPORT_AT(as, false, label.start, label.length, "Label %.*s is defined twice", label.length,
                  label.start);
        return false;
    }
    if (!LabelList_SetLabel(as->labels, label.start, label.length,
                            ExeBuilder_InstrCount(as->exeb))) {
        REPORT_AT(as, true, label.start, label.length, "Out of memory");
        return false;
    }
    return true;
}

// appendInstruction for the operand lists it does not take inline: a label
// and an int (a function's body and its argument count) have an append of
// their own, anything else takes the checked path. Kept out of line so that
// the statement loop stays as it compiles best.
[[gnu::noinline]] bool appendOtherShape(Assembly *as, int opcode, const Operand *opv, int opc,
                                        int offset, int length)
{
    if (opc == 2 && opv[0].type == OPTP_PROMISE && opv[1].type == OPTP_INT)
        return ExeBuilder_AppendPromiseInt(as->exeb, as->error, opcode, opv[0].as_promise,
                                           opv[1].as_int, offset, length);
    return ExeBuilder_Append(as->exeb, as->error, opcode, opv, opc, offset, length);
}

// Appends the statement's instruction. The commonest operand lists take the
// builder's inline appends, which write the record in place when it fits its
// row and hand anything else to ExeBuilder_Append with the same operands, so
// every check and message is the checked path's.
bool appendInstruction(Assembly *as, int opcode, const Operand *opv, int opc, int offset,
                       int length)
{
    ExeBuilder *exeb = as->exeb;
    Error *error = as->error;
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

// statement -> [ identifier ":" ] opcode [ operand { "," operand } ] [ ";" ]
// Starts at a byte that is not white space and appends one instruction.
bool assembleStatement(Assembly *as)
{
    Slice label = {nullptr, 0};
    Slice opcode_name;
    bool has_label = false;
    if (!parseLabelAndOpcode(as, &label, &has_label, &opcode_name)) return false;
    // The label is defined before the operands are read, so that a statement
    // may refer to its own label.
    if (has_label && !defineLabel(as, label)) return false;

    int opcode = findOpcode(opcode_name.start, opcode_name.length);
    if (opcode < 0) {
        REPORT_AT(as, false, opcode_name.start, opcode_name.length, "Opcode %.*s doesn't exist",
                  opcode_name.length, opcode_name.start);
        return false;
    }
    Operand opv[MAX_STATEMENT_OPERANDS];
    int opc;
    if (!parseOperands(as, opv, MAX_STATEMENT_OPERANDS, &opc)) return false;
    if (as->ctx.cur != as->ctx.end && *as->ctx.cur == ';') as->ctx.cur++;
    // The builder's own reports name the opcode's place.
    return appendInstruction(as, opcode, opv, opc, offsetOf(&as->ctx, opcode_name.start),
                             opcode_name.length);
}

// program -> { statement ";" } [ statement ]
// Appends every statement, then finalizes once every used label is defined.
Executable *assembleProgram(Assembly *as, Source *source)
{
    for (;;) {
        as->ctx.cur = skipLineBreaksAndIndents(as->ctx.cur, as->ctx.end);
        if (as->ctx.cur == as->ctx.end) break;
        if (!assembleStatement(as)) return nullptr;
    }
    // Failures after the last statement belong to the end of the text.
    int end = offsetOf(&as->ctx, as->ctx.end);
    int64_t unresolved = LabelList_GetUnresolvedCount(as->labels);
    if (unresolved > 0) {
        Error_ReportAt(as->error, false, end, 0, "%lld unresolved labels",
                       static_cast<long long>(unresolved));
        return nullptr;
    }
    Executable *exe = ExeBuilder_Finalize2(as->exeb, as->error, end, 0);
    if (exe != nullptr) Executable_SetSource(exe, source);
    return exe;
}

}  // namespace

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
    Assembly as = {
        {body, body + Source_GetSize(source), body}, alloc, labels, exeb, error,
    };
    Executable *exe = assembleProgram(&as, source);
    LabelList_Free(labels);
    BPAlloc_Free(alloc);
    return exe;
}

}  // namespace velk
