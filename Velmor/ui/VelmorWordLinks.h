#pragma once
// The row of small underlined links beside a line of the Today summary. Links labelled "log"
// (any case) are left out; each link's path is its tooltip; a click hands the path, with "~"
// expanded against the account's home, to the opener (the page sheet opens it on Today).

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

namespace velmor {

class VelmorWordLinks : public QWidget {
    Q_OBJECT
public:
    struct Link {
        QString label;
        QString path;
    };
    using Opener = std::function<void(const QString& path, const std::string& home)>;

    VelmorWordLinks(std::vector<Link> links, std::string home, Opener open, QWidget* parent = nullptr);

    QStringList shownLabels() const;

private:
    std::vector<Link> m_links;
};

}  // namespace velmor
