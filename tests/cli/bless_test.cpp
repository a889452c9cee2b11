// velk check --bless on a copied suite: failed cases are rewritten and then
// pass, every other byte of every file stays, aborted and inexpressible
// cases are left alone, and a second run changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "cli.h"
#include "cli/view/listing.h"
#include "test/testcase.h"

using namespace velk;

using namespace velk::cli;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

const std::string EXAMPLES = VELK_SOURCE_DIR "/examples";

std::map<std::string, std::string> Snapshot(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

TestCaseSections Split(const std::string &text)
{
    Error error;
    Error_Init(&error);
    TestCaseSections sections = {};
    EXPECT_TRUE(splitTestCaseText(text.data(), text.size(), &sections, &error));
    Error_Free(&error);
    return sections;
}

// Checks that rewritten is original with only its #bytecode section
// changed: every byte up to the "#bytecode" keyword and after the section
// stays. (That the new section passes, the checks after the run show.)
void ExpectOnlyTheBytecodeChanged(const std::string &original, const std::string &rewritten)
{
    TestCaseSections old = Split(original);
    size_t keyword = original.rfind("#bytecode", old.bytecode_offset);
    ASSERT_NE(keyword, std::string::npos);
    std::string before = original.substr(0, keyword + strlen("#bytecode"));
    std::string after = original.substr(old.bytecode_offset + old.bytecode_length);
    EXPECT_EQ(rewritten.substr(0, before.size()), before);
    ASSERT_GE(rewritten.size(), after.size());
    EXPECT_EQ(rewritten.substr(rewritten.size() - after.size()), after);
    TestCaseSections now = Split(rewritten);
    EXPECT_EQ(rewritten.substr(now.source_offset, now.source_length),
              original.substr(old.source_offset, old.source_length));
}

// A copy of both example folders, plus layouts and cases that the examples
// do not have.
struct BlessSuite {
    TempDir dir;
    std::string path = dir.path() + "/suite";
    BlessSuite()
    {
        CopyFolder(EXAMPLES + "/suite", path);
        CopyFolder(EXAMPLES + "/broken", path);
        dir.Write("suite/reversed.velk",
                  "\n#bytecode\nPUSHINT 1;\n\n\n#source\n# a comment\nx = 2;\n");
        dir.Write("suite/no_final_newline.velk", "#source\nwhile a: b;\n#bytecode\nRETURN 0");
        dir.Write("suite/empty_section.velk", "#source\nf(1.25, 'a;b');\n#bytecode");
        dir.Write("suite/float_without_text.velk", TestCaseText("x = 1.7;", "RETURN 0"));
        dir.Write("suite/quote_in_string.velk", TestCaseText("x = '\"';", "RETURN 0"));
    }
};

const char *const REWRITTEN[] = {"failed_float_rounding.velk", "failed_wrong_opcode.velk",
                                 "reversed.velk", "no_final_newline.velk", "empty_section.velk"};
const char *const NOT_EXPRESSIBLE[] = {"float_without_text.velk", "quote_in_string.velk"};

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(Bless, RewritesExactlyTheFailedCasesThatCanBeExpressed)
{
    BlessSuite suite;
    std::map<std::string, std::string> before = Snapshot(suite.path);
    RunResult run = RunVelk({"check", "--bless", "--jobs=4", suite.path});
    EXPECT_EQ(run.status, 1) << "aborted and inexpressible cases remain";
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(run.out, ", 5 rewritten\n")) << run.out;
    std::map<std::string, std::string> after = Snapshot(suite.path);
    ASSERT_EQ(after.size(), before.size()) << "no file is left beside the suite's files";

    for (const char *name : REWRITTEN) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Contains(run.out, "    rewrote " + suite.path + "/" + name + "\n"));
        EXPECT_NE(after[name], before[name]);
        ExpectOnlyTheBytecodeChanged(before[name], after[name]);
    }
    for (const char *name : NOT_EXPRESSIBLE) {
        EXPECT_TRUE(Contains(run.out, "    not rewritten: " + suite.path + "/" + name + ":2:5: "))
            << name;
        EXPECT_EQ(after[name], before[name]) << name;
    }
    for (const auto &[name, text] : before) {
        bool rewritten = false;
        for (const char *r : REWRITTEN) rewritten = rewritten || name == r;
        if (!rewritten) {
            EXPECT_EQ(after[name], text) << name << " (passed or aborted) changed";
        }
    }

    // The rewritten cases pass, for velk and for velk-test alike.
    RunResult check = RunVelk({"check", suite.path});
    for (const char *name : REWRITTEN) {
        EXPECT_TRUE(Contains(check.out, "PASS  " + suite.path + "/" + name + "\n")) << name;
        RunResult runner = velk_test::RunVelkTest({suite.path + "/"});
        EXPECT_TRUE(Contains(runner.out, velk_test::PassedLine(name))) << name;
    }

    // A second run finds nothing more to rewrite.
    RunResult again = RunVelk({"check", "--bless", suite.path});
    EXPECT_TRUE(Contains(again.out, ", 0 rewritten\n")) << again.out;
    EXPECT_EQ(Snapshot(suite.path), after);
}

// An empty section has nothing of the author's to keep: it gets the listing.
TEST(Bless, AnEmptySectionGetsTheListingThatCompileSays)
{
    TempDir dir;
    std::string source = "fun f(n) { while n: n = n - 1; return n; }\nf(3);\n";
    std::string file = dir.Write("case.velk", TestCaseText(source, ""));
    RunResult run = RunVelk({"check", "--bless", file});
    EXPECT_EQ(run.status, 0) << run.out;
    RunResult listing = RunVelk({"compile", dir.Write("src.velk", source)});
    EXPECT_EQ(ReadFile(file), "#source\n" + source + "\n#bytecode\n" + listing.out + "\n");
}

TEST(Bless, KeepsPermissionsAndRewritesTheFileALinkNames)
{
    TempDir dir;
    std::string target = dir.Write("real.velk", TestCaseText("x;", "RETURN 0"));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::string link = dir.Symlink(target, "link.velk");
    RunResult run = RunVelk({"check", "--bless", link});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), TestCaseText("x;", "PUSHVAR \"x\";\nPOP 1;\nRETURN 0"));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A file written with "\r\n" stays so: every new line ends the same way,
// and the case passes for velk-test too.
TEST(Bless, KeepsTheLineEndingsOfACrlfFile)
{
    TempDir dir;
    std::string original =
        "#source\r\n# two lines\r\nx = 1;\r\n#bytecode\r\n  PUSHINT 2;\r\n  RETURN 0\r\n";
    std::string file = dir.Write("crlf.velk", original);
    RunResult run = RunVelk({"check", "--bless", file});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(file),
              "#source\r\n# two lines\r\nx = 1;\r\n#bytecode\r\n  PUSHINT 1;\r\n"
              "  ASS \"x\";\r\n  POP 1;\r\n  RETURN 0\r\n");
    RunResult runner = velk_test::RunVelkTest({dir.path() + "/"});
    EXPECT_TRUE(Contains(runner.out, velk_test::PassedLine("crlf.velk"))) << runner.out;
}

// A read-only file is a decision about that file: --bless leaves it, even
// in a folder that would let the rename replace it, and even for root.
TEST(Bless, LeavesAReadOnlyFileAlone)
{
    TempDir dir;
    std::string text = TestCaseText("x;", "RETURN 0");
    std::string file = dir.Write("locked.velk", text);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    RunResult run = RunVelk({"check", "--bless", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "\n    not rewritten: no write permission\n\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, ", 0 rewritten\n")) << run.out;
    EXPECT_EQ(ReadFile(file), text);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_ino, before.st_ino) << "the file was replaced by another";
}
