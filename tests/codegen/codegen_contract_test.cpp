// Contract violations of the code generator stop the program with the
// violated condition. The parser never builds these trees, so they are made
// by hand here.
#include <gtest/gtest.h>

#include "bytecode.h"
#include "velk/compiler/codegen.h"
#include "velk/compiler/compile.h"
#include "velk/utils/source.h"

using namespace velk;

using namespace velk_internal;

namespace {

// Hands compile a tree built by hand: ast_ points at root_, and root_ holds at most the one
// statement given to Program. TearDown frees only src_ and error_, because the nodes are locals of
// each test and must outlive the compile call that reads them.
class CodegenContract : public testing::Test {
   protected:
    void SetUp() override
    {
        // The threadsafe style starts each death test in a freshly executed process that runs the
        // test again up to the dying statement, so SetUp runs there too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Error_Init(&error_);
        src_ = Source_FromString("<input>", "", 0, &error_);
        ASSERT_NE(src_, nullptr);
        ast_.src = src_;
        ast_.root = &root_.base;
        root_.head = nullptr;
    }
    void TearDown() override
    {
        Source_Free(src_);
        Error_Free(&error_);
    }
    // Makes stmt the only statement of the program.
    void Program(Node *stmt) { root_.head = stmt; }

    Error error_;
    Source *src_ = nullptr;
    CompoundNode root_ = {{NODE_COMP, nullptr, 0, 0}, nullptr};
    AST ast_ = {};
};

TEST_F(CodegenContract, CompileNeedsATreeAndAnErrorRecord)
{
    EXPECT_DEATH(compile(nullptr, nullptr, &error_), "Assertion failed: ast != NULL");
    EXPECT_DEATH(compile(&ast_, nullptr, nullptr), "Assertion failed: error != NULL");
}

TEST_F(CodegenContract, ArgumentOutsideAnArgumentList)
{
    ArgumentNode arg = {{NODE_ARG, nullptr, 0, 1}, const_cast<char *>("a")};
    Program(&arg.base);
    // The expected text is a regular expression, so the parenthesis is escaped; whatever follows
    // it in the message is left open.
    EXPECT_DEATH(compile(&ast_, nullptr, &error_), "Assertion failed: 0 \\(");
}

TEST_F(CodegenContract, UnknownKinds)
{
    Node stray = {99, nullptr, 0, 0};
    Program(&stray);
    EXPECT_DEATH(compile(&ast_, nullptr, &error_), "Assertion failed: 0 \\(");
    // Here the node kind is valid and only the expression kind is unknown.
    ExprNode odd = {{NODE_EXPR, nullptr, 0, 0}, 99};
    Program(&odd.base);
    EXPECT_DEATH(compile(&ast_, nullptr, &error_), "Assertion failed: 0 \\(");
    // EXPR_ASS is a real expression kind, but it has no operator opcode to map to.
    EXPECT_DEATH(exprkind_to_opcode(EXPR_ASS), "Assertion failed: 0 \\(");
}

TEST_F(CodegenContract, FunctionArgumentsMustBeArgumentRecords)
{
    // A well-formed identifier expression, wrong only because it stands where a NODE_ARG record is
    // required.
    IdentExprNode name = {{{NODE_EXPR, nullptr, 6, 1}, EXPR_IDENT}, const_cast<char *>("a"), 1};
    ExprNode body = {{NODE_EXPR, nullptr, 9, 4}, EXPR_NONE};
    FunctionNode func = {
        {NODE_FUNC, nullptr, 0, 13}, const_cast<char *>("f"), &name.base.base, 1, &body.base};
    Program(&func.base);
    EXPECT_DEATH(compile(&ast_, nullptr, &error_),
                 "Assertion failed: func->argv->kind == NODE_ARG");

    // The first record is now valid and its next link leads to the identifier, so with argc 2 the
    // check on the second record is the one that fails.
    ArgumentNode arg = {{NODE_ARG, &name.base.base, 8, 1}, const_cast<char *>("b")};
    func.argv = &arg.base;
    func.argc = 2;
    EXPECT_DEATH(compile(&ast_, nullptr, &error_),
                 "Assertion failed: arg->base.next->kind == NODE_ARG");
}

TEST_F(CodegenContract, EveryRecordMustExist)
{
    BPAlloc *alloc = BPAlloc_Init(-1);
    ASSERT_NE(alloc, nullptr);
    ExeBuilder *exeb = ExeBuilder_New(alloc);
    ASSERT_NE(exeb, nullptr);
    Codegen cg = {exeb, &error_, StackBudget{0, true}, alloc};
    EXPECT_DEATH(emit_instr_for_node(&cg, nullptr, nullptr), "Assertion failed: node != NULL");
    // Only the child process died, so the arena still exists here and has to be released.
    BPAlloc_Free(alloc);
}

}  // namespace
