/*
 * Builds the text of a test case from a plain source and a listing, and finds directives inside a
 * source.
 */
#include "cli/bless/newcase.h"

#include <cstring>

#include "cli/model/chars.h"
#include "test/case.h"

namespace velk::cli {

std::string NewCase_Text(std::string_view source, const std::string &listing)
{
    // "\r\n" when the source has any, "\r" when it breaks lines with
    // carriage returns alone.
    bool crlf = source.find("\r\n") != std::string_view::npos;
    // A source that mixes lone "\r" with "\n" gets "\n".
    bool cr = !crlf && source.find('\r') != std::string_view::npos &&
              source.find('\n') == std::string_view::npos;
    std::string eol = crlf ? "\r\n" : cr ? "\r" : "\n";
    std::string out = "#source" + eol;
    out += source;
    // Source "a" with listing "b\n" gives "#source\na\n\n#bytecode\nb\n"; the added break keeps
    // the blank line when the source lacks a final one.
    if (!source.empty() && !Char_IsBreak(source.back())) out += eol;
    out += eol + "#bytecode" + eol;
    for (char c : listing) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

size_t NewCase_FindDirective(std::string_view source)
{
    // A "#" that starts no directive is passed over, and the search resumes one byte later.
    for (size_t i = source.find('#'); i != std::string_view::npos; i = source.find('#', i + 1))
        if (startsWithDirective(source.data() + i, source.size() - i)) return i;
    return std::string_view::npos;
}

}  // namespace velk::cli
