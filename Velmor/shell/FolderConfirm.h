#pragma once
// The question asked before a folder handed in from outside becomes the user's folder. The path
// comes from whoever started Velmor, so every text of the box is plain, never markup.

#include <string>

class QMessageBox;
class QPushButton;

namespace velmor {

// Fills `box` for the standardised `path`; gives the button that accepts the folder.
QPushButton* fillFolderConfirm(QMessageBox& box, const std::string& path);

}  // namespace velmor
