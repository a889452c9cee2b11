#include "assembler/assemble.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/exebuilder.h"
#include "common/float_text.h"
#include "utils/assert.h"
#include "utils/bpalloc.h"
#include "utils/labellist.h"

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
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = CC_SPACE;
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
// Cursor
// ---------------------------------------------------------------------------

// The text being assembled; cur never passes len. The text need not be
// NUL-terminated, so every read is bounded by len.
struct AsmContext {
    const char *str;
    uint64_t len;
    uint64_t cur;
};

// A stretch of the text.
struct Slice {
    uint64_t offset;
    uint64_t length;
};

// What a statement's parsing needs besides the cursor.
struct Assembly {
    AsmContext ctx;
    BPAlloc *alloc;  // holds the label list, the builder and the string copies
    LabelList *labels;
    ExeBuilder *exeb;
    Error *error;
};

bool atEnd(const AsmContext *ctx)
{
    return ctx->cur == ctx->len;
}

// Whether the next byte exists and equals c.
bool nextIs(const AsmContext *ctx, char c)
{
    return !atEnd(ctx) && ctx->str[ctx->cur] == c;
}

void skipSpaces(AsmContext *ctx)
{
    while (!atEnd(ctx) && isSpace(ctx->str[ctx->cur])) ctx->cur++;
}

void skipIdentifier(AsmContext *ctx)
{
    while (!atEnd(ctx) && isIdentPart(ctx->str[ctx->cur])) ctx->cur++;
}

// identifier -> ( letter | "_" ) { letter | digit | "_" }; the caller has seen the first byte.
Slice readIdentifier(AsmContext *ctx)
{
    Slice slice = {ctx->cur, 0};
    skipIdentifier(ctx);
    slice.length = ctx->cur - slice.offset;
    return slice;
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// string -> '"' { any byte but '"' } '"'   (no escapes; the bytes are copied as they are)
bool parseStringOperand(Assembly *as, Operand *op)
{
    AsmContext *ctx = &as->ctx;
    ctx->cur++;  // the opening quote
    const char *start = ctx->str + ctx->cur;
    const void *quote = memchr(start, '"', ctx->len - ctx->cur);
    if (quote == nullptr) {
        ctx->cur = ctx->len;
        Error_Report(as->error, false, "End of source inside a string literal");
        return false;
    }
    uint64_t length = static_cast<const char *>(quote) - start;
    // The text's size is an int, so the copy and its NUL fit an int too.
    char *copy = static_cast<char *>(BPAlloc_Malloc(as->alloc, static_cast<int>(length + 1)));
    if (copy == nullptr) {
        Error_Report(as->error, true, "No memory");
        return false;
    }
    memcpy(copy, start, length);
    copy[length] = '\0';
    ctx->cur += length + 1;  // the bytes and the closing quote
    op->type = OPTP_STRING;
    op->as_string = copy;
    return true;
}

// integer -> digit { digit }
bool parseIntegerOperand(Assembly *as, Operand *op)
{
    AsmContext *ctx = &as->ctx;
    int64_t value = 0;
    while (!atEnd(ctx) && isDigit(ctx->str[ctx->cur])) {
        int d = ctx->str[ctx->cur] - '0';
        if (value > (9223372036854775807 - d) / 10) {
            Error_Report(as->error, false,
                         "Integer literal is too big to be represented in %d bits",
                         INT_OPERAND_BITS);
            return false;
        }
        value = value * 10 + d;
        ctx->cur++;
    }
    op->type = OPTP_INT;
    op->as_int = value;
    return true;
}

// floating -> digit { digit } "." digit { digit }
//
// The value is built digit by digit in double precision, not rounded from the
// decimal text: 0.3 gives 3 * 0.1 = 0.30000000000000004. Executables compare
// floats exactly, so test files are written against this arithmetic, which
// lives in common/float_text.h so that the disassembler's search for the
// text of a value runs exactly the same operations.
bool parseFloatingOperand(Assembly *as, Operand *op)
{
    AsmContext *ctx = &as->ctx;
    uint64_t start = ctx->cur;
    while (isDigit(ctx->str[ctx->cur])) ctx->cur++;  // the run is known to end at the "."
    ctx->cur++;                                      // the "."
    while (!atEnd(ctx) && isDigit(ctx->str[ctx->cur])) ctx->cur++;
    op->type = OPTP_FLOAT;
    op->as_float = Float_FromAssemblerText(ctx->str + start, (size_t)(ctx->cur - start));
    return true;
}

// A number is floating when its run of digits is followed by "." and a digit;
// otherwise it is an integer and ends with its digits.
bool isFloatingAhead(const AsmContext *ctx)
{
    uint64_t i = ctx->cur;
    while (i < ctx->len && isDigit(ctx->str[i])) i++;
    return i + 1 < ctx->len && ctx->str[i] == '.' && isDigit(ctx->str[i + 1]);
}

// A label reference is the label's 8-byte promise of an instruction index.
bool parseLabelOperand(Assembly *as, Operand *op)
{
    Slice name = readIdentifier(&as->ctx);
    Promise *promise = LabelList_GetLabel(as->labels, as->ctx.str + name.offset, name.length);
    if (promise == nullptr) {
        Error_Report(as->error, true, "No memory");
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
    if (atEnd(ctx)) {  // the text ended right after a ","
        Error_Report(as->error, false, "End of source where an operand was expected");
        return false;
    }
    char c = ctx->str[ctx->cur];
    if (c == '"') return parseStringOperand(as, op);
    if (isDigit(c)) {
        return isFloatingAhead(ctx) ? parseFloatingOperand(as, op) : parseIntegerOperand(as, op);
    }
    if (isIdentStart(c)) return parseLabelOperand(as, op);
    Error_Report(as->error, false, "Unexpected character '%c'", c);
    return false;
}

// operands -> [ operand { "," operand } ], ended by ";" or the end of the text.
// Stores at most max operands in opv and their count in *opc.
bool parseOperands(Assembly *as, Operand *opv, int max, int *opc)
{
    AsmContext *ctx = &as->ctx;
    *opc = 0;
    if (atEnd(ctx) || nextIs(ctx, ';')) return true;
    for (;;) {
        Operand op;
        if (!parseOperand(as, &op)) return false;
        if (*opc == max) {
            Error_Report(as->error, false, "Too many operands");
            return false;
        }
        opv[(*opc)++] = op;
        skipSpaces(ctx);
        if (atEnd(ctx) || nextIs(ctx, ';')) return true;
        if (!nextIs(ctx, ',')) {
            Error_Report(as->error, false, "Unexpected character '%c' (',' or ';' were expected)",
                         ctx->str[ctx->cur]);
            return false;
        }
        ctx->cur++;
        skipSpaces(ctx);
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
    if (!isIdentStart(ctx->str[ctx->cur])) {
        Error_Report(as->error, false, "Missing opcode");
        return false;
    }
    Slice first = readIdentifier(ctx);
    skipSpaces(ctx);
    *has_label = nextIs(ctx, ':');
    if (!*has_label) {
        *opcode = first;
        return true;
    }
    ctx->cur++;
    skipSpaces(ctx);
    if (atEnd(ctx) || !isIdentStart(ctx->str[ctx->cur])) {
        Error_Report(as->error, false, "Missing opcode after label");
        return false;
    }
    *label = first;
    *opcode = readIdentifier(ctx);
    skipSpaces(ctx);
    return true;
}

// Gives the label the index of the instruction its statement appends.
bool defineLabel(Assembly *as, Slice label)
{
    const char *name = as->ctx.str + label.offset;
    // A label's promise resolves once only, so a second definition is refused
    // instead of being carried out.
    if (LabelList_IsDefined(as->labels, name, label.length)) {
        Error_Report(as->error, false, "Label %.*s is defined twice",
                     static_cast<int>(label.length), name);
        return false;
    }
    if (!LabelList_SetLabel(as->labels, name, label.length, ExeBuilder_InstrCount(as->exeb))) {
        Error_Report(as->error, true, "Out of memory");
        return false;
    }
    return true;
}

// statement -> [ identifier ":" ] opcode [ operand { "," operand } ] [ ";" ]
// Starts at a byte that is not white space and appends one instruction.
bool assembleStatement(Assembly *as)
{
    Slice label = {0, 0};
    Slice opcode_name;
    bool has_label = false;
    if (!parseLabelAndOpcode(as, &label, &has_label, &opcode_name)) return false;
    // The label is defined before the operands are read, so that a statement
    // may refer to its own label.
    if (has_label && !defineLabel(as, label)) return false;

    // Opcode slices are bounded by the text's int size, so their lengths fit an int.
    const char *name = as->ctx.str + opcode_name.offset;
    int opcode;
    if (!Executable_GetOpcodeBinaryFromName(name, opcode_name.length, &opcode)) {
        Error_Report(as->error, false, "Opcode %.*s doesn't exist",
                     static_cast<int>(opcode_name.length), name);
        return false;
    }
    Operand opv[MAX_STATEMENT_OPERANDS];
    int opc;
    if (!parseOperands(as, opv, MAX_STATEMENT_OPERANDS, &opc)) return false;
    if (nextIs(&as->ctx, ';')) as->ctx.cur++;
    return ExeBuilder_Append(as->exeb, as->error, opcode, opv, opc,
                             static_cast<int>(opcode_name.offset),
                             static_cast<int>(opcode_name.length));
}

// program -> { statement ";" } [ statement ]
// Appends every statement, then finalizes once every used label is defined.
Executable *assembleProgram(Assembly *as, Source *source)
{
    for (;;) {
        skipSpaces(&as->ctx);
        if (atEnd(&as->ctx)) break;
        if (!assembleStatement(as)) return nullptr;
    }
    int64_t unresolved = LabelList_GetUnresolvedCount(as->labels);
    if (unresolved > 0) {
        Error_Report(as->error, false, "%lld unresolved labels",
                     static_cast<long long>(unresolved));
        return nullptr;
    }
    Executable *exe = ExeBuilder_Finalize(as->exeb, as->error);
    if (exe != nullptr) Executable_SetSource(exe, source);
    return exe;
}

}  // namespace

Executable *assemble(Source *source, Error *error)
{
    VELK_ASSERT(source != NULL);
    BPAlloc *alloc = BPAlloc_Init(-1);
    if (alloc == nullptr) {
        Error_Report(error, true, "No memory");
        return nullptr;
    }
    LabelList *labels = LabelList_New(alloc);
    if (labels == nullptr) {
        Error_Report(error, true, "No memory");
        BPAlloc_Free(alloc);
        return nullptr;
    }
    ExeBuilder *exeb = ExeBuilder_New(alloc);
    if (exeb == nullptr) {
        Error_Report(error, true, "No memory");
        LabelList_Free(labels);
        BPAlloc_Free(alloc);
        return nullptr;
    }
    Assembly as = {
        {Source_GetBody(source), static_cast<uint64_t>(Source_GetSize(source)), 0},
        alloc,
        labels,
        exeb,
        error,
    };
    Executable *exe = assembleProgram(&as, source);
    LabelList_Free(labels);
    BPAlloc_Free(alloc);
    return exe;
}
