#pragma once
// Which door a user's input takes: clicks and captures have their own, a sticky message goes to
// "turn", and any other message is decided by a linear head over its embedding (router.json:
// DIM weights, a bias, and a threshold strictly between 0 and 1). Single-threaded.

#include <memory>
#include <string>
#include <vector>

#include "embed/Embedder.h"

namespace velmor::embed {

class Router {
public:
    // Loads the embedder, then the head; a bad head stops the program.
    static std::unique_ptr<Router> make(const std::string& dir);
    // The same with an embedder already loaded (tests).
    static std::unique_ptr<Router> make(std::unique_ptr<Embedder> emb, const std::string& headPath);

    std::string answer(const std::string& line) const;

    // The head's decision for a score: "turn" with the score or "ask" with 1 - score, clamped.
    std::string decide(double score) const;
    // Shortest decimal that reads back as the same double; ".0" on whole values, exponent below 1e-4.
    static std::string number(double v);

private:
    std::unique_ptr<Embedder> m_emb;
    std::vector<double> m_weights;
    double m_threshold = 0.5;
};

}  // namespace velmor::embed
