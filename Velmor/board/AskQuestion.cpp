/*
 * Checks an AskUserQuestion input and turns it into typed questions, then counts and packs the
 * person's picks. `parse` is all or nothing: one bad question or option rejects the whole input,
 * so its result holds no half-read entries. The picks are matched to the questions by position, so
 * both lists must keep the same order.
 */
#include "Velmor/board/AskQuestion.h"

#include <nlohmann/json.hpp>

#include "Velmor/board/Graphemes.h"

namespace velmor {

namespace {

// Both bounds are inclusive. An empty object passes here; `parse` turns it away itself.
bool isListOfObjects(const nlohmann::json& v, std::size_t min, std::size_t max) {
    if (!v.is_array() || v.size() < min || v.size() > max) return false;
    for (const auto& e : v)
        if (!e.is_object()) return false;
    return true;
}

// Absent, not text and empty all come back as nothing. Text made of spaces alone counts as
// present.
std::optional<std::string> nonEmptyText(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The question and the option labels are required. Description, header and multiSelect are not: a
// missing or wrongly typed one keeps its default and does not reject the input.
std::optional<AskQuestion> AskQuestion::parse(const nlohmann::json& input) {
    if (!input.is_object() || input.empty()) return std::nullopt;
    auto qs = input.find("questions");
    if (qs == input.end() || !isListOfObjects(*qs, 1, 4)) return std::nullopt;
    AskQuestion ask;
    for (const auto& q : *qs) {
        if (q.empty()) return std::nullopt;
        AskQuestionItem item;
        auto text = nonEmptyText(q, "question");
        if (!text) return std::nullopt;
        item.question = *text;
        auto opts = q.find("options");
        if (opts == q.end() || !isListOfObjects(*opts, 2, 4)) return std::nullopt;
        for (const auto& o : *opts) {
            if (o.empty()) return std::nullopt;
            auto label = nonEmptyText(o, "label");
            if (!label) return std::nullopt;
            AskQuestionOption opt{*label, {}};
            auto d = o.find("description");
            if (d != o.end() && d->is_string()) opt.description = d->get<std::string>();
            item.options.push_back(std::move(opt));
        }
        auto h = q.find("header");
        // A long header is shortened to 12 graphemes, not refused.
        if (h != q.end() && h->is_string()) item.header = Graphemes::prefix(h->get<std::string>(), 12);
        auto m = q.find("multiSelect");
        if (m != q.end() && m->is_boolean()) item.multiSelect = m->get<bool>();
        ask.questions.push_back(std::move(item));
    }
    return ask;
}

// The two lists may differ in length, and the shorter one bounds the walk. Three questions with
// picks {"A"} and {} give a count of 1.
int AskQuestion::answeredCount(const AskSelections& selections) const {
    std::size_t n = std::min(questions.size(), selections.size());
    int count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!selections[i].empty()) ++count;
    return count;
}

// Answers are keyed by the question's text, so of two questions with equal text the later answered
// one stays. Picks "A" and "B" become an array for a multiSelect question, while a single-choice
// one sends just "A". Unanswered questions are left out, and with no picks the result is an empty
// object, not null.
nlohmann::json AskQuestion::buildAnswers(const std::vector<AskQuestionItem>& questions,
                                         const AskSelections& selections) {
    nlohmann::json answers = nlohmann::json::object();
    for (std::size_t i = 0; i < questions.size(); ++i) {
        if (i >= selections.size() || selections[i].empty()) continue;
        if (questions[i].multiSelect)
            answers[questions[i].question] = selections[i];
        else
            answers[questions[i].question] = selections[i].front();
    }
    return answers;
}

}  // namespace velmor
