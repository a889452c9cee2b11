// Trees as deep as the parser lets through compile without exhausting the
// stack: one generated program per kind of nesting, at the deepest nesting
// that parses, on the default stack and on small thread stacks; and the
// stack each level of nesting costs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "codegen.h"

using namespace velk;

namespace {

std::string Repeat(const std::string &text, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

struct Nesting {
    const char *name;
    std::string (*program)(int n);  // n levels of the construct
    int (*instructions)(int n);     // instructions the program compiles to
};

std::ostream &operator<<(std::ostream &os, const Nesting &c)
{
    return os << c.name;
}

const Nesting kNestings[] = {
    {"negations", [](int n) { return Repeat("-", n) + "x;"; }, [](int n) { return n + 3; }},
    {"lists", [](int n) { return Repeat("[", n) + Repeat("]", n) + ";"; },
     [](int n) { return 3 * n; }},
    {"assignments", [](int n) { return Repeat("a = ", n) + "1;"; }, [](int n) { return n + 3; }},
    {"calls", [](int n) { return Repeat("f(", n) + "x" + Repeat(")", n) + ";"; },
     [](int n) { return 2 * n + 3; }},
    {"maps", [](int n) { return "(" + Repeat("{k: ", n) + "1" + Repeat("}", n) + ");"; },
     [](int n) { return 3 * n + 3; }},
    {"ifs", [](int n) { return Repeat("if a: ", n) + "x;"; }, [](int n) { return 2 * n + 3; }},
    {"whiles", [](int n) { return Repeat("while a: ", n) + "break;"; },
     [](int n) { return 3 * n + 2; }},
    {"do-whiles", [](int n) { return Repeat("do ", n) + "x;" + Repeat(" while a;", n); },
     [](int n) { return 2 * n + 3; }},
    {"blocks", [](int n) { return Repeat("{", n) + "x;" + Repeat("}", n); }, [](int) { return 3; }},
    {"functions", [](int n) { return Repeat("fun f() ", n) + "x;"; },
     [](int n) { return 5 * n + 3; }},
};

bool Parses(const std::string &text)
{
    Error error;
    Error_Init(&error);
    Source *src = Source_FromString("<input>", text.data(), static_cast<int>(text.size()), &error);
    BPAlloc *alloc = BPAlloc_Init(-1);
    bool ok = src != nullptr && alloc != nullptr && parse(src, alloc, &error) != nullptr;
    Error_Free(&error);
    if (alloc) BPAlloc_Free(alloc);
    if (src) Source_Free(src);
    return ok;
}

// The deepest nesting of c that parses, found by bisection between one level
// and a nesting deeper than the parser's limit.
int DeepestParsing(const Nesting &c)
{
    int lo = 1, hi = MAX_TREE_DEPTH + 1;  // lo parses, hi does not
    EXPECT_TRUE(Parses(c.program(lo)));
    EXPECT_FALSE(Parses(c.program(hi))) << "the parser let a tree deeper than its limit through";
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        (Parses(c.program(mid)) ? lo : hi) = mid;
    }
    return lo;
}

class DeepProgram : public testing::TestWithParam<Nesting> {};

TEST_P(DeepProgram, CompilesAtTheParsersDepthLimit)
{
    const Nesting &c = GetParam();
    int n = DeepestParsing(c);
    // Each level of these programs adds one record to the tree's height; the
    // root block, the statement and the innermost leaf take the few others.
    EXPECT_GE(n, MAX_TREE_DEPTH - 10);
    RecordProperty("nesting", n);
    Compiled out = CompileText(c.program(n));
    ASSERT_TRUE(out.parsed) << out.parse_error;
    ASSERT_NE(out.exe, nullptr) << out.message;
    EXPECT_EQ(out.exe->bodyl, c.instructions(n)) << "nesting " << n;
    int opcode = 0;
    Operand op[MAX_OPS];
    int opc = MAX_OPS;
    ASSERT_TRUE(Executable_Fetch(out.exe.get(), out.exe->bodyl - 1, &opcode, op, &opc));
    EXPECT_EQ(opcode, RETURN);
}

// A thread whose stack is a mapping of its own with an inaccessible page
// below it, painted so that the depth it reached can be read afterwards.
class PaintedStack {
   public:
    explicit PaintedStack(size_t size) : size_(size)
    {
        void *map = mmap(nullptr, size + kGuard, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        map_ = static_cast<unsigned char *>(map);
        mprotect(map_, kGuard, PROT_NONE);
        memset(map_ + kGuard, kPaint, size_);
    }
    ~PaintedStack() { munmap(map_, size_ + kGuard); }
    PaintedStack(const PaintedStack &) = delete;
    PaintedStack &operator=(const PaintedStack &) = delete;

    // Runs fn on this stack and returns the bytes of it that were written.
    size_t Run(const std::function<void()> &fn)
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, map_ + kGuard, size_);
        pthread_t thread;
        auto body = [](void *arg) -> void * {
            (*static_cast<const std::function<void()> *>(arg))();
            return nullptr;
        };
        if (pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&fn)) != 0)
            throw std::runtime_error("pthread_create failed");
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        size_t untouched = 0;
        while (untouched < size_ && map_[kGuard + untouched] == kPaint) untouched++;
        return size_ - untouched;
    }

   private:
    static constexpr size_t kGuard = 65536;
    static constexpr unsigned char kPaint = 0xA5;
    size_t size_;
    unsigned char *map_ = nullptr;
};

const std::string kTooDeep = "Source nesting is too deep (the limit is 1000 levels)";

// On a thread stack of 64 KB and more the deepest program of every kind
// either compiles to the same program as on the main stack or is refused
// with the depth message, by the parser or by the code generator; the
// usual 8 MB always compile it, sanitizers included.
TEST_P(DeepProgram, SmallThreadStacksGiveAResult)
{
    const Nesting &c = GetParam();
    std::string text = c.program(DeepestParsing(c));
    Compiled full = CompileText(text);
    ASSERT_NE(full.exe, nullptr);
    for (size_t kb : {64, 128, 256, 8192}) {
        PaintedStack stack(kb * 1024);
        Compiled small;
        stack.Run([&] { small = CompileText(text); });
        if (small.exe != nullptr) {
            EXPECT_EQ(ListingOf(small.exe.get()), ListingOf(full.exe.get())) << kb << " KB";
        } else {
            EXPECT_EQ(small.parsed ? small.message : small.parse_error, kTooDeep) << kb << " KB";
            EXPECT_FALSE(small.internal);
        }
        if (kb == 8192) {
            EXPECT_NE(small.exe, nullptr) << "the usual 8 MB hold every nesting";
        }
    }
}

// What one more level of nesting costs the parser and the code generator
// together, measured on a painted stack between two depths.
TEST_P(DeepProgram, StackPerLevel)
{
    const Nesting &c = GetParam();
    auto used = [&](int n) {
        PaintedStack stack(4 << 20);
        std::string text = c.program(n);
        return stack.Run([&] { EXPECT_NE(CompileText(text).exe, nullptr); });
    };
    size_t shallow = used(100);
    size_t deep = used(900);
    size_t per_level = (deep - shallow) / 800;
    RecordProperty("stack_bytes_per_level", static_cast<int>(per_level));
    std::printf("%-16s %4zu bytes per level\n", c.name, per_level);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__OPTIMIZE__)
    GTEST_SKIP() << "frame sizes are only bounded in optimised builds";
#endif
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizers enlarge every frame";
#endif
    // Half a kilobyte a level keeps the whole limit of 1000 levels inside a
    // 512 KB stack.
    EXPECT_LE(per_level, 512u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeepProgram, testing::ValuesIn(kNestings));

}  // namespace
