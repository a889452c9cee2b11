/*
 * Splits each instruction of an assembled program into the text before its jump target, the target
 * as a number, and the text after it, then joins the pieces again with some instructions left out.
 * Keeping targets as numbers lets rendering renumber them from the drop marks alone, without
 * fetching from the executable again. The model is handed out only after its full rendering has
 * been assembled and compared with the program it came from.
 */
#include "cli/reduce/bytecode.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "velk/assembler/assemble.h"
#include "cli/reduce/judge.h"
#include "velk/common/equiv.h"
#include "velk/common/float_text.h"
#include "velk/utils/source.h"

namespace velk::cli {

namespace {

// An operand as the assembler reads it; false when it has no text.
bool operand_text(const Operand &operand, std::string *out)
{
    switch (operand.type) {
        case OPTP_INT:
            // A negative integer gets no text, and one such operand makes the whole model not ok.
            if (operand.as_int < 0) return false;
            *out += std::to_string(operand.as_int);
            return true;
        case OPTP_FLOAT: {
            char buffer[FLOAT_TEXT_MAX];
            if (!Float_FindAssemblerText(operand.as_float, buffer, sizeof buffer)) return false;
            *out += buffer;
            return true;
        }
        case OPTP_STRING:
            // Strings have no escapes: a quote cannot be written.
            if (strchr(operand.as_string, '"') != nullptr) return false;
            *out += '"';
            *out += operand.as_string;
            *out += '"';
            return true;
        default:
            return false;
    }
}

// Assembles the text afresh and compares the two programs; text that yields no source or does not
// assemble counts as different, and the error message is dropped.
bool same_program(const std::string &text, Executable *exe)
{
    Error error;
    Error_Init(&error);
    Source *source = Reduce_Source(text);
    Executable *again = source != nullptr ? assemble(source, &error) : nullptr;
    Error_Free(&error);
    bool same = again != nullptr && Executable_Equiv(exe, again, nullptr, "");
    if (again != nullptr) Executable_Free(again);
    if (source != nullptr) Source_Free(source);
    return same;
}

}  // namespace

BytecodeModel Bytecode_Model(Executable *exe)
{
    BytecodeModel model;
    for (int i = 0; i < exe->bodyl; i++) {
        // count goes in as the room in operands and comes back as the number fetched.
        int opcode = 0, count = MAX_OPS;
        Operand operands[MAX_OPS];
        if (!Executable_Fetch(exe, i, &opcode, operands, &count)) return {};
        std::string before = Executable_GetOpcodeName(opcode), after;
        int target = -1;
        for (int k = 0; k < count; k++) {
            std::string *text = target >= 0 ? &after : &before;
            *text += k == 0 ? " " : ", ";
            // Only the first operand that qualifies becomes the target; the upper bound keeps the
            // cast to int in range. Later operands go to after, with their separators.
            if (Executable_IsTargetOperand(opcode, k) && target < 0 &&
                operands[k].type == OPTP_INT && operands[k].as_int >= 0 &&
                operands[k].as_int <= INT32_MAX / 2) {
                target = static_cast<int>(operands[k].as_int);
                continue;
            }
            if (!operand_text(operands[k], text)) return {};
        }
        model.before.push_back(std::move(before));
        model.target.push_back(target);
        model.after.push_back(std::move(after));
    }
    model.ok = true;
    // An empty drop keeps every instruction, so all targets keep their numbers here.
    if (!same_program(Bytecode_Render(model, {}), exe)) return {};
    return model;
}

std::string Bytecode_Render(const BytecodeModel &model, const std::vector<char> &drop)
{
    size_t n = model.before.size();
    // The new index of every instruction, and of the end.
    std::vector<int> index(n + 1, 0);
    int kept = 0;
    // With three instructions and drop {0, 1, 0}, index becomes {0, 1, 1, 2}: targets 1 and 2 are
    // both written as 1, and a target of 5 becomes 2 + (5 - 3) = 4.
    for (size_t i = 0; i < n; i++) {
        index[i] = kept;
        if (i >= drop.size() || drop[i] == 0) kept++;
    }
    index[n] = kept;
    std::string text;
    for (size_t i = 0; i < n; i++) {
        if (i < drop.size() && drop[i] != 0) continue;
        text += model.before[i];
        // A target past the end (the compiled program's tail, cut from the
        // section) moves as the end does, so both programs keep agreeing.
        int t = model.target[i];
        if (t >= 0)
            text += std::to_string(static_cast<size_t>(t) <= n ? index[static_cast<size_t>(t)]
                                                               : kept + (t - static_cast<int>(n)));
        text += model.after[i];
        text += ";\n";
    }
    return text;
}

}  // namespace velk::cli
