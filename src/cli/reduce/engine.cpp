/*
 * Shrinks a text greedily by running the passes over the best text so far, round after round. Each
 * pass turns an analysis of that text into proposals, which are built into texts, looked up in a
 * cache of earlier answers and, if new, handed to the tester in batches. The first interesting
 * text in proposal order becomes the new best, and the pass goes on from there with fresh
 * proposals. The input is taken as interesting without being tested.
 */
#include "cli/reduce/engine.h"

#include <chrono>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "cli/reduce/passes.h"

namespace velk::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How often the progress line is renewed.
constexpr double PROGRESS_INTERVAL = 0.1;

class Loop {
   public:
    Loop(const std::string &input, const ReduceRun &run)
        : run_(run), best_(input), start_(Clock::now())
    {
        progress_.original = input.size();
    }

    // Ends because a taken text is strictly shorter than the one before it. An interrupted run
    // still reports once more and returns the last text taken.
    std::string Run()
    {
        bool progressed = true;
        while (progressed && !stopped()) {
            progressed = false;
            for (const Pass &pass : Reduce_Passes()) {
                if (stopped()) break;
                if (RunPass(pass)) progressed = true;
            }
        }
        Report(true);
        return best_;
    }

    long tries() const { return tries_; }

   private:
    bool stopped() const { return interrupted_ || (run_.stop != nullptr && *run_.stop != 0); }

    // One pass over the best text; whether it took a proposal.
    bool RunPass(const Pass &pass)
    {
        // The proposals hold offsets into best_, so analysis and proposals must be renewed
        // together whenever best_ changes.
        Analysis analysis = Analysis_Make(best_, run_.kind);
        std::vector<Proposal> proposals;
        pass.propose(analysis, &proposals);
        bool took = false;
        size_t i = 0;
        std::vector<std::string> texts;
        std::vector<size_t> at;
        std::vector<char> known;  // the answer came from the cache
        std::vector<char> interesting;
        while (i < proposals.size() && !stopped()) {
            texts.clear();
            at.clear();
            known.clear();
            interesting.clear();
            size_t untested = 0;
            size_t j = i;
            bool cached_hit = false;
            int jobs = run_.tester->Jobs();
            // Only untested texts count towards the job limit. A cached yes closes the batch,
            // since no later proposal could come before it.
            while (j < proposals.size() && untested < static_cast<size_t>(jobs) && !cached_hit) {
                std::string text;
                size_t index = j++;
                if (!Analysis_Build(analysis, proposals[index], &text) ||
                    text.size() >= best_.size())
                    continue;
                auto seen = answers_.find(std::hash<std::string_view>()(text));
                if (seen != answers_.end()) {
                    // A cached no is passed over; a cached yes belongs to a text that lost to an
                    // earlier one in its batch.
                    if (!seen->second) continue;
                    cached_hit = true;
                }
                bool is_known = seen != answers_.end();
                known.push_back(is_known ? 1 : 0);
                interesting.push_back(is_known && seen->second ? 1 : 0);
                if (!is_known) untested++;
                texts.push_back(std::move(text));
                at.push_back(index);
            }
            // With at least one job, an empty batch means the proposals have run out.
            if (texts.empty()) break;
            if (!TestBatch(texts, known, &interesting)) break;
            Report(false);
            // The lowest interesting index wins, as if the texts were tried one by one;
            // texts.size() stands for none.
            size_t first = texts.size();
            for (size_t k = 0; k < texts.size() && first == texts.size(); k++)
                if (interesting[k] != 0) first = k;
            if (first == texts.size()) {
                i = j;
                continue;
            }
            best_ = std::move(texts[first]);
            took = true;
            analysis = Analysis_Make(best_, run_.kind);
            proposals.clear();
            pass.propose(analysis, &proposals);
            // Goes on at the winner's index in the new list instead of starting over: if proposals
            // 4 to 7 were tested and 5 won, the new list is tried from 5.
            i = at[first];
        }
        return took;
    }

    // Tests the texts whose answer is not known; false when interrupted.
    bool TestBatch(const std::vector<std::string> &texts, const std::vector<char> &known,
                   std::vector<char> *interesting)
    {
        std::vector<std::string> batch;
        for (size_t k = 0; k < texts.size(); k++)
            if (known[k] == 0) batch.push_back(texts[k]);
        std::vector<char> answers(batch.size(), 0);
        if (!batch.empty()) {
            // After an interruption the batch is neither counted nor cached, as its answers may be
            // wrong.
            if (!run_.tester->Test(batch, &answers)) {
                interrupted_ = true;
                return false;
            }
            tries_ += static_cast<long>(batch.size());
        }
        // b moves only past untested texts: with known {0, 1, 0}, answers[0] goes to text 0 and
        // answers[1] to text 2.
        for (size_t k = 0, b = 0; k < texts.size(); k++) {
            if (known[k] != 0) continue;
            (*interesting)[k] = answers[b++];
            answers_[std::hash<std::string_view>()(texts[k])] = (*interesting)[k] != 0;
        }
        return true;
    }

    void Report(bool done)
    {
        if (run_.progress == nullptr) return;
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // The final report skips this limit, so the closing figures are shown however recent the
        // last report was.
        if (!done && seconds - last_report_ < PROGRESS_INTERVAL) return;
        last_report_ = seconds;
        progress_.size = best_.size();
        progress_.tries = tries_;
        progress_.seconds = seconds;
        progress_.done = done;
        run_.progress(progress_, run_.progress_context);
    }

    // Held by reference, so the caller's run must outlive the loop.
    const ReduceRun &run_;
    std::string best_;
    Clock::time_point start_;
    ReduceProgress progress_;
    double last_report_ = 0;
    long tries_ = 0;
    bool interrupted_ = false;
    // Every text tested, by its hash: whether it was interesting. A text's
    // answer never changes, so a repeated text is not tested again, and the
    // answers of a batch's later texts can be kept whatever --jobs is.
    std::unordered_map<size_t, bool> answers_;
};

}  // namespace

std::string Reduce_Loop(const std::string &input, const ReduceRun &run, long *tries)
{
    Loop loop(input, run);
    std::string best = loop.Run();
    *tries = loop.tries();
    return best;
}

}  // namespace velk::cli
