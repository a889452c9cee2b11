// velk review without a terminal: its text model, what each key does to a
// session, the screen laid out from it, the summary, and accepting a case
// on real files. The terminal itself is driven end to end by
// review_terminal_test.py.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli.h"
#include "cli/review/accept.h"
#include "cli/review/screen.h"
#include "cli/review/session.h"
#include "cli/review/styled.h"
#include "cli/review/summary.h"

using namespace velk;

using namespace velk_cli_test;
using velk_test::TestCaseText;

namespace {

// A line as "INK:text" runs joined by "|", with the inks' initials.
std::string Rendered(const StyledLine &line)
{
    static const char *const inks[] = {"", "R:", "Y:", "B:", "G:", "D:", "*:", "#:"};
    std::string out;
    for (const StyledRun &run : line.runs)
        out += (out.empty() ? "" : "|") + std::string(inks[static_cast<int>(run.ink)]) + run.text;
    return out;
}

// A line as plain text, its inks dropped.
std::string Styled_Text(const StyledLine &line)
{
    std::string out;
    for (const StyledRun &run : line.runs) out += run.text;
    return out;
}

std::string Rendered(const std::vector<StyledLine> &lines)
{
    std::string out;
    for (const StyledLine &line : lines) out += Rendered(line) + "\n";
    return out;
}

struct StyledCase {
    const char *text;
    const char *lines;
};

TEST(Styled, ReadsPaintsSequencesTabsAndControlBytes)
{
    const StyledCase cases[] = {
        {"plain\n\n\n", "plain\n"},
        {"a\033[0;33mwarn\033[0m b\n", "a|Y:warn| b\n"},
        {"\033[2mdim\033[0m\033[1mbold\033[0m\033[0;31mred\n", "D:dim|*:bold|R:red\n"},
        // Tabs stop every 8 columns, counted from the line's start.
        {"\tx\nab\tc\n", "        x\nab      c\n"},
        {"a\033[0;32m\tb\n", "a|G:       b\n"},
        // A sequence of no ink is dropped; a control byte is escaped.
        {"x\033[Ky\001z\n", "xy\\x01z\n"},
        {"one\n\ntwo", "one\n\ntwo\n"},
    };
    for (const StyledCase &c : cases) EXPECT_EQ(Rendered(Styled_Lines(c.text)), c.lines) << c.text;
}

TEST(Styled, CutsByColumnsAcrossRunsAndUtf8)
{
    StyledLine line = Styled_Line("ab");
    Styled_Append(&line,
                  "c\xc3\xa9"
                  "d",
                  Ink::RED);
    Styled_Append(&line, "ef", Ink::BOLD);
    EXPECT_EQ(line.width, 7);
    EXPECT_EQ(Rendered(Styled_Cut(line, 0, 3)), "ab|R:c");
    EXPECT_EQ(Rendered(Styled_Cut(line, 3, 3)),
              "R:\xc3\xa9"
              "d|*:e");
    EXPECT_EQ(Rendered(Styled_Cut(line, 6, 10)), "*:f");
    EXPECT_EQ(Styled_Cut(line, 7, 5).width, 0);
}

// A session over cases named by letters, each with a view of lines lines;
// accepting the case named refused fails with "no write permission".
struct Review {
    Session session;
    std::vector<std::string> written;
    std::string refused;
    ReviewActions actions;

    explicit Review(const std::string &names, int lines = 3)
    {
        for (char name : names) {
            ReviewCase c;
            c.file.path = std::string("s/") + name + ".velk";
            std::string text;
            for (int i = 0; i < lines; i++) text += std::string(1, name) + std::to_string(i) + "\n";
            c.lines[REVIEW_ALIGNED] = Styled_Lines(text);
            c.fetched[REVIEW_ALIGNED] = true;
            session.cases.push_back(c);
        }
        actions.accept = [this](const ReviewCase &c, std::string *note) {
            if (c.file.path == refused) {
                *note = "no write permission";
                return false;
            }
            written.push_back(c.file.path);
            return true;
        };
        actions.text = [](const ReviewCase &c, ReviewView) { return "diff of " + c.file.path; };
        Session_Fit(&session, 2, 40);
    }

    void Press(const std::string &keys)
    {
        for (char key : keys) Session_Key(&session, key, actions);
    }

    // Each case's decision as a letter (- u, a accepted, s skipped, x not
    // written), then the case shown and whether the review ended.
    std::string State() const
    {
        std::string out;
        for (const ReviewCase &c : session.cases) out += "-asx"[static_cast<int>(c.decision)];
        return out + " at " + std::to_string(session.current + 1) + (session.ended ? " ended" : "");
    }
};

struct KeysCase {
    const char *keys;
    const char *state;
};

TEST(Session, KeysDecideAndMoveAsTheKeyTableSays)
{
    const KeysCase cases[] = {
        // a and s go on; after the last case the review ends.
        {"asa", "asa at 3 ended"},
        {"as", "as- at 3"},
        // n and p move without deciding, and stop at either end.
        {"nnnppa", "a-- at 2"},
        {"p", "--- at 1"},
        // S skips what is left, deciding nothing again.
        {"aS", "ass at 2 ended"},
        {"q", "--- at 1 ended"},
        // A rejected file stays shown, with its reason; s then goes on and
        // the case stays one that could not be written.
        {"nas", "-x- at 3"},
        // An accepted case stays accepted.
        {"aps", "a-- at 2"},
        // ? shows the help, and the next key only closes it.
        {"?a", "--- at 1"},
        {"zZ!", "--- at 1"},
    };
    for (const KeysCase &c : cases) {
        Review review("abc");
        review.refused = "s/b.velk";
        review.Press(c.keys);
        EXPECT_EQ(review.State(), c.state) << c.keys;
    }
}

TEST(Session, AcceptAllWritesEveryUndecidedCaseInOrder)
{
    Review review("abcd");
    review.refused = "s/c.velk";
    review.Press("sA");
    // Only q is heard while the rest is accepted.
    review.Press("sn");
    while (Session_Step(&review.session, review.actions)) {
    }
    EXPECT_EQ(review.State(), "saxa at 4 ended");
    EXPECT_EQ(review.written, (std::vector<std::string>{"s/b.velk", "s/d.velk"}));

    Review stopped("abc");
    stopped.Press("A");
    ASSERT_TRUE(Session_Step(&stopped.session, stopped.actions));
    stopped.Press("q");
    EXPECT_EQ(stopped.State(), "a-- at 1 ended");
}

TEST(Session, ScrollsWithinTheViewAndFetchesTheDiffOnce)
{
    Review review("ab", 10);
    // Two rows of ten lines: the last top line is 8.
    Session &s = review.session;
    Session_Key(&s, REVIEW_KEY_DOWN, review.actions);
    review.Press("j");
    EXPECT_EQ(s.top, 2);
    Session_Key(&s, REVIEW_KEY_END, review.actions);
    EXPECT_EQ(s.top, 8);
    Session_Key(&s, REVIEW_KEY_PAGE_UP, review.actions);
    EXPECT_EQ(s.top, 7);
    review.Press("gk");
    EXPECT_EQ(s.top, 0);
    // Lines no wider than the screen do not scroll sideways.
    Session_Key(&s, REVIEW_KEY_RIGHT, review.actions);
    EXPECT_EQ(s.left, 0);
    // A smaller screen keeps the scroll within the text.
    review.Press("G");
    Session_Fit(&s, 5, 40);
    EXPECT_EQ(s.top, 5);

    review.Press("d");
    ASSERT_EQ(Session_Lines(s).size(), 1u);
    EXPECT_EQ(Styled_Text(Session_Lines(s)[0]), "diff of s/a.velk");
    EXPECT_EQ(s.top, 0);
    // The next case keeps the view chosen.
    review.Press("n");
    EXPECT_EQ(Styled_Text(Session_Lines(s)[0]), "diff of s/b.velk");
    review.Press("d");
    EXPECT_EQ(Styled_Text(Session_Lines(s)[0]), "b0");
}

TEST(Screen, ShowsTheHeaderTheViewAndTheKeyLine)
{
    Review review("abc", 5);
    review.Press("sj");
    std::vector<StyledLine> screen = Screen_Lay(review.session, 4, 60);
    Session_Fit(&review.session, Screen_ViewRows(4), 60);
    EXPECT_EQ(Rendered(screen),
              "#: velk review  2 of 3  s/b.velk aligned view  lines 2-3 of 5 \n"
              "b1\n"
              "b2\n"
              "#: a accept  s skip  A accept all  S skip all  n next  p previ\n");

    // A case judged by its annotations has a report, not an aligned view.
    review.session.cases[1].aligned = false;
    EXPECT_EQ(Rendered(Screen_Lay(review.session, 4, 60)[0]),
              "#: velk review  2 of 3  s/b.velk       report  lines 2-3 of 5 ");
    review.Press("d");
    EXPECT_EQ(Rendered(Screen_Lay(review.session, 4, 60)[0]),
              "#: velk review  2 of 3  s/b.velk                 unified diff ");
    review.Press("d");

    review.refused = "s/b.velk";
    review.Press("a");
    screen = Screen_Lay(review.session, 3, 44);
    EXPECT_EQ(Rendered(screen[0]), "#: velk review  2 of 3  s/b.velk  [not written");
    EXPECT_EQ(Rendered(screen[2]), "#: not accepted: no write permission          ");
}

TEST(Summary, CountsEveryDecisionAndNamesWhatWasWritten)
{
    Review review("abcde");
    review.refused = "s/c.velk";
    review.Press("asasq");
    review.session.cases[0].note =
        "warning: the file had 2 hard links; only this name has the new text";
    // A located reason keeps its source line, under the entry.
    review.session.cases[2].note = "s/c.velk:2:5: no text\n    2 | x = 1.7;";
    EXPECT_EQ(Review_Summary(review.session, {ReviewEnding::FINISHED, 0}, 0, false),
              "5 failed cases: 1 accepted, 1 skipped, 2 not reached, 1 not written\n"
              "  accepted     s/a.velk (warning: the file had 2 hard links; only this name has "
              "the new text)\n"
              "  not written  s/c.velk: s/c.velk:2:5: no text\n"
              "        2 | x = 1.7;\n");
    EXPECT_TRUE(Review_FailuresLeft(review.session, 0));

    Review done("a");
    done.Press("a");
    EXPECT_EQ(Review_Summary(done.session, {ReviewEnding::SIGNALLED, SIGINT}, 2, false),
              "velk review: interrupted (SIGINT)\n"
              "1 failed case: 1 accepted, 0 skipped, 0 not reached\n"
              "  accepted     s/a.velk\n"
              "2 aborted cases were not reviewed; velk check shows why they stop\n");
    EXPECT_TRUE(Review_FailuresLeft(done.session, 2));
    EXPECT_FALSE(Review_FailuresLeft(done.session, 0));
}

// The review's cases of a suite, as its run finds them.
std::vector<ReviewCase> CasesOf(const std::string &suite)
{
    std::vector<CaseFile> cases;
    SkippedEntries skipped;
    std::vector<long> matched;
    Error error;
    Error_Init(&error);
    EXPECT_TRUE(Check_CollectCases({suite}, CaseSelection{}, &cases, &skipped, &matched, &error));
    Error_Free(&error);
    std::vector<FileIdentity> identities;
    std::vector<CaseReport> reports;
    for (const CaseFile &file : cases) {
        std::string target;
        identities.emplace_back();
        File_Identify(file.path.c_str(), true, &target, &identities.back());
        reports.push_back(Report_Case(file, Review_RunSettings(false)));
    }
    return Review_CasesOf(cases, identities, reports);
}

TEST(ReviewAccept, WritesWhatBlessWritesAndOnlyTheFileThatWasShown)
{
    TempDir dir;
    std::string positive = TestCaseText("x = 1;", "PUSHINT 2;\nASS \"x\";\nPOP 1;\nRETURN 0;");
    std::string negative = "#source\nx = (1;  #~ Missing \"]\"\n#bytecode\n";
    for (const char *folder : {"review", "bless"}) {
        dir.Mkdir(folder);
        dir.Write(std::string(folder) + "/a.velk", positive);
        dir.Write(std::string(folder) + "/b.velk", negative);
        dir.Write(std::string(folder) + "/c.velk", positive);
        dir.Write(std::string(folder) + "/d.velk", positive);
        dir.Write(std::string(folder) + "/f.velk", positive);
        dir.Write(std::string(folder) + "/ab.velk", TestCaseText("x = (1;", ""));
        dir.Write(std::string(folder) + "/e.velk",
                  TestCaseText("x = 1;", "PUSHINT 1;\nASS \"x\";\nPOP 1;\nRETURN 0;"));
    }
    // The aborted case stays one.
    ASSERT_EQ(RunVelk({"check", "--bless", dir / "bless"}).status, 1);

    ASSERT_EQ(chmod((dir / "review/d.velk").c_str(), 0444), 0);
    std::vector<ReviewCase> cases = CasesOf(dir / "review");
    ASSERT_EQ(cases.size(), 5u);
    // Only the cases compared instruction by instruction have an aligned view.
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(cases[i].aligned, i != 1) << i;
    EXPECT_EQ(Styled_Text(cases[0].lines[REVIEW_ALIGNED][0]),
              "    PUSHINT Instructions (at index 0) have different integer operands (at index 0) "
              "(1 != 2)");
    // After the run, c is edited and f's permissions are changed: accepting
    // either would rewrite what the review did not show.
    dir.Write("review/c.velk", positive + "\n");
    ASSERT_EQ(chmod((dir / "review/f.velk").c_str(), 0600), 0);
    std::string note;
    EXPECT_TRUE(Review_Accept(cases[0], &note)) << note;
    EXPECT_EQ(note, "");
    EXPECT_TRUE(Review_Accept(cases[1], &note)) << note;
    for (size_t changed : {2, 4}) {
        EXPECT_FALSE(Review_Accept(cases[changed], &note));
        EXPECT_EQ(note, "the file changed since the review's run; run velk review again");
    }
    EXPECT_FALSE(Review_Accept(cases[3], &note));
    EXPECT_EQ(note, "no write permission");
    EXPECT_EQ(ReadFile(dir / "review/a.velk"), ReadFile(dir / "bless/a.velk"));
    EXPECT_EQ(ReadFile(dir / "review/b.velk"), ReadFile(dir / "bless/b.velk"));
    EXPECT_EQ(ReadFile(dir / "review/c.velk"), positive + "\n");
    for (const char *name : {"review/d.velk", "review/f.velk"})
        EXPECT_EQ(ReadFile(dir / name), positive) << name;
}

}  // namespace
