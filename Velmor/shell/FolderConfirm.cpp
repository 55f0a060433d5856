/*
 * Fills a message box that asks whether a folder may become the user's, naming its last component
 * in the question and its full path below. The caller runs the box and compares the clicked button
 * with the one returned.
 */
#include "Velmor/shell/FolderConfirm.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Velmor/core/PathText.h"

namespace velmor {

QPushButton* fillFolderConfirm(QMessageBox& box, const std::string& path) {
    box.setObjectName("confirmFolder");
    box.setWindowTitle("Velmor");
    box.setTextFormat(Qt::PlainText);
    box.setText(QString("Use “%1” as your Velmor folder?")
                    .arg(QString::fromStdString(pathtext::lastComponent(path))));
    box.setInformativeText("Velmor will read it and run the jobs scheduled in it. " +
                           QString::fromStdString(path));
    // The informative label keeps its own format; make it plain too.
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QPushButton* use = box.addButton("Use This Folder", QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    return use;
}

}  // namespace velmor
