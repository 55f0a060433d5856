/*
 * Draws skills from the model as a column of widgets: rows with a Remove button, then either a
 * waiting skill with its full text or a paste box, and last a problem line. Clicks and typing go
 * straight back into the model, which holds the pasted text and the pending skill, so draw() can
 * rebuild the section from the model alone. A pending skill takes the paste box's place until it
 * is brought in or put off.
 */
#include "Velmor/setupview/VelmorSkillsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {

namespace {

QString skillShown(const std::string& text) {
    return QString::fromStdString(VelmorManualModel::marked(text));
}

}  // namespace

VelmorSkillsView::VelmorSkillsView(VelmorSkillsModel& model, QWidget* parent)
    : SetupListView("VelmorSkillsView", parent), m_model(model) {
    follow(m_model);
}

void VelmorSkillsView::draw() {
    QVBoxLayout* column = box();
    // An unset list draws nothing here, while a list that is set but empty says "None yet."
    if (const auto& skills = m_model.skills()) {
        if (skills->empty())
            column->addWidget(
                inkLabel("None yet.", systemFont(12), VelmorInk::dim(), setupblocks::kSetupText, this));
        for (const auto& skill : *skills) {
            // The Remove handler captures its own copy of the skill, because a click comes after
            // the loop's reference has gone.
            addRow(2,
                   [&skill](QWidget* text, QVBoxLayout* v) {
                       v->addWidget(inkLabel(skillShown(skill.name), systemFont(13.5),
                                             colorFromHex("#DDD7CC"), setupblocks::kSetupText, text));
                       if (!skill.description.empty())
                           v->addWidget(inkLabel(skillShown(skill.description), systemFont(12),
                                                 VelmorInk::dim(), setupblocks::kSetupText, text));
                   },
                   {{"Remove", [this, skill] { m_model.remove(skill); }}});
        }
    }
    if (const auto& pending = m_model.pending()) {
        column->addWidget(inkLabel(
            "This is the whole text of " + skillShown(pending->name) + ". Read it before you bring it in.",
            systemFont(13.5), colorFromHex("#DDD7CC"), setupblocks::kSetupText, this));
        auto* text = new QPlainTextEdit(this);
        text->setObjectName("pendingSkillText");
        text->setReadOnly(true);
        // What is read must be all there is: characters that draw nothing or turn the text around
        // show as marks, so no line can hide in plain sight.
        text->setPlainText(QString::fromStdString(VelmorManualModel::markedLines(pending->text)));
        text->setMaximumHeight(220);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        column->addWidget(text);
        // On screen means seen to its end: the last line was scrolled into view.
        auto seen = [this, text] {
            // Text that fits has value 0 and maximum 0, so it counts as read to the end; with a
            // maximum of 40, a value of 39 does not. The visibility test keeps a box that is not
            // yet on screen from passing the same way.
            QScrollBar* bar = text->verticalScrollBar();
            if (text->isVisible() && bar->value() >= bar->maximum()) m_model.didShow();
        };
        connect(text->verticalScrollBar(), &QScrollBar::valueChanged, this, seen);
        // Text that fits never moves the scroll bar, so valueChanged alone would miss it. This one
        // check runs when control is back in the event loop, and is dropped if the box is deleted
        // first.
        QTimer::singleShot(0, text, seen);
        column->addWidget(
            inkLabel("It can shape how I write, plan and file. It cannot run commands of its own; "
                     "it can ask me to use the tools I already have here.",
                     systemFont(12), VelmorInk::dim(), setupblocks::kSetupText, this));
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // canBring() is read once while drawing; nothing in this method updates the button later.
        h->addWidget(new VelmorSetupButton(
            "Bring it in", {}, true, m_model.canBring(), [this] { m_model.bring(); }, row));
        h->addWidget(new VelmorSetupButton(
            "Not now", {}, false, true, [this] { m_model.notNow(); }, row));
        h->addStretch(1);
        column->addWidget(row);
    } else {
        column->addWidget(
            inkLabel("Paste a skill (plain text with a name at the top). I show you all of it first.",
                     systemFont(12), VelmorInk::dim(), setupblocks::kSetupText, this));
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName("skillPaste");
        edit->setFixedHeight(110);
        // Filled before textChanged is connected, so restoring the text does not run the handler
        // below.
        edit->setPlainText(QString::fromStdString(m_model.pasted));
        column->addWidget(edit);
        auto* read = new VelmorSetupButton(
            m_model.reading() ? "Reading…" : "Read it", {}, false, m_model.canRead(),
            [this] { m_model.read(); }, this);
        // The text is stored first, so canRead() is asked about what the box holds now.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, read] {
            m_model.pasted = edit->toPlainText().toStdString();
            read->setEnabled(m_model.canRead());
        });
        column->addWidget(read, 0, Qt::AlignLeft);
    }
    if (m_model.problem())
        column->addWidget(new VelmorInkNotice(VelmorInk::amber(), QString::fromStdString(*m_model.problem()),
                                              std::nullopt, {}, this));
}

}  // namespace velmor
