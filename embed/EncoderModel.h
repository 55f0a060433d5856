#pragma once
// Our own small runtime for the embedding model: token, position and type embeddings with
// LayerNorm, post-LayerNorm self-attention and GELU feed-forward layers, then mean pooling over
// the attention mask. CPU only, plain loops, each product shared among a few threads. The weights
// are mapped read-only from the weight file (EncoderFile.h), so the token table costs only the rows
// a text touches.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "embed/EncoderFile.h"
#include "embed/Workers.h"

namespace velmor::embed {

class EncoderModel {
public:
    // Nothing when the file is missing, cut short, of another version or of an impossible shape.
    static std::unique_ptr<EncoderModel> open(const std::string& path);
    ~EncoderModel();
    EncoderModel(const EncoderModel&) = delete;
    EncoderModel& operator=(const EncoderModel&) = delete;

    const EncoderShape& shape() const { return m_shape; }

    // One prediction: input_ids and attention_mask of shape [1, L]; answers the pooled embedding
    // of `hidden` floats, or nothing when an id is outside the token table or the shapes differ.
    std::optional<std::vector<float>> predict(const std::vector<int32_t>& inputIds,
                                              const std::vector<int32_t>& attentionMask) const;

private:
    struct Layer {
        const float *qW, *qB, *kW, *kB, *vW, *vB, *oW, *oB, *ln1G, *ln1B;
        const float *iW, *iB, *fW, *fB, *ln2G, *ln2B;
    };
    EncoderModel() = default;
    // Made at the first text, one thread per processor this process may use, up to a few.
    Workers& workers() const;

    EncoderShape m_shape;
    void* m_map = nullptr;
    size_t m_mapBytes = 0;
    const float* m_tokens = nullptr;
    const float* m_positions = nullptr;
    const float* m_types = nullptr;
    const float* m_embG = nullptr;
    const float* m_embB = nullptr;
    std::vector<Layer> m_layers;
    void* m_layerStart = nullptr;  // the layers' weights, from their first page to the file's end
    size_t m_layerBytes = 0;
    mutable std::once_flag m_populated;
    mutable std::once_flag m_workersMade;
    mutable std::unique_ptr<Workers> m_workers;
    mutable std::mutex m_workersBusy;  // held by the prediction using the workers
};

}  // namespace velmor::embed
