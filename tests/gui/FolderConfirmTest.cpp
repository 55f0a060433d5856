#include "Velmor/shell/FolderConfirm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace velmor {
namespace {

// A folder name built to hide part of its path when read as markup.
TEST(FolderConfirm, ThePathHandedInIsShownAsWrittenNeverAsMarkup) {
    const std::string path = "/home/someone/<span><!--/b-owned-->Velmor";
    QMessageBox box;
    QPushButton* use = fillFolderConfirm(box, path);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->text(), "Use This Folder");
    int showingPath = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (label->text().contains(QString::fromStdString(path))) ++showingPath;
    }
    EXPECT_EQ(showingPath, 1);
    EXPECT_EQ(box.text(), "Use “b-owned-->Velmor” as your Velmor folder?");
}

}  // namespace
}  // namespace velmor
