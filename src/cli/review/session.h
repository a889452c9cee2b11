#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/collect/collect.h"
#include "cli/review/styled.h"
#include "cli/write/atomicfile.h"

// velk review's state: the failed cases of a run, the decision taken on
// each, the case shown and how; and what each key does to them. Nothing
// here knows the terminal: its layer turns key presses into the codes
// below and draws what Screen_Lay makes of the state.

namespace velk::cli {

// The keys that are no character, as codes above every character's.
enum ReviewKey : int {
    REVIEW_KEY_UP = 0x110000,
    REVIEW_KEY_DOWN,
    REVIEW_KEY_LEFT,
    REVIEW_KEY_RIGHT,
    REVIEW_KEY_PAGE_UP,
    REVIEW_KEY_PAGE_DOWN,
    REVIEW_KEY_HOME,
    REVIEW_KEY_END,
};

// Columns that one press of a left or right arrow scrolls.
constexpr int REVIEW_SIDE_STEP = 8;

enum class ReviewAction {
    ACCEPT,
    SKIP,
    ACCEPT_ALL,
    SKIP_ALL,
    NEXT,
    PREVIOUS,
    SWITCH_VIEW,
    HELP,
    QUIT,
    LINE_DOWN,
    LINE_UP,
    PAGE_DOWN,
    PAGE_UP,
    TOP,
    BOTTOM,
    LEFT,
    RIGHT,
    REDRAW,
};

// One row of the key table, the single source of what the keys do, of the
// key line and of the help screen.
struct ReviewBinding {
    ReviewAction action;
    int keys[2];        // 0: no second key
    const char *label;  // the keys as the help names them
    const char *brief;  // on the key line, or null
    const char *help;
};

// Every binding, in the order of the key line and the help.
std::span<const ReviewBinding> Review_Bindings();

// The view of a case shown: velk check's aligned view, or the unified diff
// of both listings followed by the change accepting would make.
enum ReviewView { REVIEW_ALIGNED = 0, REVIEW_UNIFIED = 1 };

enum class Decision {
    UNDECIDED,  // not reached, or passed over with n and p
    ACCEPTED,   // its file was rewritten
    SKIPPED,
    NOT_WRITTEN,  // accepting it failed; note says why
};

struct ReviewCase {
    CaseFile file = {};
    FileIdentity identity;             // taken before the run read the file
    std::vector<StyledLine> lines[2];  // each ReviewView's, once fetched
    bool aligned = true;               // REVIEW_ALIGNED shows both programs aligned; false: the
                                       // report of a case judged by its annotations or XFAIL marker
    bool fetched[2] = {false, false};
    Decision decision = Decision::UNDECIDED;
    std::string note;  // NOT_WRITTEN: why; ACCEPTED: a warning, or empty
};

// What the session asks of the world.
struct ReviewActions {
    // Rewrites the case's file as velk check --bless would; false with the
    // reason in *note, true with a warning in *note or it empty.
    std::function<bool(const ReviewCase &, std::string *note)> accept;
    // The case's text in a view, as velk check prints it.
    std::function<std::string(const ReviewCase &, ReviewView)> text;
};

struct Session {
    std::vector<ReviewCase> cases;
    size_t current = 0;
    ReviewView view = REVIEW_ALIGNED;
    bool help = false;
    int top = 0;   // the first line of the view shown
    int left = 0;  // the first column shown
    int rows = 1;  // lines of the view that fit the screen, set by its layer
    int columns = 1;
    std::string message;     // for the key line, until the next key
    bool accepting = false;  // A was pressed: Session_Step accepts the rest
    bool redraw = false;     // the whole screen is to be drawn anew
    bool ended = false;
};

// Fits the session to a view of rows lines and columns columns, keeping
// its scroll within the text.
void Session_Fit(Session *session, int rows, int columns);

// What key does to the session; keys no binding names are ignored, and so
// is every key but q while Session_Step accepts the rest.
void Session_Key(Session *session, int key, const ReviewActions &actions);

// While session->accepting: accepts the next undecided case and shows it.
// False, the review ended, once none is left.
bool Session_Step(Session *session, const ReviewActions &actions);

// The lines of the case shown, in the view shown.
const std::vector<StyledLine> &Session_Lines(const Session &session);

// How many cases have the decision.
size_t Session_Count(const Session &session, Decision decision);

}  // namespace velk::cli
