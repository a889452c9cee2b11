// The cases velk check collects: every regular file of a tree, each once,
// in bytewise path order, whatever order the folders list them in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli.h"
#include "cli/collect/collect.h"

using namespace velk;
using namespace velk_cli_test;

namespace {

// The paths velk check collects from suites; *skipped gets what it skipped.
std::vector<std::string> Collected(const std::vector<std::string> &suites, bool recursive,
                                   SkippedEntries *skipped_out = nullptr)
{
    std::vector<CaseFile> cases;
    SkippedEntries skipped;
    std::vector<long> matched;
    CaseSelection selection;
    selection.recursive = recursive;
    Error error;
    Error_Init(&error);
    EXPECT_TRUE(Check_CollectCases(suites, selection, &cases, &skipped, &matched, &error));
    Error_Free(&error);
    std::vector<std::string> paths;
    for (const CaseFile &c : cases) paths.push_back(c.path);
    if (skipped_out != nullptr) *skipped_out = skipped;
    return paths;
}

bool Bytewise(const std::string &a, const std::string &b)
{
    return strcmp(a.c_str(), b.c_str()) < 0;
}

TEST(Collect, EveryTreeInBytewisePathOrder)
{
    TempDir dir;
    std::string suite = dir.Mkdir("suite");
    // A folder's cases sort among its neighbours as their paths do: "sub.x"
    // ('.' < '/') before everything in "sub/", "sub0" ('0' > '/') after it.
    std::vector<std::string> files = {
        "sub.x", "sub0",  "su",    "Sub",        "\xc3\xa9.velk", "zz",        "case10", "case9",
        "case1", "sub/z", "sub/a", "sub/deep/q", "sub/deep.x",    "sub/deep0", "~x"};
    // Names that share a long start and differ only well past it, and names
    // that are prefixes of others.
    std::mt19937 random(7);
    for (int i = 0; i < 300; i++) {
        std::string name = "shared_start_0123456789";
        size_t tail = random() % 12;
        for (size_t k = 0; k < tail; k++) name += static_cast<char>('a' + random() % 3);
        files.push_back(name);
        files.push_back("sub/deep/" + name);
    }
    dir.Mkdir("suite/sub/deep");
    std::vector<std::string> expected;
    for (const std::string &file : files) {
        std::string path = dir.Write("suite/" + file, "");
        if (std::find(expected.begin(), expected.end(), path) == expected.end())
            expected.push_back(path);
    }
    std::sort(expected.begin(), expected.end(), Bytewise);
    EXPECT_EQ(Collected({suite}, true), expected);
    // Without -r: the suite folder's own files, in the same order.
    std::vector<std::string> top;
    for (const std::string &path : expected)
        if (path.find('/', suite.size() + 1) == std::string::npos) top.push_back(path);
    EXPECT_EQ(Collected({suite + "/"}, false).size(), top.size());
    EXPECT_EQ(Collected({suite}, false), top);
    // Several suites are merged in the same order, each file once, however
    // it is named (another spelling, a symbolic link to it): by the path of
    // the first SUITE that names it.
    std::vector<std::string> sub;
    for (const std::string &path : expected)
        if (path.rfind(suite + "/sub/", 0) == 0 &&
            path.find('/', suite.size() + 5) == std::string::npos)
            sub.push_back(path);
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink((suite + "/zz").c_str(), link.c_str()), 0);
    std::string dotted = suite + "/./zz";
    struct Row {
        std::vector<std::string> suites;
        std::string zz;  // the path zz runs under
    };
    const Row rows[] = {
        {{suite + "/sub", suite, dotted}, suite + "/zz"},
        {{suite + "/sub", dotted, suite}, dotted},
        {{suite + "/sub", link, suite}, link},
        {{suite + "/sub", suite, link}, suite + "/zz"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.zz);
        std::vector<std::string> want = sub;
        want.push_back(row.zz);
        for (const std::string &path : top)
            if (path != suite + "/zz") want.push_back(path);
        std::sort(want.begin(), want.end(), Bytewise);
        EXPECT_EQ(Collected(row.suites, false), want);
    }
    // A folder spelled two ways: its cases under the first spelling.
    std::vector<std::string> dotted_top;
    for (const std::string &path : top)
        dotted_top.push_back(suite + "/." + path.substr(suite.size()));
    EXPECT_EQ(Collected({suite + "/.", suite}, false), dotted_top);
    EXPECT_EQ(Collected({suite, suite + "/."}, false), top);
}

}  // namespace

// Suites that overlap list the same entries again: each skipped entry is
// counted once, as each case runs once.
TEST(Collect, SkippedEntriesOfOverlappingSuitesCountOnce)
{
    TempDir dir;
    std::string suite = dir.Mkdir("suite");
    dir.Write("suite/a.velk", "");
    dir.Write("suite/.hidden", "");
    dir.Write("suite/b.velk~", "");
    dir.Mkdir("suite/sub");
    dir.Write("suite/sub/c.velk~", "");
    ASSERT_EQ(mkfifo((suite + "/pipe").c_str(), 0600), 0);
    struct Row {
        std::vector<std::string> suites;
        bool recursive;
        long hidden, folders, others;
    };
    const Row rows[] = {
        {{suite}, false, 2, 1, 1},
        {{suite, suite + "/", suite + "//"}, false, 2, 1, 1},
        {{suite, suite + "/sub"}, true, 3, 0, 1},
        {{suite + "/sub", suite}, true, 3, 0, 1},
    };
    for (const Row &row : rows) {
        SkippedEntries skipped;
        Collected(row.suites, row.recursive, &skipped);
        SCOPED_TRACE(row.suites.size());
        EXPECT_EQ(skipped.hidden, row.hidden);
        EXPECT_EQ(skipped.folders, row.folders);
        EXPECT_EQ(skipped.others, row.others);
    }
}

// A stream gets the cases of one SUITE folder as they are listed, in runs
// of at most its batch, and their path order after: the same cases, counts
// and order as a collection without it. Any other collection ignores it.
TEST(Collect, StreamTakesTheListingInBatches)
{
    TempDir dir;
    std::string suite = dir.Mkdir("suite");
    for (int i = 0; i < 150; i++) dir.Write("suite/c" + std::to_string(i * 7919 % 1000), "");
    dir.Write("suite/.hidden", "");
    dir.Mkdir("suite/sub");
    dir.Write("suite/sub/deep", "");
    struct Row {
        std::vector<std::string> suites;
        bool recursive;
        std::vector<std::string> filters;
        bool streamed;
    };
    const Row rows[] = {
        {{suite}, false, {}, true},          {{suite}, false, {"c1*", "none*"}, true},
        {{suite}, true, {}, false},          {{suite, suite + "/sub"}, false, {}, false},
        {{suite + "/c0"}, false, {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.suites.size() * 10 + row.recursive + row.filters.size() * 100);
        CaseSelection selection;
        selection.recursive = row.recursive;
        selection.filters = row.filters;
        Error error;
        Error_Init(&error);
        std::vector<CaseFile> plain;
        SkippedEntries plain_skipped;
        std::vector<long> plain_matched;
        ASSERT_TRUE(Check_CollectCases(row.suites, selection, &plain, &plain_skipped,
                                       &plain_matched, &error));

        CaseStream stream;
        stream.batch = 16;
        std::vector<CaseFile> listed;
        int lasts = 0;
        stream.take = [&](std::vector<CaseFile> &&cases, bool last) {
            EXPECT_EQ(lasts, 0);
            EXPECT_LE(cases.size(), stream.batch);
            if (!last) {
                EXPECT_EQ(cases.size(), stream.batch);
            }
            lasts += last;
            for (CaseFile &file : cases) listed.push_back(std::move(file));
        };
        std::vector<CaseFile> cases;
        SkippedEntries skipped;
        std::vector<long> matched;
        ASSERT_TRUE(
            Check_CollectCases(row.suites, selection, &cases, &skipped, &matched, &error, &stream));
        Error_Free(&error);
        EXPECT_EQ(stream.used, row.streamed);
        EXPECT_EQ(matched, plain_matched);
        EXPECT_EQ(skipped.hidden, plain_skipped.hidden);
        EXPECT_EQ(skipped.folders, plain_skipped.folders);
        if (!row.streamed) {
            EXPECT_TRUE(listed.empty());
            ASSERT_EQ(cases.size(), plain.size());
            for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(cases[i].path, plain[i].path);
            continue;
        }
        EXPECT_EQ(lasts, 1);
        EXPECT_TRUE(cases.empty());
        ASSERT_EQ(stream.order.size(), plain.size());
        ASSERT_EQ(listed.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++) {
            const CaseFile &file = listed[stream.order[i]];
            EXPECT_EQ(file.path, plain[i].path);
            EXPECT_EQ(file.name, plain[i].name);
            EXPECT_EQ(file.suite, plain[i].suite);
            EXPECT_TRUE(file.listed);
        }
    }
}
