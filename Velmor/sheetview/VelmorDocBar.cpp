/*
 * Builds a fixed row of controls once, then brings all of it in line with the sheet model through
 * a single refresh. Three model signals and setRef lead there; it reads history, toast and loaded
 * document from the model, and the path from the ref last set. Clicks run the other way: back and
 * forward go straight to the model, while the editor button asks the model first and then may fold
 * the island. The model is held by reference, so it must outlive the bar.
 */
#include "Velmor/sheetview/VelmorDocBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

// Shared by the toast's maximum width and the shortening in refresh, so the two stay in step.
constexpr int kToastWidth = 420;

// The icon name doubles as the object name. With no focus policy, a click leaves the keyboard
// focus where it was.
QToolButton* navButton(const char* icon, const char* help, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(icon);
    setPlainToolTip(b, help);
    b->setAccessibleName(help);
    b->setFixedSize(24, 22);
    b->setAutoRaise(true);
    b->setStyleSheet("QToolButton { border:none; background:transparent; }");
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The colour is baked into the pixmap, so this has to run again after each change of the enabled
// state; refresh calls it right after setEnabled.
void paintNav(QToolButton* b, const char* icon) {
    const QColor c = b->isEnabled() ? QColor("#D6D0C5") : QColor("#4E4A43");
    b->setIcon(QIcon(VelmorSymbols::pixmap(icon, 12, c, b->devicePixelRatioF())));
}

}  // namespace

VelmorDocBar::VelmorDocBar(VelmorSheetModel& model, std::function<void()> collapse, QWidget* parent)
    : QWidget(parent), m_model(model), m_collapse(std::move(collapse)) {
    setObjectName("docBar");
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);
    m_back = navButton("chevron.left", "Back (Ctrl+[)", this);
    m_forward = navButton("chevron.right", "Forward (Ctrl+])", this);
    connect(m_back, &QToolButton::clicked, &m_model, &VelmorSheetModel::back);
    connect(m_forward, &QToolButton::clicked, &m_model, &VelmorSheetModel::forward);
    // The document's path on one line, shortened in the middle only when the room it really has
    // cannot hold it, and shown again whole when it grows; its tooltip is the whole path.
    m_path = inkLabel(QString(), monoFont(12, QFont::Medium), QColor("#A39D92"),
                      InkLabel{.elide = Qt::ElideMiddle, .narrows = true, .name = "docPath"}, this);
    m_path->setContentsMargins(6, 0, 0, 0);
    m_path->setMinimumWidth(40);
    m_readOnly = inkLabel("read-only", systemFont(10, QFont::Medium), QColor("#A39D92"), false, this);
    m_toast = new QLabel(this);
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setObjectName("sheetToast");
    m_toast->setStyleSheet(
        "color:#B8B2A7; font-size:11px; padding:3px 8px; background:rgba(255,255,255,0.08);");
    // Wide enough for a whole refusal sentence; the path gives way first.
    m_toast->setMaximumWidth(kToastWidth);
    m_editor = new QPushButton("Open in editor", this);
    m_editor->setObjectName("openInEditor");
    m_editor->setToolTip("Open the raw file in its default app");
    m_editor->setIcon(
        QIcon(VelmorSymbols::pixmap("square.and.pencil", 11, QColor("#D6D0C5"), devicePixelRatioF())));
    m_editor->setCursor(Qt::PointingHandCursor);
    m_editor->setFocusPolicy(Qt::NoFocus);
    m_editor->setStyleSheet(
        "QPushButton { color:#D6D0C5; font-size:11px; font-weight:500; padding:4px 8px; border:none;"
        " background:rgba(255,255,255,0.07); } QPushButton:disabled { color:#4E4A43; }");
    connect(m_editor, &QPushButton::clicked, this, [this] {
        // Folded away once handed over; where no app takes it, the island comes back with the toast.
        if (m_model.openInEditor() && m_collapse) m_collapse();
    });
    row->addWidget(m_back);
    row->addWidget(m_forward);
    // The only stretching item: the path takes the spare width and pushes the rest to the right
    // edge.
    row->addWidget(m_path, 1);
    row->addWidget(m_readOnly);
    row->addSpacing(8);
    row->addWidget(m_toast);
    row->addWidget(m_editor);
    connect(&m_model, &VelmorSheetModel::historyChanged, this, &VelmorDocBar::refresh);
    connect(&m_model, &VelmorSheetModel::shownChanged, this, &VelmorDocBar::refresh);
    connect(&m_model, &VelmorSheetModel::toastChanged, this, &VelmorDocBar::refresh);
    refresh();
}

void VelmorDocBar::setRef(const VelmorDocRef& ref) {
    m_ref = ref;
    refresh();
}

QString VelmorDocBar::pathText() const {
    return m_path->text();
}

// m_path must stay a label that inkLabel builds as an InkElidedLabel, since the cast gives null
// for any other kind.
QString VelmorDocBar::shownPath() const {
    return qobject_cast<InkElidedLabel*>(m_path)->shownText();
}

// isVisible is also false while the bar or a parent is hidden, so this is empty then even if the
// model holds a toast.
QString VelmorDocBar::toastText() const {
    return m_toast->isVisible() ? m_toast->text() : QString();
}

void VelmorDocBar::refresh() {
    // Index 0 is the oldest entry, with nothing before it; from index 1 on, back is enabled.
    m_back->setEnabled(m_model.index() > 0);
    m_forward->setEnabled(m_model.canGoForward());
    paintNav(m_back, "chevron.left");
    paintNav(m_forward, "chevron.right");
    // A repo "site" with path "docs/a.md" reads "site · docs/a.md"; without a repo the path stands
    // alone.
    const std::string path = m_ref.repo ? *m_ref.repo + " \u00b7 " + m_ref.path : m_ref.path;
    const QString full = QString::fromStdString(path);
    setPlainToolTip(m_path, full);
    m_path->setText(full);
    m_readOnly->setVisible(m_ref.repo.has_value());
    const auto& toast = m_model.toast();
    m_toast->setVisible(toast.has_value());
    // The 16 taken off is the stylesheet's 8 pixels of padding on each side, leaving 420 - 16 =
    // 404 for the text.
    m_toast->setText(toast ? m_toast->fontMetrics().elidedText(QString::fromStdString(*toast),
                                                               Qt::ElideMiddle, kToastWidth - 16)
                           : QString());
    m_editor->setEnabled(m_model.shown().doc.has_value());
}

}  // namespace velmor
