#pragma once
// VoiceBench's baseline: PocketSphinx's own batch decode, the whole utterance handed over at once
// at 16 kHz, on a decoder loaded with the same model the recogniser uses. PocketSphinx's headers
// stay in its source file: sphinxbase's plain header names must not meet the rest of the bench.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/SpeechModel.h"

namespace velmor::bench {

class PocketSphinxBatch {
public:
    // Loads the model; loaded() tells whether it did.
    explicit PocketSphinxBatch(const SpeechModel& model);
    ~PocketSphinxBatch();
    PocketSphinxBatch(const PocketSphinxBatch&) = delete;
    PocketSphinxBatch& operator=(const PocketSphinxBatch&) = delete;

    bool loaded() const;
    // The words of 16 kHz mono audio decoded as one utterance; none when the decoder failed.
    std::optional<std::string> decode(const std::vector<std::int16_t>& pcm);

private:
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
};

}  // namespace velmor::bench
