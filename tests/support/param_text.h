#pragma once
// Short renderings of test parameters for gtest's PrintTo overloads. Without
// one, gtest prints a parameter struct as its raw bytes, pointers included,
// and those bytes become part of the test names CTest discovers: the names
// would change with every build.
#include <cstdio>
#include <string>
#include <string_view>

// bytes in double quotes on one line: printable ASCII as it is, `"` and `\`
// escaped, every other byte as \xNN (so no line break or control character
// reaches a test name). Texts longer than max bytes are cut and end in "...".
inline std::string ParamText(std::string_view bytes, size_t max = 40)
{
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size() && i < max; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '"';
    if (bytes.size() > max) out += "...";
    return out;
}
