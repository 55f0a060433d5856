/*
 * Decodes one utterance per call through PocketSphinx's C API. The constructor builds a
 * configuration and then a decoder from it, later calls share that decoder, and the destructor
 * releases both. If either step of loading fails, the decoder pointer stays null, which loaded()
 * and decode() test.
 */
#include "bench/app/PocketSphinxBatch.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace velmor::bench {

struct PocketSphinxBatch::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
};

PocketSphinxBatch::PocketSphinxBatch(const SpeechModel& model) : m_decoder(std::make_unique<Decoder>()) {
    err_set_logfp(nullptr);
    m_decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                                    model.languageModel.c_str(), "-dict", model.dictionary.c_str(),
                                    "-samprate", "16000", nullptr);
    if (m_decoder->config) m_decoder->ps = ps_init(m_decoder->config);
}

PocketSphinxBatch::~PocketSphinxBatch() {
    // The decoder goes before the configuration it was built from.
    if (m_decoder->ps) ps_free(m_decoder->ps);
    if (m_decoder->config) cmd_ln_free_r(m_decoder->config);
}

bool PocketSphinxBatch::loaded() const {
    return m_decoder->ps != nullptr;
}

std::optional<std::string> PocketSphinxBatch::decode(const std::vector<std::int16_t>& pcm) {
    ps_decoder_t* ps = m_decoder->ps;
    if (!ps || ps_start_utt(ps) < 0) return std::nullopt;
    // full_utt: the whole utterance at once, as the batch decoder reads a file.
    if (ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0 || ps_end_utt(ps) < 0)
        return std::nullopt;
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    // No hypothesis becomes an empty string, so nullopt is left to mean failure.
    return std::string(hyp ? hyp : "");
}

}  // namespace velmor::bench
