#pragma once
// Compact one-line renderings of an executable, used by tests to compare a
// whole program against an expected text in one assertion.
#include <cstdio>
#include <string>

#include "velk/common/executable.h"
#include "velk/common/instr.h"

using namespace velk;

// The program in the assembler's own syntax: instructions separated by "; ",
// each the opcode name and then its operands separated by ", " (ints %lld,
// floats %.17g, strings raw in double quotes). Example:
//   PUSHINT 1; ASS "x"; POP 1; RETURN 0
inline std::string ListingOf(Executable *exe)
{
    std::string out;
    int opcode = 0;
    Operand opv[MAX_OPS];
    for (int i = 0;; i++) {
        int opc = MAX_OPS;
        if (!Executable_Fetch(exe, i, &opcode, opv, &opc)) break;
        if (i > 0) out += "; ";
        out += Executable_GetOpcodeName(opcode);
        for (int k = 0; k < opc; k++) {
            out += k == 0 ? " " : ", ";
            char buf[64];
            switch (opv[k].type) {
                case OPTP_INT:
                    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(opv[k].as_int));
                    out += buf;
                    break;
                case OPTP_FLOAT:
                    std::snprintf(buf, sizeof buf, "%.17g", opv[k].as_float);
                    out += buf;
                    break;
                case OPTP_STRING:
                    out += '"';
                    out += opv[k].as_string;
                    out += '"';
                    break;
                default:
                    out += "?";
                    break;
            }
        }
    }
    return out;
}

// "offset:length" of every instruction, separated by single spaces: the values
// stored in the code area, whether or not a source is attached.
inline std::string SpansOf(Executable *exe)
{
    std::string out;
    for (int i = 0; i < exe->bodyl; i++) {
        if (i > 0) out += ' ';
        out += std::to_string(exe->body[i].offset);
        out += ':';
        out += std::to_string(exe->body[i].length);
    }
    return out;
}
