// The case pipeline's record, in process: a test-case text in, the stage
// reached, the verdict, the failing stage's report with its place, the
// section offsets and the comparison's line out, with nothing printed.
#include "test/case_pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "bytecode.h"
#include "runner_harness.h"

using namespace velk;

namespace {

using velk_test::TestCaseText;

constexpr int NO_PLACE = -1;

struct RecordCase {
    const char *name;
    std::string text;
    CaseStage stage;
    TestResult verdict;
    CompileStep step;
    std::string message;  // the report's message, or the comparison's line when failed
    int pos_offset;       // splitter reports only: their place in the file (or NO_PLACE)
    int pos_length;
};

std::ostream &operator<<(std::ostream &os, const RecordCase &c)
{
    return os << c.name;
}

class CasePipelineRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(CasePipelineRecord, HoldsStageVerdictReportAndPrograms)
{
    const RecordCase &c = GetParam();
    Source *file = SourceOf(c.text, "case");
    ASSERT_NE(file, nullptr);

    velk_test::StderrCapture capture;
    CaseResult r;
    CasePipeline_RunSource(file, &r);
    EXPECT_EQ(capture.Take(), "") << "the pipeline prints nothing";

    EXPECT_EQ(r.stage, c.stage);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.compile_step, c.step);
    EXPECT_EQ(r.compiled != nullptr, c.stage >= CaseStage_ASSEMBLE);
    EXPECT_EQ(r.assembled != nullptr, c.stage == CaseStage_COMPARE);
    EXPECT_EQ(r.error.occurred, c.verdict == TEST_ABORTED);
    if (c.verdict == TEST_ABORTED) {
        EXPECT_EQ(r.error.message, c.message);
    }
    if (c.verdict == TEST_FAILED) {
        ASSERT_NE(r.log, nullptr);
        EXPECT_EQ(std::string(r.log, r.log_length), c.message);
    } else {
        EXPECT_EQ(r.log, nullptr);
    }
    if (c.stage == CaseStage_SPLIT) {
        EXPECT_EQ(r.error.pos_offset, c.pos_offset);
        if (c.pos_offset != NO_PLACE) {
            EXPECT_EQ(r.error.pos_length, c.pos_length);
        }
    }
    if (c.stage >= CaseStage_COMPILE) {
        // Each section's Source is the file's bytes at the recorded offsets,
        // so a place reported inside a section maps back into the file.
        EXPECT_EQ(std::string(Source_GetBody(r.source), Source_GetSize(r.source)),
                  c.text.substr(r.sections.source_offset, r.sections.source_length));
        EXPECT_EQ(std::string(Source_GetBody(r.bytecode), Source_GetSize(r.bytecode)),
                  c.text.substr(r.sections.bytecode_offset, r.sections.bytecode_length));
        EXPECT_STREQ(Source_GetName(r.source), "<input>");
        EXPECT_STREQ(Source_GetName(r.bytecode), "<output>");
        if (Error_HasPosition(&r.error)) {
            Source *text = c.stage == CaseStage_COMPILE ? r.source : r.bytecode;
            EXPECT_LE(r.error.pos_offset + r.error.pos_length, Source_GetSize(text));
        }
    }

    CaseResult_Release(&r);
    EXPECT_EQ(r.file, nullptr);
    EXPECT_EQ(r.compiled, nullptr);
    // The caller's reference is the only one left.
    EXPECT_EQ(file->refs, 1);
    Source_Free(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CasePipelineRecord,
    testing::Values(
        RecordCase{"passed", TestCaseText("x = 1;", "PUSHINT 1; ASS \"x\"; POP 1; RETURN 0"),
                   CaseStage_COMPARE, TEST_PASSED, CompileStep_NONE, "", NO_PLACE, 0},
        RecordCase{"failed", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; POP 1"), CaseStage_COMPARE,
                   TEST_FAILED, CompileStep_NONE,
                   "Instructions at index 2 have different opcodes (\"RETURN\" != \"POP\")",
                   NO_PLACE, 0},
        // The splitter's places: the stray text, the repeated directive, and
        // the end of the file where a missing directive would have to come.
        RecordCase{"split_text_first", "  x\n#source\n#bytecode\n", CaseStage_SPLIT, TEST_ABORTED,
                   CompileStep_NONE, "Expected a directive at offset 2", 2, 2},
        RecordCase{"split_source_twice", "#source\nx;\n#source\n#bytecode\n", CaseStage_SPLIT,
                   TEST_ABORTED, CompileStep_NONE, "#source directive specified twice.", 11, 7},
        RecordCase{"split_bytecode_twice", "#bytecode\n#source\n#bytecode\n", CaseStage_SPLIT,
                   TEST_ABORTED, CompileStep_NONE, "#bytecode directive specified twice.", 18, 9},
        RecordCase{"split_no_bytecode", "#source\nx;\n", CaseStage_SPLIT, TEST_ABORTED,
                   CompileStep_NONE, "Missing #bytecode directive.", 11, 0},
        RecordCase{"split_empty", "", CaseStage_SPLIT, TEST_ABORTED, CompileStep_NONE,
                   "Missing both #source and #bytecode directives.", 0, 0},
        RecordCase{"parse_error", TestCaseText("x = 1", "RETURN 0"), CaseStage_COMPILE,
                   TEST_ABORTED, CompileStep_PARSE,
                   "Source ended right after an expression, where a ';' was expected", NO_PLACE, 0},
        RecordCase{"compile_error", TestCaseText("break;", "RETURN 0"), CaseStage_COMPILE,
                   TEST_ABORTED, CompileStep_GENERATE, "Break not inside a loop", NO_PLACE, 0},
        RecordCase{"assembly_error", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; FOO"),
                   CaseStage_ASSEMBLE, TEST_ABORTED, CompileStep_NONE, "Opcode FOO doesn't exist",
                   NO_PLACE, 0}),
    [](const testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

TEST(CasePipelineFile, MissingFileStopsAtLoad)
{
    velk_test::TempDir dir;
    std::string path = dir / "nowhere.velk";
    CaseResult r;
    CasePipeline_RunFile(path.c_str(), &r);
    EXPECT_EQ(r.stage, CaseStage_LOAD);
    EXPECT_EQ(r.verdict, TEST_ABORTED);
    EXPECT_EQ(r.file, nullptr);
    EXPECT_EQ(r.error.message, "File \"" + path + "\" doesn't exist");
    CaseResult_Release(&r);
}

// A record reused from file to file, as velk-test keeps one for a suite,
// holds nothing of the run before: each run reads as a first one.
TEST(CasePipelineFile, ReusedRecordKeepsNothingOfTheRunBefore)
{
    velk_test::TempDir dir;
    std::string failing = dir.Write("a.vt", TestCaseText("x;", "PUSHVAR \"x\"; POP 1; FOO"));
    std::string passing =
        dir.Write("b.vt", TestCaseText("x;", "PUSHVAR \"x\";\nPOP 1;\nRETURN 0;"));
    std::string split = dir.Write("c.vt", "#source\nx;\n");
    std::string unparsable = dir.Write("d.vt", TestCaseText("x = ;", "RETURN 0"));
    CaseResult reused;
    CaseResult_Init(&reused);
    // The stage each run ends in and the half of the compile that refused, as
    // written down here: a field that neither record resets would still
    // agree between the two.
    const struct {
        const std::string &path;
        CaseStage stage;
        CompileStep step;
    } runs[] = {
        {failing, CaseStage_ASSEMBLE, CompileStep_NONE},
        {unparsable, CaseStage_COMPILE, CompileStep_PARSE},
        {split, CaseStage_SPLIT, CompileStep_NONE},
        {passing, CaseStage_COMPARE, CompileStep_NONE},
        {unparsable, CaseStage_COMPILE, CompileStep_PARSE},
        {passing, CaseStage_COMPARE, CompileStep_NONE},
    };
    for (const auto &run : runs) {
        const std::string &path = run.path;
        SCOPED_TRACE(path);
        CaseResult fresh;
        CasePipeline_RunFile(path.c_str(), &fresh);
        CasePipeline_RunFileIntoEmpty(path.c_str(), &reused);
        EXPECT_EQ(reused.stage, run.stage);
        EXPECT_EQ(reused.compile_step, run.step);
        EXPECT_EQ(reused.stage, fresh.stage);
        EXPECT_EQ(reused.verdict, fresh.verdict);
        EXPECT_EQ(reused.compile_step, fresh.compile_step);
        EXPECT_EQ(reused.section_copy_failed, fresh.section_copy_failed);
        EXPECT_EQ(reused.error.occurred, fresh.error.occurred);
        EXPECT_EQ(reused.error.pos_offset, fresh.error.pos_offset);
        EXPECT_EQ(reused.error.pos_length, fresh.error.pos_length);
        EXPECT_EQ(reused.error.message == nullptr, fresh.error.message == nullptr);
        if (fresh.error.message != nullptr) {
            EXPECT_STREQ(reused.error.message, fresh.error.message);
        }
        EXPECT_EQ(reused.compiled != nullptr, fresh.compiled != nullptr);
        EXPECT_EQ(reused.assembled != nullptr, fresh.assembled != nullptr);
        EXPECT_EQ(reused.log, nullptr);
        CaseResult_Release(&fresh);
        CaseResult_Release(&reused);
    }
}

// The headings velk-test and velk give each stage's report.
TEST(CaseFailureHeading, NamesTheStageUnlessInternalOrUnnamed)
{
    Error plain, internal;
    Error_Init(&plain);
    Error_Init(&internal);
    Error_Report(&plain, false, "x");
    Error_Report(&internal, true, "x");
    struct {
        CaseStage stage;
        CompileStep step;
        const char *plain;
        const char *internal;
    } rows[] = {
        {CaseStage_LOAD, CompileStep_NONE, nullptr, nullptr},
        {CaseStage_SPLIT, CompileStep_NONE, nullptr, nullptr},
        {CaseStage_COMPILE, CompileStep_PARSE, "Parsing", "Internal"},
        {CaseStage_COMPILE, CompileStep_GENERATE, "Compilation", "Internal"},
        {CaseStage_ASSEMBLE, CompileStep_NONE, "Assemblation", "Internal"},
    };
    for (const auto &row : rows) {
        const char *name = CaseStage_Name(row.stage, row.step);
        const char *got_plain = CaseFailure_Qualifier(name, &plain);
        const char *got_internal = CaseFailure_Qualifier(name, &internal);
        EXPECT_EQ(got_plain ? std::string(got_plain) : "(none)",
                  row.plain ? std::string(row.plain) : "(none)");
        EXPECT_EQ(got_internal ? std::string(got_internal) : "(none)",
                  row.internal ? std::string(row.internal) : "(none)");
    }
    Error_Free(&plain);
    Error_Free(&internal);
}

}  // namespace
