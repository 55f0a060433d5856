/*
 * Encodes a picture file or the image in a QVariant as PNG bytes, with no value when there is no
 * image, a side is too long or encoding fails.
 */
#include "Velmor/chatview/ChatImages.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QVariant>

namespace velmor::ChatImages {
namespace {

// A picture wider or taller than this is no screenshot; decoding it could take gigabytes.
constexpr int kMaxSide = 16384;

std::optional<std::string> png(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return bytes.toStdString();
}

}  // namespace

std::optional<std::string> filePng(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    // The size is asked for before decoding, so an oversized file is refused early. A format that
    // does not tell its size goes on to the read.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return std::nullopt;
    return png(reader.read());
}

std::optional<std::string> imagePng(const QVariant& image) {
    const QImage decoded = image.value<QImage>();
    if (decoded.width() > kMaxSide || decoded.height() > kMaxSide) return std::nullopt;
    return png(decoded);
}

}  // namespace velmor::ChatImages
