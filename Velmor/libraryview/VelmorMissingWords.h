#pragma once
// The small grey italic sentence that stands where data is missing or not written yet.

#include <QLabel>
#include <string>

namespace velmor {

class VelmorMissingWords : public QLabel {
    Q_OBJECT
public:
    explicit VelmorMissingWords(const std::string& text, QWidget* parent = nullptr);
};

}  // namespace velmor
