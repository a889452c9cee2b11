// Nothing a case holds reaches the terminal raw: every control byte of a
// case's text that velk check shows (views, diagnostics, annotations, the
// unified diff, the dry run) comes out escaped, and a dry-run hunk that
// needed an escape cannot be applied.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cli.h"
#include "cli/view/align.h"
#include "unified_patch.h"

using namespace velk_cli_test;

namespace {

// The first byte of text that a terminal would act on: a control byte other
// than tab, carriage return and line feed; npos when there is none.
size_t first_raw_byte(const std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return i;
    }
    return std::string::npos;
}

// Cases in which every "@" takes a few random bytes, control bytes most
// often: strings and comments on both sides, annotations, bare source,
// bytes before the first directive.
constexpr const char *TEMPLATES[] = {
    "#source\nx = \"@\";\n#bytecode\nPUSHSTR \"@\"; ASS \"x\"; POP 1; RETURN 0\n",
    ("#source\nx = '@';\ny = 1;\n#bytecode\nPUSHSTR \"@\"; ASS \"x\"; POP 1; PUSHINT 2; ASS "
     "\"y\"; POP 1; RETURN 0\n"),
    "#source\nx = 1; # @\ny = @;\n#bytecode\nPUSHINT 1; ASS \"x\"; POP 1; RETURN 0\n",
    "#source\nx = (1; #~ @\n#bytecode\n",
    "#source\nx = 1;\r\ny = (2; #~^ @\r\n#bytecode\r\nRETURN 0\r\n",
    "#source\ny = 2;\n#bytecode\n@PUSHINT 2; ASS \"@\"; POP 1; RETURN 0\n",
    "#source\n@\n#bytecode\nRETURN 0\n",
    "@#source\n@\n#bytecode\n@",
    "@",
};

std::string random_bytes(std::mt19937 &rng)
{
    std::string out;
    int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; i++) {
        unsigned pick = rng() % 4;
        unsigned char c = pick == 0   ? 0x7f
                          : pick == 1 ? static_cast<unsigned char>(rng() % 0x20)
                                      : static_cast<unsigned char>(rng() % 0x100);
        out += static_cast<char>(c);
    }
    return out;
}

std::string random_case(std::mt19937 &rng)
{
    std::string text;
    for (const char *p = TEMPLATES[rng() % std::size(TEMPLATES)]; *p != 0; p++)
        text += *p == '@' ? random_bytes(rng) : std::string(1, *p);
    return text;
}

}  // namespace

TEST(TerminalSafety, NoControlByteOfACaseReachesTheOutputRaw)
{
    TempDir dir;
    std::string suite = dir.Mkdir("suite");
    std::mt19937 rng(19);
    for (int i = 0; i < 240; i++) dir.Write("suite/c" + std::to_string(1000 + i), random_case(rng));
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--diff=unified"}, {"--bless", "--dry-run"}, {"--bless"}};
    bool some_hunk_refused = false;
    for (const std::vector<std::string> &mode : modes) {
        std::vector<std::string> args = {"check", "--color=never", "-j2"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back(suite);
        RunResult run = RunVelk(args);
        SCOPED_TRACE(mode.empty() ? "the aligned view" : mode.back());
        size_t out_at = first_raw_byte(run.out);
        size_t err_at = first_raw_byte(run.err);
        EXPECT_EQ(out_at, std::string::npos)
            << run.out.substr(out_at > 200 ? out_at - 200 : 0, 400);
        EXPECT_EQ(err_at, std::string::npos) << run.err;
        EXPECT_NE(run.out.find("FAIL  "), std::string::npos) << "the cases must reach the views";
        if (run.out.find(ALIGN_NOT_APPLICABLE) != std::string::npos) some_hunk_refused = true;
    }
    EXPECT_TRUE(some_hunk_refused) << "the dry run must have shown an escaped hunk";
}

// The case of the report: a string that recolours a terminal. Its view
// shows the escapes, and the dry run's hunk is refused rather than writing
// "\x1b" as four bytes into the case.
TEST(TerminalSafety, EscapedDryRunHunkIsRefusedWhileAPlainOneApplies)
{
    TempDir dir;
    std::string suite = dir.Mkdir("suite");
    const std::string red = "x = \"\x1b[41mRED\x1b[0m\";\ny = 1;\n";
    std::string escaped = dir.Write(
        "suite/escaped.velk", "#source\n" + red +
                                  "#bytecode\nPUSHSTR \"\x1b[41mRED\x1b[0m\"; ASS \"x\"; POP 1; "
                                  "PUSHINT 2; ASS \"y\"; POP 1; RETURN 0\n");
    std::string plain = dir.Write(
        "suite/plain.velk", "#source\ny = 1;\n#bytecode\nPUSHINT 2; ASS \"y\"; POP 1; RETURN 0\n");
    RunResult view = RunVelk({"check", "--color=never", escaped});
    EXPECT_NE(view.out.find("| PUSHSTR \"\\x1b[41mRED\\x1b[0m\"; ASS"), std::string::npos)
        << view.out;

    for (const std::string &path : {escaped, plain}) {
        RunResult dry = RunVelk({"check", "--bless", "--dry-run", "--color=never", path});
        size_t diff_at = dry.out.find("--- ");
        ASSERT_NE(diff_at, std::string::npos) << dry.out;
        std::string diff = dry.out.substr(diff_at, dry.out.find("\n\n", diff_at) + 1 - diff_at);
        std::string patched;
        bool applied = velk_test::ApplyUnifiedDiff(ReadFile(path), diff, &patched);
        EXPECT_EQ(applied, path == plain) << diff;
        EXPECT_EQ(diff.find(ALIGN_NOT_APPLICABLE) != std::string::npos, path == escaped) << diff;
    }
}
