/*
 * Mirrors the model's one open message: sync() runs at construction and on each change, and either
 * hides the layer and drops its text view or fills, shows and raises it. The links and the text
 * view's Escape only call the model's close(), so hiding comes back through the same signal. The
 * id of the message on show decides whether the text view is kept or made anew.
 */
#include "Velmor/chatview/VelmorSelectTextLayer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chatview/VelmorReadOnlyTextView.h"
#include "Velmor/chatview/VelmorSelectTextStyle.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"

namespace velmor {
namespace {

class SelectTextRule : public QWidget {
public:
    explicit SelectTextRule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), VelmorInk::rule()); }
};

}  // namespace

VelmorSelectTextLayer::VelmorSelectTextLayer(VelmorSelectText& model,
                                             std::function<void(const std::string&)> copy, QWidget* parent)
    : QWidget(parent), m_model(model), m_copy(std::move(copy)) {
    setObjectName(QStringLiteral("selectTextLayer"));
    setAccessibleName(QStringLiteral("Select text"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SelectTextRule(this));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 6, 14, 6);
    header->setSpacing(10);
    m_hint = inkLabel(QString(), systemFont(11.5), VelmorInk::faint(), InkLabel{}, this);
    header->addWidget(m_hint, 0, Qt::AlignBaseline);
    header->addSpacing(8);
    header->addStretch(1);
    // Hands over the message's text as the model holds it, Markdown marks included, while copying
    // a selection gives the words as styled. The text is read at the click, and nothing happens if
    // no message is open or no copy function was given.
    auto* copyAll = new VelmorInkLink(
        QStringLiteral("Copy all"),
        [this] {
            if (m_model.shown() && m_copy) m_copy(m_model.shown()->text);
        },
        this);
    copyAll->setObjectName(QStringLiteral("copyAll"));
    header->addWidget(copyAll, 0, Qt::AlignBaseline);
    auto* close = new VelmorInkLink(
        QStringLiteral("Close"), [this] { m_model.close(true); }, this);
    close->setObjectName(QStringLiteral("closeSelectText"));
    header->addWidget(close, 0, Qt::AlignBaseline);
    column->addLayout(header);
    connect(&m_model, &VelmorSelectText::changed, this, &VelmorSelectTextLayer::sync);
    // Sets the first state, so a layer made with nothing open starts hidden.
    sync();
}

void VelmorSelectTextLayer::sync() {
    const auto& shown = m_model.shown();
    if (!shown) {
        hide();
        delete m_text;
        m_text = nullptr;
        m_shownId.clear();
        return;
    }
    // Set on every change, even when the text view below is kept, so the hint can move from
    // partial to finished while the words stay as they were.
    m_hint->setText(QString::fromUtf8(shown->partial ? kPartial : kFinished));
    // Another message gets a fresh text view; the same one keeps its view and selection.
    if (!m_text || shown->id != m_shownId) {
        delete m_text;
        m_text = new VelmorReadOnlyTextView(this);
        m_text->setClose([this] { m_model.close(true); });
        VelmorSelectTextStyle::attributed(*m_text->document(), shown->text, shown->formatted);
        // The cast holds because the constructor installs a QVBoxLayout. The stretch of 1 gives
        // the text all height the header leaves.
        static_cast<QVBoxLayout*>(layout())->addWidget(m_text, 1);
        m_shownId = shown->id;
    }
    // Covers the parent's whole area; without a parent the layer keeps its present geometry.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    // The text view takes focus by itself only when it is shown; this also covers a change that
    // arrives while it is already up.
    m_text->setFocus(Qt::OtherFocusReason);
}

void VelmorSelectTextLayer::paintEvent(QPaintEvent*) {
    // Opaque, so the day beneath does not show through.
    QPainter(this).fillRect(rect(), VelmorInk::panel());
}

}  // namespace velmor
