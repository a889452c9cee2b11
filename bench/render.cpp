#include "render.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gen.h"

namespace {

// Most decimals tried for a float: 17 significant digits identify any double,
// and the generated literals have at most a few.
constexpr int MAX_FLOAT_DECIMALS = 20;

// The shortest fixed-point text that the assembler reads back as value.
bool float_text(double value, std::string *out)
{
    char text[64];
    for (int decimals = 1; decimals <= MAX_FLOAT_DECIMALS; decimals++) {
        snprintf(text, sizeof text, "%.*f", decimals, value);
        if (Gen_AssemblerFloat(text) == value) {
            *out += text;
            return true;
        }
    }
    return false;
}

}  // namespace

bool Render_Bytecode(Executable *exe, std::string *out)
{
    int opcode = 0;
    Operand opv[MAX_OPS];
    char text[32];
    for (int i = 0;; i++) {
        int opc = MAX_OPS;
        if (!Executable_Fetch(exe, i, &opcode, opv, &opc)) return true;
        *out += Executable_GetOpcodeName(opcode);
        for (int k = 0; k < opc; k++) {
            *out += k == 0 ? " " : ", ";
            switch (opv[k].type) {
                case OPTP_INT:
                    snprintf(text, sizeof text, "%" PRId64, opv[k].as_int);
                    *out += text;
                    break;
                case OPTP_FLOAT:
                    if (!float_text(opv[k].as_float, out)) return false;
                    break;
                default:
                    if (strchr(opv[k].as_string, '"') != nullptr) return false;
                    *out += '"';
                    *out += opv[k].as_string;
                    *out += '"';
                    break;
            }
        }
        *out += ";\n";
    }
}
