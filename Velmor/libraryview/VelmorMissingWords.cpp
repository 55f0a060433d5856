#include "Velmor/libraryview/VelmorMissingWords.h"

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorMissingWords::VelmorMissingWords(const std::string& text, QWidget* parent) : QLabel(parent) {
    setObjectName("missingWords");
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(text));
    QFont f = systemFont(12);
    f.setItalic(true);
    setFont(f);
    // The faint ink, which keeps 4.5:1 on the raised card where a darker grey fell under it.
    setStyleSheet("color:" + VelmorInk::css(VelmorInk::faint()) + ";");
    setWordWrap(true);
}

}  // namespace velmor
