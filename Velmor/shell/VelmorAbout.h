#pragma once
// The About panel: the application's name, version and credits with the licences it carries.

#include <string>
#include <vector>

#include <QDialog>

namespace velmor {

class VelmorAbout : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kMissingLicence = "The licence file is missing from this copy of Velmor.";

    enum class Style { Body, Heading, Licence };
    struct Part {
        Style style;
        QString text;
    };
    // The credits in order; a licence file that is missing or not UTF-8 gives kMissingLicence.
    static std::vector<Part> credits(const std::string& resourcesDir);

    VelmorAbout(const QString& version, const std::string& resourcesDir, QWidget* parent = nullptr);
};

}  // namespace velmor
