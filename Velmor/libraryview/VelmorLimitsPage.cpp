/*
 * Lays out a scrolling column of fixed sentences under a title and a Done button, and can stand as
 * a sheet over another widget. The button runs the dismiss callback given to the constructor:
 * present() supplies one that deletes the page, while other callers decide for themselves what
 * closing means. As a sheet the page watches its host through an event filter and copies each new
 * size. The scroll area gets the model and the page index, which the layout here does not use
 * otherwise.
 */
#include "Velmor/libraryview/VelmorLimitsPage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorLimitsWords.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

namespace {

// One sentence with its rule over the block's bottom edge.
class LimitBlock : public QWidget {
public:
    LimitBlock(std::string_view sentence, QWidget* parent) : QWidget(parent) {
        setObjectName("limit");
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 13, 0, 13);
        // The length is passed because a string_view need not end in a zero byte.
        box->addWidget(inkLabel(QString::fromUtf8(sentence.data(), qsizetype(sentence.size())),
                                systemFont(13), VelmorInk::text(),
                                InkLabel{.wrap = true, .yields = true, .holdsColour = true}, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Drawn on the last pixel row, inside the 13-pixel bottom margin, so it does not cross the
        // text.
        p.fillRect(QRect(0, height() - 1, width(), 1), VelmorInk::rule());
    }
};

}  // namespace

VelmorLimitsPage::VelmorLimitsPage(VelmorSheetModel& model, std::function<void()> dismiss, int index,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName("limitsPage");
    setMinimumSize(kMinimum, kMinimum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new VelmorRememberedScroll(model, index, true, this);
    auto* content = new QWidget;
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(content);
    // The inner column takes the width until it reaches this limit; the stretch after it then
    // takes up the surplus.
    inner->setMaximumWidth(kMaxContent);
    centre->addWidget(inner, 1);
    centre->addStretch(0);
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(40, 30, 40, 30);
    stack->setSpacing(0);

    auto* head = new QHBoxLayout;
    auto* title = inkLabel("What Velmor cannot do", systemFont(22, QFont::Bold), VelmorInk::title(),
                           kLibraryLine, inner);
    title->setObjectName("limitsTitle");
    head->addWidget(title, 0, Qt::AlignBaseline);
    head->addStretch(1);
    auto* done = new QPushButton("Done", inner);
    done->setObjectName("limitsDone");
    done->setFlat(true);
    done->setCursor(Qt::PointingHandCursor);
    done->setFont(systemFont(13));
    done->setStyleSheet("QPushButton { border:none; background:transparent; padding:0; color:" +
                        VelmorInk::css(VelmorInk::soft()) + "; }");
    connect(done, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] {
        // An empty callback is allowed, and Done then does nothing.
        if (dismiss) dismiss();
    });
    head->addWidget(done, 0, Qt::AlignBaseline);
    stack->addLayout(head);
    stack->addSpacing(6);
    auto* line = inkLabel("The limits that matter when your AI works with you.", systemFont(12.5),
                          VelmorInk::faint(), kLibraryLine, inner);
    stack->addWidget(line);
    stack->addSpacing(24);
    for (std::string_view sentence : VelmorLimitsWords::all)
        stack->addWidget(new LimitBlock(sentence, inner));
    stack->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

VelmorLimitsPage* VelmorLimitsPage::present(QWidget* host, VelmorSheetModel& model, int index) {
    // The callback has to name a page that does not exist until the constructor returns, so both
    // share this slot, which is filled right afterwards. The QPointer turns null if the host
    // deletes the page first.
    auto slot = std::make_shared<QPointer<VelmorLimitsPage>>();
    auto* page = new VelmorLimitsPage(
        model,
        [slot] {
            // Deletion is deferred because this runs inside the click of a button that the page
            // owns; deleting at once would destroy the sender during its own signal.
            if (*slot) (*slot)->deleteLater();
        },
        index, host);
    *slot = page;
    page->setGeometry(host->rect());
    // The geometry above fits the host's present size only; the filter carries later changes. Qt
    // drops the filter when the page is destroyed, so nothing has to remove it.
    host->installEventFilter(page);
    page->raise();
    page->show();
    page->setFocus();
    return page;
}

bool VelmorLimitsPage::eventFilter(QObject* watched, QEvent* event) {
    // The resize is copied but not consumed, so the host still handles its own event.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void VelmorLimitsPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A plain child widget paints no background of its own, so without this fill the host would
    // show through the sheet.
    p.fillRect(rect(), VelmorInk::panel());
}

}  // namespace velmor
