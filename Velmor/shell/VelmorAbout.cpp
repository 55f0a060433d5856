/*
 * Builds the About panel: reads the licence texts from the resources folder, joins them with fixed
 * wording into a list of styled parts, and writes that list into a read-only text view. Making the
 * list needs no window, so it can be had on its own. The files are read while the panel is
 * constructed, so a change on disk shows up in the next panel, not in an open one.
 */
#include "Velmor/shell/VelmorAbout.h"

#include <QFile>
#include <QLabel>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {
namespace {

// Reads the whole file as UTF-8. A file that cannot be opened or decoded gives the missing-licence
// sentence as its text, so credits() needs no error path; an empty file gives empty text.
QString licence(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return VelmorAbout::kMissingLicence;
    const QByteArray bytes = f.readAll();
    QStringDecoder decode(QStringDecoder::Utf8);
    // The decoder works lazily: assigning to a QString is what runs it, so hasError() means
    // something only after this line.
    QString text = decode(bytes);
    if (decode.hasError()) return VelmorAbout::kMissingLicence;
    return text;
}

}  // namespace

// Parts are inserted with nothing between them, so the line breaks live in the literals: a leading
// "\n" parts a caption from the licence above it, a trailing "\n\n" leaves a blank line.
std::vector<VelmorAbout::Part> VelmorAbout::credits(const std::string& dir) {
    const std::string embed = dir + "/product/embed/";
    // Every part always shows: a licence that does not ship with this copy says so in its place,
    // rather than its part silently going.
    return {
        {Style::Body, "Your days, kept in a folder on this computer.\n\n"},
        {Style::Heading, "Licences\n"},
        {Style::Body, "The application code Velmor builds on:\n\n"},
        {Style::Licence, licence(dir + "/LICENSE-TIRVAK")},
        {Style::Body, "\nThe meaning search model, multilingual-e5-small:\n\n"},
        {Style::Licence, licence(embed + "MODEL-LICENCE.md")},
        {Style::Body, "\nUSearch, the vector index (Apache License 2.0):\n\n"},
        {Style::Licence, licence(embed + "LICENSE-USEARCH")},
    };
}

VelmorAbout::VelmorAbout(const QString& version, const std::string& resourcesDir, QWidget* parent)
    : QDialog(parent) {
    setObjectName("aboutPanel");
    setWindowTitle("About Velmor");
    setWindowFlag(Qt::Tool);  // no taskbar entry: Velmor has none of its own
    resize(520, 560);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, VelmorInk::panel());
    setPalette(pal);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    auto* name = inkLabel("Velmor", systemFont(20, QFont::Bold), VelmorInk::title(), false, this);
    name->setObjectName("aboutName");
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addWidget(inkLabel("Version " + version, systemFont(11), VelmorInk::soft(), false, this), 0,
                      Qt::AlignHCenter);
    auto* text = new QTextBrowser(this);
    text->setObjectName("aboutCredits");
    text->setFrameShape(QFrame::NoFrame);
    QPalette tp = text->palette();
    // The browser paints its own Base colour; matching it to the panel keeps it from standing out
    // as a box.
    tp.setColor(QPalette::Base, VelmorInk::panel());
    text->setPalette(tp);
    QTextCursor cursor(text->document());
    for (const auto& part : credits(resourcesDir)) {
        QTextCharFormat fmt;
        switch (part.style) {
            case Style::Body:
                fmt.setFont(systemFont(11));
                fmt.setForeground(VelmorInk::text());
                break;
            case Style::Heading:
                fmt.setFont(systemFont(11, QFont::Bold));
                fmt.setForeground(VelmorInk::text());
                break;
            case Style::Licence:
                fmt.setFont(monoFont(9));
                fmt.setForeground(VelmorInk::soft());
                break;
        }
        cursor.insertText(part.text, fmt);
    }
    // Inserting text carries the view's own cursor along to the end, so it is put back for the
    // credits to open at the top.
    text->moveCursor(QTextCursor::Start);
    column->addWidget(text, 1);
    // Without a window manager there is no title bar to close the panel from.
    auto* done = new VelmorSetupButton(
        "Close", QString(), true, true, [this] { close(); }, this);
    done->setObjectName("aboutClose");
    column->addWidget(done, 0, Qt::AlignRight);
}

}  // namespace velmor
