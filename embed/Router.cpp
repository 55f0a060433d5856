/*
 * Turns one JSON request line into one JSON reply. Fixed kinds, missing text and sticky messages
 * are settled first, so the embedder runs only when a score is needed; the score then passes
 * through decide, which formats its confidence with number. The head is checked when the router is
 * made, so answering indexes the weights without checking again.
 */
#include "embed/Router.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "embed/Cli.h"

namespace velmor::embed {
namespace {

constexpr const char* kInvalid = "{\"error\":\"invalid router request\"}";
constexpr const char* kTextRequired = "{\"error\":\"message text required\"}";

}  // namespace

std::unique_ptr<Router> Router::make(const std::string& dir) {
    auto emb = Embedder::load(dir);
    return make(std::move(emb), dir + "/router.json");
}

std::unique_ptr<Router> Router::make(std::unique_ptr<Embedder> emb, const std::string& headPath) {
    auto r = std::unique_ptr<Router>(new Router());
    r->m_emb = std::move(emb);
    bool ok = false;
    if (auto text = readWholeFile(headPath, 16u << 20)) {
        auto head = nlohmann::json::parse(*text, nullptr, false);
        // The exact size matters: answer reads DIM weights and then the bias at index DIM.
        if (head.is_object() && head.contains("weights") && head["weights"].is_array() &&
            head["weights"].size() == size_t(DIM + 1) && head.contains("threshold") &&
            head["threshold"].is_number()) {
            ok = true;
            for (const auto& w : head["weights"]) {
                // A skipped entry leaves m_weights short, but ok is then false and fail stops the
                // program before use.
                if (!w.is_number())
                    ok = false;
                else
                    r->m_weights.push_back(w.get<double>());
            }
            r->m_threshold = head["threshold"].get<double>();
            ok = ok && r->m_threshold > 0 && r->m_threshold < 1;
        }
    }
    if (!ok) fail("router head is missing or invalid: " + headPath);
    return r;
}

std::string Router::number(double v) {
    if (v == 0) return "0.0";
    char buf[64];
    // Small values switch notation: 0.00005 becomes "5e-05", while 1 becomes "1.0".
    const bool tiny = std::fabs(v) < 1e-4;
    auto res = std::to_chars(buf, buf + sizeof buf, v,
                             tiny ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (!tiny && s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string Router::decide(double s) const {
    const bool turn = m_threshold <= s;
    // Confidence belongs to the chosen door: with threshold 0.8, a score of 0.75 gives "ask" with
    // 0.25.
    double c = turn ? s : 1 - s;
    // Written negated so that NaN also becomes 0; a NaN score fails the threshold comparison and
    // so answers "ask".
    if (!(c >= 0)) c = 0;
    if (c > 1) c = 1;
    return std::string("{\"door\":\"") + (turn ? "turn" : "ask") + "\",\"confidence\":" + number(c) + "}";
}

std::string Router::answer(const std::string& line) const {
    auto req = nlohmann::json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return kInvalid;
    std::string kind = "message";
    // A missing or non-string kind counts as "message".
    if (auto it = req.find("kind"); it != req.end() && it->is_string()) kind = it->get<std::string>();
    if (kind == "click") return "{\"door\":\"click\",\"confidence\":1}";
    if (kind == "capture") return "{\"door\":\"capture\",\"confidence\":1}";
    if (kind != "message") return kTextRequired;
    auto text = req.find("text");
    if (text == req.end() || !text->is_string() || text->get_ref<const std::string&>().empty())
        return kTextRequired;
    // Tested after the text, so a sticky message without text still gets the error.
    if (auto sticky = req.find("sticky"); sticky != req.end() && sticky->is_boolean() && sticky->get<bool>())
        return "{\"door\":\"turn\",\"confidence\":1}";
    auto v = m_emb->embed({"query: " + text->get<std::string>()});
    double s = m_weights[size_t(DIM)];
    for (int i = 0; i < DIM; ++i) s += m_weights[size_t(i)] * double(v[0][size_t(i)]);
    return decide(s);
}

}  // namespace velmor::embed
