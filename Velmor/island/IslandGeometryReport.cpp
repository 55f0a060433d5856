#include "Velmor/island/IslandGeometryReport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Velmor/island/IslandHomeView.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/ui/VelmorChip.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

namespace {

// The island's layout settles within its animations; a few reports a second keep up with them.
constexpr int kIntervalMs = 150;

std::string keyOf(const QAbstractButton* button) {
    if (!button->objectName().isEmpty()) return button->objectName().toStdString();
    if (!button->accessibleName().isEmpty()) return "option:" + button->accessibleName().toStdString();
    return "button:" + button->text().toStdString();
}

// What a person can reach: shown, and inside no view that is leaving (a leaving view lets the
// pointer through). A disabled button is still listed, with its state.
bool reachable(const QWidget* widget, const QWidget* panel) {
    if (!widget->isVisibleTo(panel) || !widget->isVisible()) return false;
    for (const QWidget* w = widget; w && w != panel; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
    }
    return true;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The words a widget shows, for the boxes a contrast check reads; empty when it shows none.
QString shownWords(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->pixmap().isNull() ? l->text() : QString();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (const auto* e = qobject_cast<const QAbstractSpinBox*>(w)) return e->text();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) return e->toPlainText();
    if (const auto* e = qobject_cast<const QTextEdit*>(w)) return e->toPlainText();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return {};
}

// Every shown, enabled widget with words in every shown window: where its words stand on the
// screen (the part not clipped away), the words, and how large they are drawn.
nlohmann::json textBoxes() {
    nlohmann::json windows = nlohmann::json::array();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() == Qt::ToolTip) continue;
        nlohmann::json boxes = nlohmann::json::array();
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !reachable(w, window)) continue;
            QString words = shownWords(w).simplified();
            if (words.isEmpty()) continue;
            // A text area's words are drawn in its viewport.
            const QWidget* area = w;
            if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(w)) area = scroll->viewport();
            const QRect shown = area->visibleRegion().boundingRect();
            if (shown.isEmpty()) continue;
            const QPoint at = area->mapToGlobal(shown.topLeft());
            const QFontInfo font(w->font());
            boxes.push_back({{"name", w->objectName().toStdString()},
                             {"class", w->metaObject()->className()},
                             {"text", words.left(80).toStdString()},
                             {"px", font.pixelSize()},
                             {"bold", font.weight() >= QFont::DemiBold},
                             {"x", at.x()},
                             {"y", at.y()},
                             {"w", shown.width()},
                             {"h", shown.height()}});
        }
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        windows.push_back({{"title", window->windowTitle().toStdString()},
                           {"name", window->objectName().toStdString()},
                           {"class", window->metaObject()->className()},
                           {"x", at.x()},
                           {"y", at.y()},
                           {"w", window->width()},
                           {"h", window->height()},
                           {"boxes", boxes}});
    }
    return windows;
}

}  // namespace

IslandGeometryReport* IslandGeometryReport::startIfAsked(IslandPanel* panel, VelmorIsland& island) {
    const char* folder = std::getenv(kVariable);
    if (!folder || folder[0] != '/' || !panel) return nullptr;
    return new IslandGeometryReport(panel, island, folder, panel);
}

IslandGeometryReport::IslandGeometryReport(IslandPanel* panel, VelmorIsland& island, std::string folder,
                                           QObject* parent)
    : QObject(parent), m_panel(panel), m_island(island), m_folder(std::move(folder)) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &IslandGeometryReport::write);
    m_timer.start();
}

std::string IslandGeometryReport::report() const {
    nlohmann::json buttons = nlohmann::json::array();
    const bool shown = m_panel->isVisible();
    if (shown) {
        for (const QAbstractButton* b : m_panel->findChildren<QAbstractButton*>()) {
            if (!reachable(b, m_panel)) continue;
            const QPoint topLeft = b->mapToGlobal(QPoint(0, 0));
            buttons.push_back({{"name", keyOf(b)},
                               {"text", b->text().toStdString()},
                               {"enabled", b->isEnabled()},
                               {"hover", b->underMouse()},
                               {"tip", b->toolTip().toStdString()},
                               {"x", topLeft.x()},
                               {"y", topLeft.y()},
                               {"w", b->width()},
                               {"h", b->height()}});
        }
    }
    // The sheet's words too, so a test can read what a page shows.
    nlohmann::json texts = nlohmann::json::array();
    if (shown) {
        for (const QLabel* l : m_panel->findChildren<QLabel*>()) {
            if (l->isVisible() && !l->text().isEmpty()) texts.push_back(l->text().toStdString());
        }
        // Read-only text boxes (an approval's detail) are words shown, not fields.
        for (const QTextEdit* e : m_panel->findChildren<QTextEdit*>()) {
            if (e->isReadOnly() && e->isVisible() && !e->toPlainText().isEmpty())
                texts.push_back(e->toPlainText().toStdString());
        }
    }
    // Where words are typed, and the links a shown document holds, so a test can click them.
    nlohmann::json fields = nlohmann::json::array();
    nlohmann::json links = nlohmann::json::array();
    if (shown) {
        for (const QPlainTextEdit* e : m_panel->findChildren<QPlainTextEdit*>()) {
            if (!reachable(e, m_panel)) continue;
            const QPoint at = e->mapToGlobal(QPoint(0, 0));
            fields.push_back({{"name", e->objectName().toStdString()},
                              {"text", e->toPlainText().toStdString()},
                              {"x", at.x()},
                              {"y", at.y()},
                              {"w", e->width()},
                              {"h", e->height()}});
        }
        // A time or number picker is typed into too.
        for (const QAbstractSpinBox* e : m_panel->findChildren<QAbstractSpinBox*>()) {
            if (!reachable(e, m_panel)) continue;
            const QPoint at = e->mapToGlobal(QPoint(0, 0));
            fields.push_back({{"name", e->objectName().toStdString()},
                              {"text", e->text().toStdString()},
                              {"x", at.x()},
                              {"y", at.y()},
                              {"w", e->width()},
                              {"h", e->height()}});
        }
        for (const QTextEdit* e : m_panel->findChildren<QTextEdit*>()) {
            if (!reachable(e, m_panel)) continue;
            for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextFragment f = it.fragment();
                    if (!f.isValid() || !f.charFormat().isAnchor()) continue;
                    QTextCursor c(e->document());
                    c.setPosition(f.position() + f.length() / 2);
                    const QRect r = e->cursorRect(c);
                    if (!e->viewport()->rect().contains(r.center())) continue;
                    const QPoint at = e->viewport()->mapToGlobal(r.center());
                    links.push_back({{"href", f.charFormat().anchorHref().toStdString()},
                                     {"text", f.text().toStdString()},
                                     {"x", at.x()},
                                     {"y", at.y()}});
                }
            }
        }
    }
    // The words of shown rich text (an answer's paragraphs) with where they stand, and how far each
    // named scroll area is scrolled, so a test can read a reply, click on it and see the view stay.
    nlohmann::json words = nlohmann::json::array();
    nlohmann::json scrolls = nlohmann::json::array();
    if (shown) {
        for (const QTextEdit* e : m_panel->findChildren<QTextEdit*>()) {
            if (!reachable(e, m_panel)) continue;
            const QPoint at = e->mapToGlobal(QPoint(0, 0));
            words.push_back({{"text", e->toPlainText().toStdString()},
                             {"x", at.x()},
                             {"y", at.y()},
                             {"w", e->width()},
                             {"h", e->height()}});
        }
        for (const QAbstractScrollArea* a : m_panel->findChildren<QAbstractScrollArea*>()) {
            if (a->objectName().isEmpty() || !reachable(a, m_panel)) continue;
            const QPoint at = a->mapToGlobal(QPoint(0, 0));
            scrolls.push_back({{"name", a->objectName().toStdString()},
                               {"value", a->verticalScrollBar()->value()},
                               {"max", a->verticalScrollBar()->maximum()},
                               {"x", at.x()},
                               {"y", at.y()},
                               {"w", a->width()},
                               {"h", a->height()}});
        }
    }
    nlohmann::json chips = nlohmann::json::array();
    if (shown) {
        for (const VelmorChip* c : m_panel->findChildren<VelmorChip*>()) {
            if (c->isVisible()) chips.push_back(c->text().toStdString());
        }
    }
    // What the pointer shows: the tooltip up now, the cursor Qt gave the panel, and the text a drag
    // selected.
    QString selection;
    if (shown) {
        for (const QLabel* l : m_panel->findChildren<QLabel*>()) {
            if (l->isVisible()) selection += l->selectedText();
        }
        for (const QLineEdit* e : m_panel->findChildren<QLineEdit*>()) {
            if (e->isVisible()) selection += e->selectedText();
        }
        for (const QTextEdit* e : m_panel->findChildren<QTextEdit*>()) {
            if (e->isVisible()) selection += e->textCursor().selectedText();
        }
        for (const QPlainTextEdit* e : m_panel->findChildren<QPlainTextEdit*>()) {
            if (e->isVisible()) selection += e->textCursor().selectedText();
        }
    }
    const QWindow* handle = m_panel->windowHandle();
    const QPoint panelAt = m_panel->mapToGlobal(QPoint(0, 0));
    const QRectF island = m_panel->visibleIsland();
    nlohmann::json out = {
        {"platform", QGuiApplication::platformName().toStdString()},
        {"scale", qApp->devicePixelRatio()},
        {"mode", std::string(rawValue(m_island.mode()))},
        {"view", std::string(rawValue(m_island.view()))},
        {"shown", shown},
        {"settled", !m_panel->animating() && !m_panel->fading()},
        {"panel",
         {{"x", panelAt.x()}, {"y", panelAt.y()}, {"w", m_panel->width()}, {"h", m_panel->height()}}},
        // The black shape on screen, so a test can hold a picture against the size rule.
        {"island",
         {{"x", panelAt.x() + island.x()},
          {"y", panelAt.y() + island.y()},
          {"w", island.width()},
          {"h", island.height()},
          {"radius", m_panel->visibleRadius()}}},
        // What the size rule is computed from.
        {"notch", {{"w", m_island.notchWidth()}, {"h", m_island.notchHeight()}}},
        {"card_height", m_island.cardHeight()},
        {"buttons", buttons},
        {"texts", texts},
        {"fields", fields},
        {"links", links},
        {"chips", chips},
        {"words", words},
        {"scrolls", scrolls},
        {"tooltip", QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string()},
        {"cursor", handle ? static_cast<int>(handle->cursor().shape()) : 0},
        {"selection", selection.toStdString()}};
    if (const auto* home = m_panel->findChild<IslandHomeView*>())
        out["home_sentence"] = home->sentenceText().toStdString();
    // The counts painted beside the sheet's rail entries, by entry.
    nlohmann::json marks = nlohmann::json::object();
    if (shown) {
        for (const QWidget* w : m_panel->findChildren<QWidget*>()) {
            const QVariant count = w->property("markCount");
            if (count.isValid() && w->isVisible()) marks[w->objectName().toStdString()] = count.toInt();
        }
    }
    out["marks"] = marks;
    // The capture panel is a window of its own: whether it is up, and its box's words and hint.
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("capturePanel")) continue;
        nlohmann::json capture = {{"shown", w->isVisible()}};
        if (const auto* box = w->findChild<QPlainTextEdit*>()) {
            capture["text"] = box->toPlainText().toStdString();
            capture["placeholder"] = box->placeholderText().toStdString();
            const QPoint at = box->mapToGlobal(QPoint(0, 0));
            capture["box"] = {{"x", at.x()}, {"y", at.y()}, {"w", box->width()}, {"h", box->height()}};
        }
        nlohmann::json panelButtons = nlohmann::json::array();
        if (w->isVisible()) {
            for (const QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                if (!b->isVisible()) continue;
                const QPoint topLeft = b->mapToGlobal(QPoint(0, 0));
                panelButtons.push_back({{"name", keyOf(b)},
                                        {"text", b->text().toStdString()},
                                        {"enabled", b->isEnabled()},
                                        {"checked", b->isChecked()},
                                        {"x", topLeft.x()},
                                        {"y", topLeft.y()},
                                        {"w", b->width()},
                                        {"h", b->height()}});
            }
        }
        capture["buttons"] = panelButtons;
        out["capture"] = capture;
    }
    return out.dump(1);
}

void IslandGeometryReport::write() {
    std::string now = report();
    if (now != m_last) {
        m_last = now;
        if (m_panel->isVisible()) {
            // Replaced whole, so a test copying it never reads half a picture.
            QSaveFile picture(QString::fromStdString(m_folder + "/island.png"));
            if (picture.open(QIODevice::WriteOnly) && m_panel->grab().save(&picture, "PNG")) picture.commit();
        }
    }
    // Written on every tick, stamped with the monotonic clock a test also reads: a report stamped
    // after a test read the screen tells what stood while it read, not what stood before.
    auto stamped = nlohmann::json::parse(now);
    stamped["at"] = monotonicSeconds();
    writeFileAtomic(m_folder + "/island.json", stamped.dump(1));
    // The words of every window, only when a test asks (walking every widget is not for each tick).
    const std::string ask = m_folder + "/ask-texts";
    QFile asked(QString::fromStdString(ask));
    if (asked.open(QIODevice::ReadOnly)) {
        // The ask's words come back with the answer, so a test knows the answer is to its ask.
        const std::string token = QString::fromUtf8(asked.read(64)).trimmed().toStdString();
        asked.close();
        // Gone before the answer lands: the test's next ask may follow the answer at once.
        QFile::remove(QString::fromStdString(ask));
        const nlohmann::json texts = {{"ask", token}, {"at", monotonicSeconds()}, {"windows", textBoxes()}};
        writeFileAtomic(m_folder + "/texts.json", texts.dump(1));
    }
}

}  // namespace velmor
