/*
 * Turns key codes into changes of a Session: the case shown, its decision, the scroll, the view
 * and the flags its caller reads. Session_Key looks the key up in the binding table, runs the
 * action and then fetches the text of the case now shown, since Session_Lines fetches nothing
 * itself. Accepting goes out through ReviewActions and comes back as a decision, a note and a
 * message. Accepting the rest is split: the key raises accepting, and the caller then calls
 * Session_Step until it returns false or q ends the review.
 */
#include "cli/review/session.h"

#include <algorithm>

#include "cli/term/style.h"

namespace velk::cli {

namespace {

// Control-L, which terminals' users press to have a garbled screen drawn
// again.
constexpr int CONTROL_L = 12;

// A plain array: a table built at start-up could run out of memory before
// main, where nothing can report it.
constexpr ReviewBinding bindings[] = {
    {ReviewAction::ACCEPT,
     {'a', 0},
     "a",
     "accept",
     "accept: rewrite the case's file now, as velk check --bless would, and go on"},
    {ReviewAction::SKIP, {'s', 0}, "s", "skip", "skip: leave the file as it is and go on"},
    {ReviewAction::ACCEPT_ALL,
     {'A', 0},
     "A",
     "accept all",
     "accept every case not decided yet, then end"},
    {ReviewAction::SKIP_ALL,
     {'S', 0},
     "S",
     "skip all",
     "skip every case not decided yet, then end"},
    {ReviewAction::NEXT, {'n', 0}, "n", "next", "the next case, deciding nothing"},
    {ReviewAction::PREVIOUS, {'p', 0}, "p", "previous", "the previous case, deciding nothing"},
    {ReviewAction::SWITCH_VIEW,
     {'d', 0},
     "d",
     "diff",
     "switch between the aligned view and the unified diff (followed by what\n"
     "accepting would change in the file)"},
    {ReviewAction::HELP, {'?', 0}, "?", "help", "this help; any key closes it"},
    {ReviewAction::QUIT,
     {'q', 0},
     "q",
     "quit",
     "end the review here; the cases not decided stay as they are"},
    {ReviewAction::LINE_DOWN, {'j', REVIEW_KEY_DOWN}, "j, Down", nullptr, "scroll down a line"},
    {ReviewAction::LINE_UP, {'k', REVIEW_KEY_UP}, "k, Up", nullptr, "scroll up a line"},
    {ReviewAction::PAGE_DOWN,
     {REVIEW_KEY_PAGE_DOWN, ' '},
     "PageDown, Space",
     nullptr,
     "scroll down a page"},
    {ReviewAction::PAGE_UP, {REVIEW_KEY_PAGE_UP, 'b'}, "PageUp, b", nullptr, "scroll up a page"},
    {ReviewAction::TOP, {REVIEW_KEY_HOME, 'g'}, "Home, g", nullptr, "the top of the view"},
    {ReviewAction::BOTTOM, {REVIEW_KEY_END, 'G'}, "End, G", nullptr, "the bottom of the view"},
    {ReviewAction::LEFT, {REVIEW_KEY_LEFT, 0}, "Left", nullptr, "scroll left"},
    {ReviewAction::RIGHT, {REVIEW_KEY_RIGHT, 0}, "Right", nullptr, "scroll right"},
    {ReviewAction::REDRAW, {CONTROL_L, 0}, "Ctrl-L", nullptr, "draw the screen again"},
};

const ReviewBinding *binding_of(int key)
{
    // Key 0 is turned away because 0 fills the unused second slot of many bindings; without the
    // test it would match the first of them and accept the case.
    for (const ReviewBinding &binding : bindings)
        if (key != 0 && (binding.keys[0] == key || binding.keys[1] == key)) return &binding;
    return nullptr;
}

// The session must hold at least one case, as current is used unchecked.
ReviewCase &shown(Session *session)
{
    return session->cases[session->current];
}

// Shows case index from its top.
void show(Session *session, size_t index)
{
    // The message is left alone, so what was just reported about the previous case still stands on
    // the key line when the next one is shown.
    session->current = index;
    session->top = 0;
    session->left = 0;
}

// After a decision: the next case, or the end after the last.
void go_on(Session *session)
{
    // Goes by position, not by decision: the next case may be decided already, and after the last
    // one the review ends even if earlier cases were passed over.
    if (session->current + 1 < session->cases.size())
        show(session, session->current + 1);
    else
        session->ended = true;
}

// The case's lines in view, fetched the first time they are asked for.
void fetch(ReviewCase *c, ReviewView view, const ReviewActions &actions)
{
    // The flag, not an empty list, tells whether the text was asked for; a case whose text has no
    // lines would otherwise be asked for again and again.
    if (c->fetched[view]) return;
    c->lines[view] = Styled_Lines(actions.text(*c, view));
    c->fetched[view] = true;
}

// Writes the case shown; true when it was written.
bool accept(Session *session, ReviewCase *c, const ReviewActions &actions)
{
    std::string note;
    bool written = actions.accept(*c, &note);
    // A failed write also takes the case out of UNDECIDED, so Session_Step does not pick it a
    // second time.
    c->decision = written ? Decision::ACCEPTED : Decision::NOT_WRITTEN;
    c->note = note;
    // The key line has room for the first line of a located reason; the
    // summary shows all of it.
    std::string first = note.substr(0, note.find('\n'));
    session->message = written ? "accepted " + Printable(c->file.path) : "not accepted: " + first;
    if (written && !note.empty()) session->message += " (" + first + ")";
    return written;
}

// Accepts or skips the case shown. A skipped case, or one that could not be written, can still be
// accepted later, which runs the accept action again.
void decide(Session *session, ReviewAction action, const ReviewActions &actions)
{
    ReviewCase &c = shown(session);
    if (c.decision == Decision::ACCEPTED) {
        // A rewritten file cannot be un-accepted from here.
        session->message = "already accepted: " + Printable(c.file.path) + " has its new text";
        go_on(session);
        return;
    }
    if (action == ReviewAction::SKIP) {
        // A case that could not be written stays one, for the summary.
        if (c.decision == Decision::UNDECIDED) c.decision = Decision::SKIPPED;
        go_on(session);
        return;
    }
    // A failed write keeps the case on screen with its reason.
    if (accept(session, &c, actions)) go_on(session);
}

// Cases accepted or not written keep their decision, so the summary can still count them apart.
void skip_rest(Session *session)
{
    for (ReviewCase &c : session->cases)
        if (c.decision == Decision::UNDECIDED) c.decision = Decision::SKIPPED;
    session->ended = true;
}

void move(Session *session, bool forward)
{
    size_t index = session->current;
    // The ends are tested before the index changes, as it is unsigned and 0 - 1 would wrap. With 3
    // cases, going forward from index 2 finds 2 + 1 >= 3 and leaves the case and its scroll as
    // they were.
    if (forward ? index + 1 >= session->cases.size() : index == 0) {
        session->message = forward ? "this is the last case" : "this is the first case";
        return;
    }
    show(session, forward ? index + 1 : index - 1);
}

// Measures the whole text, not just the rows in view, so the limit on sideways scrolling stays the
// same while moving up and down. No lines give 0.
int widest(const std::vector<StyledLine> &lines)
{
    int width = 0;
    for (const StyledLine &line : lines) width = std::max(width, line.width);
    return width;
}

// Moves by signed amounts, then clamps so that the view does not run past the text. With 45 lines
// in 20 rows the last top is 25, so a page of 19 from top 10 reaches 29 and is cut to 25. Text
// smaller than the view is pinned at 0, and so is a view not fetched yet, which counts as no
// lines.
void scroll(Session *session, int lines, int columns)
{
    const std::vector<StyledLine> &text = Session_Lines(*session);
    int last_top = std::max(0, static_cast<int>(text.size()) - session->rows);
    session->top = std::clamp(session->top + lines, 0, last_top);
    int last_left = std::max(0, widest(text) - session->columns);
    session->left = std::clamp(session->left + columns, 0, last_left);
}

}  // namespace

std::span<const ReviewBinding> Review_Bindings()
{
    return bindings;
}

void Session_Fit(Session *session, int rows, int columns)
{
    session->rows = rows;
    session->columns = columns;
    // Scrolling by nothing applies the limits of the new size. With 45 lines and top 25, growing
    // from 20 rows to 40 lowers the last top to 5, and top follows.
    if (!session->cases.empty()) scroll(session, 0, 0);
}

void Session_Key(Session *session, int key, const ReviewActions &actions)
{
    // Cleared before any return, so an ignored key removes the old message too.
    session->message.clear();
    // The key that closes the help is used up: q closes it without quitting, and since this comes
    // before the lookup an unbound key closes it as well.
    if (session->help) {
        session->help = false;
        return;
    }
    const ReviewBinding *binding = binding_of(key);
    if (binding == nullptr || session->cases.empty()) return;
    if (session->accepting && binding->action != ReviewAction::QUIT) return;
    // Far enough to reach any line, and clamped to the last.
    constexpr int ALL = 1 << 30;
    // One line less than the view, so two pages share a line: 20 rows move by 19. A view of one
    // row still moves by one.
    int page = std::max(1, session->rows - 1);
    switch (binding->action) {
        case ReviewAction::ACCEPT:
        case ReviewAction::SKIP:
            decide(session, binding->action, actions);
            break;
        case ReviewAction::ACCEPT_ALL:
            // Nothing is written yet. Session_Step handles one case per call, which lets the
            // caller draw and read q in between.
            session->accepting = true;
            break;
        case ReviewAction::SKIP_ALL:
            skip_rest(session);
            break;
        case ReviewAction::NEXT:
        case ReviewAction::PREVIOUS:
            move(session, binding->action == ReviewAction::NEXT);
            break;
        case ReviewAction::SWITCH_VIEW:
            session->view = session->view == REVIEW_ALIGNED ? REVIEW_UNIFIED : REVIEW_ALIGNED;
            fetch(&shown(session), session->view, actions);
            // A line's place in one view does not carry over to the other, so the new view starts
            // at its top left.
            session->top = 0;
            session->left = 0;
            break;
        case ReviewAction::HELP:
            session->help = true;
            break;
        case ReviewAction::QUIT:
            // Cases without a decision stay UNDECIDED. accepting keeps its value and Session_Step
            // does not test ended, so the caller has to look at ended before stepping again.
            session->ended = true;
            break;
        case ReviewAction::LINE_DOWN:
            scroll(session, 1, 0);
            break;
        case ReviewAction::LINE_UP:
            scroll(session, -1, 0);
            break;
        case ReviewAction::PAGE_DOWN:
            scroll(session, page, 0);
            break;
        case ReviewAction::PAGE_UP:
            scroll(session, -page, 0);
            break;
        case ReviewAction::TOP:
            scroll(session, -ALL, 0);
            break;
        case ReviewAction::BOTTOM:
            scroll(session, ALL, 0);
            break;
        case ReviewAction::LEFT:
            scroll(session, 0, -REVIEW_SIDE_STEP);
            break;
        case ReviewAction::RIGHT:
            scroll(session, 0, REVIEW_SIDE_STEP);
            break;
        case ReviewAction::REDRAW:
            session->redraw = true;
            break;
    }
    // The action may have changed the case or the view, so the text is fetched before anyone draws
    // it. For a view seen before this returns at once.
    if (!session->ended) fetch(&shown(session), session->view, actions);
}

bool Session_Step(Session *session, const ReviewActions &actions)
{
    // Searches from the first case, not from current, so those passed over are taken too. Each
    // call decides one case: with three undecided, the fourth call finds none and ends the review.
    auto next = std::find_if(session->cases.begin(), session->cases.end(),
                             [](const ReviewCase &c) { return c.decision == Decision::UNDECIDED; });
    if (next == session->cases.end()) {
        session->accepting = false;
        session->ended = true;
        return false;
    }
    // The view is not fetched: the review ends before anyone could read it.
    show(session, static_cast<size_t>(next - session->cases.begin()));
    // The result is not needed: a failure is kept in the case's decision and note, and the next
    // call goes on with the rest.
    accept(session, &*next, actions);
    return true;
}

const std::vector<StyledLine> &Session_Lines(const Session &session)
{
    // A reference is returned, so the empty answer needs a list that outlives the call. It also
    // stands for a view not fetched yet.
    static const std::vector<StyledLine> none;
    if (session.cases.empty()) return none;
    const ReviewCase &c = session.cases[session.current];
    return c.fetched[session.view] ? c.lines[session.view] : none;
}

size_t Session_Count(const Session &session, Decision decision)
{
    return static_cast<size_t>(
        std::count_if(session.cases.begin(), session.cases.end(),
                      [&](const ReviewCase &c) { return c.decision == decision; }));
}

}  // namespace velk::cli
