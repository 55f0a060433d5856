#include "Velmor/sessions/TranscriptTail.h"

#include <QByteArray>

#include "shared/json/WireJson.h"

namespace velmor {

Result<TranscriptTail> TranscriptTail::decode(std::string_view line) {
    if (line.substr(0, kPrefix.size()) == kPrefix) {
        line.remove_prefix(kPrefix.size());
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
        return Status::invalid("The transcript tail is too large.");
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(line.data(), static_cast<qsizetype>(line.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return Status::corrupt("The transcript tail is not base64.");
    }
    return fromJson(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
}

Result<TranscriptTail> TranscriptTail::fromJson(std::string_view json) {
    auto parsed = wire::parseObject(json);
    if (!parsed) {
        return parsed.error();
    }
    nlohmann::json& object = parsed.value();
    TranscriptTail tail;
    const auto session = object.find("session");
    const auto lines = object.find("lines");
    if (session == object.end() || !session->is_string() || session->get<std::string>().empty()) {
        return Status::corrupt("The transcript tail lacks its session.");
    }
    tail.session = session->get<std::string>();
    if (const auto config = object.find("config"); config != object.end() && config->is_string()) {
        const std::string c = config->get<std::string>();
        if (c.rfind("/", 0) == 0) tail.config = c;
    }
    // Records of another type count as none: the folder still counts.
    if (lines != object.end() && lines->is_array()) tail.lines = std::move(*lines);
    return tail;
}

}  // namespace velmor
