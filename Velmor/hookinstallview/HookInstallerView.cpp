/*
 * Draws the installer's state as a tree of widgets that is thrown away and built anew whenever the
 * installer signals a change. buildContent picks the sections from what the installer reports, and
 * a waiting plan replaces the action buttons with a preview of its diff. Clicks go straight to the
 * installer's operations, and the view sees their outcome through the next change signal. The view
 * keeps no copy of the plan, the messages or the choices, so the installer must outlive it.
 */
#include "Velmor/hookinstallview/HookInstallerView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/Counted.h"

namespace velmor {
namespace {

// The board views' colours.
const QColor kText("#F4EFE6");
const QColor kSoft("#D6D0C5");
const QColor kDim("#9A948A");
const QColor kAmber("#F5B83D");
const QColor kRed("#F28B82");
const QColor kGreen("#7BD88F");
// White at 26 of 255, about 10 %.
const QColor kRule(255, 255, 255, 26);

// Writes a colour for a style sheet with alpha on the 0 to 255 scale: kAmber becomes
// rgba(245,184,61,255).
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The system's fixed-width font keeps the diff's prefixes and indentation in line.
QFont pointMono(qreal points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points);
    return f;
}

// The board's card button: "quiet" is white at 10 % with the text colour, "strong" amber with black.
QPushButton* button(const QString& title, bool strong, const char* name) {
    // Created without a parent; the layout it is added to gives it to the widget that layout
    // belongs to, which then deletes it.
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    const QColor fill = strong ? kAmber : QColor(255, 255, 255, 26);
    const QColor ink = strong ? QColor(Qt::black) : kText;
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                       " padding: 4px 10px; }")
            .arg(css(fill), css(ink)));
    return b;
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

HookInstallerView::HookInstallerView(HookInstaller& install, QWidget* parent)
    : QWidget(parent), m_install(install) {
    setObjectName("hookInstallerView");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Passing this as the receiver ends the connection when the view is destroyed.
    connect(&m_install, &HookInstaller::changed, this, &HookInstallerView::rebuild);
    // The first build is done by hand, as no change signal has come yet.
    rebuild();
}

void HookInstallerView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    // A one-pixel line along the top edge, painted by the view itself so that it does not depend
    // on the content being replaced.
    p.fillRect(QRect(0, 0, width(), 1), kRule);
}

void HookInstallerView::rebuild() {
    // The old widgets may be in the middle of delivering the click that caused this change, so they
    // leave the tree now and are deleted once control is back in the event loop.
    retireWidget(m_content);
    // m_content is a QPointer and turns null by itself once its widget is deleted, so it cannot
    // dangle between rebuilds.
    m_content = buildContent();
    m_layout->addWidget(m_content);
}

QWidget* HookInstallerView::buildContent() {
    auto* content = new QWidget(this);
    content->setObjectName("hookInstallerContent");
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(10);

    // A state that is not known yet counts as not installed, so the page then offers to connect.
    const bool installed = m_install.installed().value_or(false);
    // While a plan waits, the buttons that would start something else are left out, which leaves
    // applying or cancelling it as the next step.
    const bool planWaits = m_install.plan().has_value();
    v->addWidget(inkLabel(installed ? "Velmor's hook is installed" : "Connect Claude Code",
                          pointFont(14, QFont::DemiBold), kText, InkLabel{.name = "titleLabel"}));
    v->addWidget(inkLabel(
        "To show your Claude Code sessions and let you answer them here, Velmor adds its own hook to "
        "Claude Code's settings file, .claude/settings.json in your home folder. It shows you the exact "
        "change first, keeps a dated copy of the old file, and changes nothing else in it. When Velmor "
        "is not open, the hook does nothing and Claude Code works as before.",
        pointFont(12), kSoft, InkLabel{.wrap = true, .name = "introLabel"}));
    if (m_install.tirvakFound()) v->addWidget(buildTirvakWarning());
    // buildPreview dereferences the plan without a check, so it may be called only when one is
    // waiting.
    v->addWidget(planWaits ? buildPreview() : buildActionRow());
    if (m_install.message())
        v->addWidget(inkLabel(qs(*m_install.message()), pointFont(12), kGreen,
                              InkLabel{.wrap = true, .name = "messageLabel"}));
    // Needs a backup to put back and no waiting plan; otherwise the button is not created at all,
    // rather than disabled.
    if (m_install.lastBackup() && !planWaits) {
        auto* putBack = button("Put back the old file", false, "putBackButton");
        connect(putBack, &QPushButton::clicked, this, [this] { m_install.restoreLastBackup(); });
        v->addWidget(putBack, 0, Qt::AlignLeft);
    }
    if (!m_install.clashes().empty() && !planWaits) v->addWidget(buildClashes());
    // Independent of the green message above: when both are set, both are shown, with the failure
    // last.
    if (m_install.failure())
        v->addWidget(inkLabel(qs(*m_install.failure()), pointFont(12), kRed,
                              InkLabel{.wrap = true, .name = "failureLabel"}));
    return content;
}

QWidget* HookInstallerView::buildTirvakWarning() {
    auto* box = new QWidget;
    box->setObjectName("tirvakWarning");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* icon = new QLabel;
    icon->setObjectName("tirvakIcon");
    // Aligned to the top in the row below, so that the icon stays beside the first line when the
    // text wraps.
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(
        inkLabel(
            "Tirvak's hook is in this file too. If both apps are open, both show every session, and both "
            "put up every permission request and every question. Use one of them for Claude Code: quit "
            "Tirvak, or take Tirvak's lines out here (the same diff, copy and click; Tirvak's own files "
            "stay).",
            pointFont(12), kAmber, InkLabel{.wrap = true, .name = "tirvakWarningLabel"}),
        1);
    v->addLayout(row);
    // The warning stays visible during a preview, but its button goes, since a plan is already
    // waiting.
    if (!m_install.plan()) {
        auto* takeOut = button("Take Tirvak's lines out\u2026", false, "takeTirvakOutButton");
        // With the folder known the click leads straight to the preview; otherwise the folder has
        // to be chosen first, and the kind of plan is passed along with that request. The folder
        // is looked up at the click, not when the button is built.
        connect(takeOut, &QPushButton::clicked, this, [this] {
            if (m_install.claudeDir())
                m_install.preview(HookInstaller::PlanKind::RemoveTirvak);
            else
                m_install.choose(HookInstaller::PlanKind::RemoveTirvak);
        });
        v->addWidget(takeOut, 0, Qt::AlignLeft);
    }
    return box;
}

QWidget* HookInstallerView::buildActionRow() {
    auto* row = new QWidget;
    row->setObjectName("actionRow");
    // The buttons on one line, the note about the folder under them and wrapping: beside the
    // buttons it set the page's least width and pushed everything past the panel's edge.
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* h = new QHBoxLayout();
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    v->addLayout(h);
    const bool granted = m_install.claudeDir().has_value();
    const bool installed = m_install.installed().value_or(false);
    using Kind = HookInstaller::PlanKind;
    // Captures by value because the copies held by the click handlers run long after this method
    // has returned; a reference to granted would dangle. The value is the one from build time, and
    // a rebuild makes new buttons with a new one.
    auto act = [this, granted](Kind kind) {
        if (granted)
            m_install.preview(kind);
        else
            m_install.choose(kind);
    };
    if (installed) {
        auto* update = button("Update Velmor's hook\u2026", false, "updateHookButton");
        auto* remove = button("Remove Velmor's hook\u2026", false, "removeHookButton");
        // An update is the same plan as a first install, so both paths share Kind::Install.
        connect(update, &QPushButton::clicked, this, [act] { act(Kind::Install); });
        connect(remove, &QPushButton::clicked, this, [act] { act(Kind::Remove); });
        h->addWidget(update);
        h->addWidget(remove);
    } else {
        // The trailing dots appear when the click asks for the folder first instead of showing the
        // change at once.
        auto* show =
            button(granted ? "Show me the change" : "Show me the change\u2026", true, "showChangeButton");
        connect(show, &QPushButton::clicked, this, [act] { act(Kind::Install); });
        h->addWidget(show);
    }
    // Takes up the spare width, which keeps the buttons at their own size on the left.
    h->addStretch(1);
    // Stays null when no folder is granted and the hook is not installed; the row then ends with
    // the button.
    QLabel* note = nullptr;
    if (granted) {
        note = inkLabel(qs(m_install.shown(*m_install.claudeDir())), pointFont(11), kDim,
                        InkLabel{.wrap = true, .name = "folderLabel"});
        // The label may be cut at the edge, so the tooltip carries the whole path.
        setPlainToolTip(note, note->text());
    } else if (installed) {
        note =
            inkLabel("Velmor reads your .claude folder only when you press one of these; it keeps no way in.",
                     pointFont(11), kDim, InkLabel{.wrap = true, .name = "noWayInLabel"});
    }
    if (note) {
        // A long path is one word: it may be cut at the edge, never widen the page.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A freshly made policy has this flag off. Without it the layout would not ask the wrapped
        // label how tall it gets at a given width, and lines could be cut off.
        policy.setHeightForWidth(true);
        note->setSizePolicy(policy);
        v->addWidget(note);
    }
    return row;
}

QWidget* HookInstallerView::buildPreview() {
    // A reference into the installer's plan, used only while building. Handlers that run later
    // must not capture it, because the plan may be gone by then.
    const auto& plan = *m_install.plan();
    auto* box = new QWidget;
    box->setObjectName("previewBox");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    int added = 0, removed = 0;
    for (const auto& line : plan.diff) {
        // Each comparison adds 0 or 1. Same and Gap lines count for neither, so a diff of ten
        // lines with three added and one removed gives 3 and 1.
        added += line.kind == HookEntries::DiffLine::Kind::Added;
        removed += line.kind == HookEntries::DiffLine::Kind::Removed;
    }
    QString summary = qs(m_install.shown(plan.settings)) + ": " +
                      qs(counted(static_cast<std::size_t>(added), "line", "lines")) + " added, " +
                      QString::number(removed) + " removed";
    if (plan.kind == HookInstaller::PlanKind::Install)
        summary += ", and the relay written to .claude/velmor/";
    // Covers the case where applying the plan removes the settings file itself, which the line
    // counts alone would not tell.
    if (plan.takesFileAway) summary += "; the file goes, as there was none before the install";
    summary += ".";
    v->addWidget(inkLabel(summary, pointFont(11), kDim, InkLabel{.wrap = true, .name = "summaryLabel"}));
    // Null means there is nothing to say about the start mode, and no empty box is added to the
    // layout.
    if (QWidget* mode = buildStartMode()) v->addWidget(mode);

    auto* diff = new QPlainTextEdit;
    diff->setObjectName("diffView");
    diff->setReadOnly(true);
    diff->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Each diff line stays on one row and long ones scroll sideways, so the prefixes always mark
    // the start of a line.
    diff->setLineWrapMode(QPlainTextEdit::NoWrap);
    diff->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    diff->setFixedHeight(220);
    diff->setFont(pointMono(11));
    diff->setStyleSheet("QPlainTextEdit { background: rgba(0,0,0,102); border: none; padding: 8px; }");
    // Writes through the document, which works although the widget is read-only: that setting
    // stops only the user's edits.
    QTextCursor cursor(diff->document());
    bool first = true;
    for (const auto& line : plan.diff) {
        QString prefix;
        QColor ink = kDim;
        QColor back = Qt::transparent;
        // The prefix tells the kinds apart without relying on colour. A Gap line gets none and
        // keeps the dim ink.
        switch (line.kind) {
            case HookEntries::DiffLine::Kind::Added:
                prefix = "+ ";
                ink = kGreen;
                // The line's own colour at 20 of 255, about 8 %, so the text stays readable on it.
                back = QColor(kGreen.red(), kGreen.green(), kGreen.blue(), 20);
                break;
            case HookEntries::DiffLine::Kind::Removed:
                prefix = "- ";
                ink = kRed;
                back = QColor(kRed.red(), kRed.green(), kRed.blue(), 20);
                break;
            case HookEntries::DiffLine::Kind::Same:
                // Two spaces, as wide as "+ " and "- ", keep unchanged text in the same column as
                // changed text.
                prefix = "  ";
                break;
            case HookEntries::DiffLine::Kind::Gap:
                break;
        }
        QTextBlockFormat block;
        // Same and Gap lines keep the transparent colour with alpha 0, and so get no background of
        // their own.
        if (back.alpha() > 0) block.setBackground(back);
        QTextCharFormat chars;
        chars.setForeground(ink);
        // A new document already holds one empty block. The first line uses it, as inserting a
        // block there would leave a blank row on top; three lines thus make exactly three blocks.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        cursor.insertText(prefix + qs(line.text), chars);
    }
    // Inserting the text can leave the widget's own cursor at the end; this brings the view back
    // to the first line.
    diff->moveCursor(QTextCursor::Start);
    v->addWidget(diff);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = button("Cancel", false, "cancelButton");
    connect(cancel, &QPushButton::clicked, this, [this] { m_install.cancelPlan(); });
    // Any kind other than Install and Remove falls through to the last title, so a new kind would
    // need its own case here.
    const char* title = plan.kind == HookInstaller::PlanKind::Install  ? "Install"
                        : plan.kind == HookInstaller::PlanKind::Remove ? "Remove"
                                                                       : "Take Them Out";
    auto* apply = button(title, true, "applyButton");
    // No plan is passed: the installer applies the one it holds, which is also the one this
    // preview was built from.
    connect(apply, &QPushButton::clicked, this, [this] { m_install.apply(); });
    row->addWidget(cancel);
    row->addWidget(apply);
    v->addLayout(row);
    return box;
}

QWidget* HookInstallerView::buildStartMode() {
    const auto& plan = *m_install.plan();
    // The start mode matters only when the hook is being put in, and only if it could be read;
    // otherwise there is no box.
    if (plan.kind != HookInstaller::PlanKind::Install || !plan.startMode) return nullptr;
    const auto& reading = *plan.startMode;
    auto* box = new QWidget;
    box->setObjectName("startModeBox");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    if (reading.mode != ClaudeStartMode::kAuto) {
        const std::string note = ClaudeStartMode::cardNote(reading.mode);
        if (note.empty()) {
            // The box has no parent yet, so nothing else would delete it; its layout goes with it.
            delete box;
            return nullptr;
        }
        v->addWidget(inkLabel(qs(note), pointFont(12), kAmber,
                              InkLabel{.wrap = true, .yields = true, .name = "modeNoteLabel"}));
        return box;
    }
    v->addWidget(inkLabel(
        "Claude Code starts in auto mode here. In auto mode Claude Code decides for itself and asks "
        "nothing, so Velmor has nothing to show. With \u201CAsk me first\u201D Claude Code asks before it "
        "acts, and Velmor shows each question on the island.",
        pointFont(12), kAmber, InkLabel{.wrap = true, .yields = true, .name = "autoModeLabel"}));
    // Three outcomes: the checkbox if the plan can make the change, else a line naming the file
    // that sets the mode, or just the explanation above if no path is known.
    if (plan.offersAskFirst) {
        auto* ask = new QCheckBox("Ask me first");
        ask->setObjectName("askFirstCheckBox");
        ask->setFont(pointFont(12));
        ask->setChecked(m_install.askFirst());  // before the connection: building changes nothing
        ask->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(css(kText)));
        // toggled also fires when code changes the box, not just on a click, so a later setChecked
        // call would reach the installer too.
        connect(ask, &QCheckBox::toggled, this, [this](bool on) { m_install.setAskFirst(on); });
        v->addWidget(ask, 0, Qt::AlignLeft);
    } else if (!reading.path.empty()) {
        v->addWidget(inkLabel(qs("It is set in " + m_install.shown(reading.path) +
                                 ", which Velmor does not change: set \"defaultMode\" to \"default\" there "
                                 "to be asked."),
                              pointFont(11), kDim,
                              InkLabel{.wrap = true, .yields = true, .name = "modeFileLabel"}));
    }
    return box;
}

QWidget* HookInstallerView::buildClashes() {
    const auto& clashes = m_install.clashes();
    auto* box = new QWidget;
    box->setObjectName("clashBox");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    QStringList names;
    // Copies the names as Qt strings, used both for the sentence and for the list of moves.
    for (const auto& n : clashes) names << qs(n);
    v->addWidget(inkLabel(
        QString::number(clashes.size()) +
            " of your own Claude Code skills have the same names as Velmor's: " + names.join(", ") +
            ". Claude Code uses yours, not Velmor's, so Velmor's buttons and jobs would run your old ones.",
        pointFont(12), kAmber, InkLabel{.wrap = true, .name = "clashLabel"}));
    auto aside = m_install.asideFolder();
    // The list needs both the request to show it and a target folder. If either is missing, the
    // button that asks for it is shown instead.
    if (m_install.showingClashes() && aside) {
        v->addWidget(inkLabel("These move, nothing is deleted:", pointFont(11.5), kSoft,
                              InkLabel{.name = "clashListTitle"}));
        const QString target = qs(m_install.shown(*aside));
        for (const auto& n : names) {
            // One row per skill, from its present place to its new one; a skill named "notes" goes
            // from .claude/skills/notes to notes inside the target folder.
            auto* line = inkLabel("  .claude/skills/" + n + "  \u2192  " + target + "/" + n, pointMono(11),
                                  kDim, InkLabel{.name = "clashLine"});
            v->addWidget(line);
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        auto* cancel = button("Cancel", false, "clashCancelButton");
        // Only closes the list; the clashes remain, so the warning stays.
        connect(cancel, &QPushButton::clicked, this, [this] { m_install.setShowingClashes(false); });
        auto* move = button("Move Them Aside", true, "moveAsideButton");
        connect(move, &QPushButton::clicked, this, [this] { m_install.moveClashesAside(); });
        row->addWidget(cancel);
        row->addWidget(move);
        v->addLayout(row);
    } else {
        auto* show = button("Show what would move\u2026", false, "showMoveButton");
        connect(show, &QPushButton::clicked, this, &HookInstallerView::showWhatWouldMove);
        v->addWidget(show, 0, Qt::AlignLeft);
    }
    return box;
}

void HookInstallerView::showWhatWouldMove() {
    // No kind of plan is passed, as the folder is wanted here just to work out the moves.
    if (!m_install.claudeDir()) m_install.choose(std::nullopt);
    // The folder is looked up again after the choice: if there is still none, the list stays
    // closed.
    m_install.setShowingClashes(m_install.claudeDir().has_value());
}

}  // namespace velmor
