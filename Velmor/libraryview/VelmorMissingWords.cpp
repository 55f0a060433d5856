#include "Velmor/libraryview/VelmorMissingWords.h"

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

VelmorMissingWords::VelmorMissingWords(const std::string& text, QWidget* parent) : QLabel(parent) {
    setObjectName("missingWords");
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(text));
    QFont f = systemFont(12);
    f.setItalic(true);
    setFont(f);
    setStyleSheet("color:#857f75;");
    setWordWrap(true);
}

}  // namespace velmor
