#pragma once
// The head of a library page: its title, a one-line detail beside it and, when given, a sentence
// saying what the page means.

#include <QWidget>
#include <optional>
#include <string>

namespace velmor {

class VelmorLibraryHeader : public QWidget {
    Q_OBJECT
public:
    VelmorLibraryHeader(const std::string& title, const std::string& detail,
                        const std::optional<std::string>& meaning, QWidget* parent = nullptr);
};

}  // namespace velmor
