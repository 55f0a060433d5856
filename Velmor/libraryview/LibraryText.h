#pragma once
// The plain-text labels of the library pages: the system font at a size and weight, one colour,
// never read as markup.

#include <QFont>
#include <QLabel>
#include <string>

namespace velmor {

struct LibraryLook {
    double points = 12;
    QFont::Weight weight = QFont::Normal;
    const char* hex = "#D6D0C5";
    bool wrap = false;
    bool italic = false;
};

QLabel* libraryLabel(const std::string& text, const LibraryLook& look, QWidget* parent);
// One line cut at its end, as wide as its row gives it.
QLabel* libraryElided(const std::string& text, const LibraryLook& look, QWidget* parent);

}  // namespace velmor
