#pragma once
// Pictures made into PNG bytes for the composer: a file of any format Qt reads, and the image
// data of the clipboard. Absent when there is no picture. Main thread.

#include <optional>
#include <string>

class QVariant;

namespace velmor::ChatImages {

std::optional<std::string> filePng(const std::string& path);
std::optional<std::string> imagePng(const QVariant& image);

}  // namespace velmor::ChatImages
