/*
 * Builds the file name field of a diff header: the path loses its leading "./" first, so the test
 * for quoting and the escaping both see the name as it will be written.
 */
#include "cli/write/patchname.h"

#include "cli/term/style.h"

namespace velk::cli {

namespace {

bool needs_quotes(std::string_view name)
{
    // patch drops the blanks around an unquoted name.
    if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) return true;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return true;
        if (c >= 0x80) {
            size_t n = Utf8_SequenceLength(name, i);
            if (n == 0) return true;
            // The loop's own increment takes the last byte of the sequence.
            i += n - 1;
        }
    }
    return false;
}

std::string quoted(std::string_view name)
{
    std::string out = "\"";
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = c >= 0x80 ? Utf8_SequenceLength(name, i) : 0;
        if (n > 0) {
            out.append(name, i, n);
            i += n - 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Three digits even for small values, so a digit that follows in the name is not read
            // into the escape: byte 0x0A gives \012, 0xFF gives \377.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string Patch_FileName(std::string_view path)
{
    // Slashes after each "./" go too, or ".//a" would turn into the absolute "/a"; ".//./a" ends
    // as "a".
    while (path.starts_with("./")) {
        path.remove_prefix(2);
        while (path.starts_with("/")) path.remove_prefix(1);
    }
    return (needs_quotes(path) ? quoted(path) : std::string(path)) + "\t";
}

}  // namespace velk::cli
