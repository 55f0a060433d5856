/*
 * Draws one decision's summary as headed paragraphs and works out the note that closes it. The
 * constructor builds everything once from the decision it is given, asking note() for the last
 * line, so a changed decision needs a new widget. recordFor() is the separate lookup from an open
 * document back to its decision.
 */
#include "Velmor/sheetview/VelmorDecisionForYou.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

namespace {

// Matches by prefix, so "waiting for an answer" counts as well as "waiting"; a decision with no
// status does not wait.
bool waiting(const std::optional<std::string>& status) {
    return status && (*status == "proposed" || status->rfind("waiting", 0) == 0);
}

}  // namespace

std::string VelmorDecisionForYou::note(const VelmorForYou::Decision& d) {
    // Tested first, so a proposed decision that has a repo but no path gets this text and not the
    // one below.
    if (!d.path && waiting(d.status)) {
        return "The record is not on this computer. You give your word in that project's own session.";
    }
    if (d.status == "proposed" && d.repo) {
        return "Proposed in " + *d.repo +
               ". You accept or reject it in that project's own session; Velmor only "
               "shows it.";
    }
    return {};
}

std::optional<VelmorForYou::Decision> VelmorDecisionForYou::recordFor(
    const std::vector<VelmorForYou::Decision>& decisions, const VelmorDocRef& ref) {
    for (const VelmorForYou::Decision& d : decisions) {
        // Two absent repos compare equal, which is how a record of the data folder matches; an
        // absent repo never equals a named one.
        if (d.path && *d.path == ref.path && d.repo == ref.repo) return d;
    }
    return std::nullopt;
}

VelmorDecisionForYou::VelmorDecisionForYou(const VelmorForYou::Decision& d, bool recordHere, QWidget* parent)
    : QWidget(parent), m_recordHere(recordHere) {
    setObjectName("decisionForYou");
    auto* column = new QVBoxLayout(this);
    const int pad = recordHere ? 14 : 4;
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(8);
    if (recordHere) {
        auto* head = new QHBoxLayout();
        head->setSpacing(8);
        head->addWidget(inkLabel("For you", systemFont(11, QFont::DemiBold), QColor("#A39D92"), false, this));
        if (d.name)
            head->addWidget(inkLabel(QString::fromStdString(*d.name), systemFont(15, QFont::Bold),
                                     QColor("#F4EFE6"), false, this));
        head->addStretch(1);
        column->addLayout(head);
    }
    if (!d.forYou) {
        column->addWidget(inkLabel("Velmor has not written this one for you yet. The record is below.",
                                   slanted(appFont()), QColor("#A39D92"),
                                   InkLabel{.wrap = true, .yields = true}, this));
    } else {
        // Holds pointers into the caller's decision to avoid copying the texts; they are used only
        // inside this constructor.
        const std::pair<const char*, const std::optional<std::string>*> parts[] = {
            {"What we decided", &d.forYou->decided},
            {"Why", &d.forYou->why},
            {"What it changed", &d.forYou->changed},
            {"When we check it again", &d.forYou->checkAgain},
        };
        for (const auto& [label, text] : parts) {
            // A part that is absent loses its heading too, so no heading stands over nothing.
            if (!*text) continue;
            auto* part = new QVBoxLayout();
            part->setSpacing(2);
            part->addWidget(inkLabel(QString::fromStdString(label), systemFont(11, QFont::DemiBold),
                                     QColor("#A39D92"), false, this));
            part->addWidget(inkLabel(QString::fromStdString(**text), systemFont(13), QColor("#ECE6DC"),
                                     InkLabel{.wrap = true, .yields = true}, this));
            column->addLayout(part);
        }
    }
    if (const std::string n = note(d); !n.empty()) {
        auto* l = inkLabel(QString::fromStdString(n), appFont(), VelmorInk::faint(),
                           InkLabel{.wrap = true, .yields = true}, this);
        l->setObjectName("decisionNote");
        column->addWidget(l);
    }
}

void VelmorDecisionForYou::paintEvent(QPaintEvent*) {
    if (!m_recordHere) return;
    QPainter p(this);
    // A one pixel line along the top edge, drawn only when the record follows beneath.
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
