/*
 * Builds the card of one idea: a head row with title, status and age, then the summary, a line for
 * the verdict and a row of links. The constructor lays all of this out from values it is handed,
 * with a verdict line that has no words yet. Each show event then reads the verdict file on the
 * global thread pool and posts the words back to the main thread, where showVerdict swaps the
 * line. The counter m_loads ties a result to the latest show, so a slower, older read is dropped.
 */
#include "Velmor/libraryview/VelmorIdeaCard.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/summary/VelmorWhen.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

// Works on its arguments alone and touches no widget, which is what lets showEvent run it on a
// pool thread with copies. Refusals of every kind come back as none, so the caller can't tell a
// missing file from an oversized one.
std::optional<std::string> VelmorIdeaCard::loadVerdict(const std::optional<std::string>& root,
                                                       const VelmorIdea& idea) {
    if (!idea.verdict || !root) return std::nullopt;
    // Opened below the root's descriptor: no link or ".." leads out, a FIFO or an oversized file
    // reads as missing.
    SheetFileRead::Read read = SheetFileRead::document(*root, idea.verdict->path, kVerdictLimit);
    if (read.refusal != SheetFileRead::Refusal::None) return std::nullopt;
    return VelmorIdea::verdictWords(read.text);
}

// Needs an idea whose `idea` entry is set: the status and summary below read it without a check.
// VelmorIdea::from returns only such ideas.
VelmorIdeaCard::VelmorIdeaCard(VelmorIdea idea, const VelmorLibraryDeps& services, QWidget* parent)
    : QWidget(parent), m_idea(std::move(idea)) {
    setObjectName("ideaCard");
    setProperty("folder", QString::fromStdString(m_idea.folder));
    // Asked once, here. Later loads use this copy, so a change of folder reaches the page only
    // through a new card.
    m_root = services.root ? services.root() : std::nullopt;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(7);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* title = inkLabel(QString::fromStdString(m_idea.title()), systemFont(13.5, QFont::DemiBold),
                           colorFromHex("#F4EFE6"), kLibraryCut, this);
    title->setObjectName("ideaTitle");
    setPlainToolTip(title, title->text());
    head->addWidget(title, 1, Qt::AlignBaseline);
    if (m_idea.idea->statusWords) {
        auto* chip = new VelmorChip(QString::fromStdString(*m_idea.idea->statusWords), std::nullopt, this);
        chip->setObjectName("ideaStatus");
        head->addWidget(chip, 0, Qt::AlignVCenter);
    }
    head->addSpacing(8);
    // Falls back to the system clock when no clock is supplied. If ago() gives nothing, the head
    // row simply has no age label.
    const auto now = services.clock ? services.clock() : std::chrono::system_clock::now();
    if (const auto ago = VelmorWhen::ago(m_idea.date(), now)) {
        auto* age =
            inkLabel(QString::fromStdString(*ago), systemFont(11), VelmorInk::faint(), kLibraryLine, this);
        age->setObjectName("ideaAge");
        age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        head->addWidget(age, 0, Qt::AlignBaseline);
    }
    m_column->addLayout(head);

    // An absent summary and an empty one are treated alike: both get the missing words instead of
    // a blank label.
    if (m_idea.idea->summary && !m_idea.idea->summary->empty()) {
        auto* summary = inkLabel(QString::fromStdString(*m_idea.idea->summary), systemFont(12.5),
                                 colorFromHex("#D6D0C5"), kLibraryLines, this);
        summary->setObjectName("ideaSummary");
        m_column->addWidget(summary);
    } else {
        m_column->addWidget(new VelmorMissingWords("Velmor has not summed this idea up for you yet.", this));
    }
    // Has to run between the summary and the links: this first call appends the verdict line to
    // the column, and later calls replace it where it stands. Called after the links, it would put
    // the verdict below them.
    showVerdict(std::nullopt);

    auto* links = new QHBoxLayout;
    links->setSpacing(14);
    links->setContentsMargins(0, 2, 0, 0);
    // Points into m_idea rather than copying the entries. One without a value is skipped, so an
    // idea with no verdict file gets two links, or one if it has no workup either.
    const std::pair<const char*, const std::optional<VelmorForYou::File>*> entries[] = {
        {"The idea", &m_idea.idea}, {"The workup", &m_idea.workup}, {"The verdict", &m_idea.verdict}};
    for (const auto& [label, entry] : entries) {
        if (!*entry) continue;
        auto* link = new QPushButton(QString::fromUtf8(label), this);
        link->setObjectName("ideaLink");
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFont(systemFont(11.5, QFont::Medium));
        link->setStyleSheet("QPushButton { border:none; background:transparent; padding:0; color:#8FB8FF; }");
        // The callback and the reference are captured by value, because `services` is a
        // constructor argument that may be gone when the click comes.
        connect(link, &QPushButton::clicked, this,
                [open = services.open, ref = VelmorDocRef{(*entry)->repo, (*entry)->path}] {
                    if (open) open(ref, VelmorPage::Ideas);
                });
        links->addWidget(link, 0, Qt::AlignVCenter);
    }
    links->addStretch(1);
    m_column->addLayout(links);
}

// Builds a new line for one of three states: words are known, there is no verdict entry, or there
// is an entry without words. With no verdict entry, a workup entry selects "Worked up; your
// verdict is not given yet." and its absence selects "Not worked up yet."
void VelmorIdeaCard::showVerdict(std::optional<std::string> words) {
    m_verdict = std::move(words);
    auto* line = new QWidget(this);
    line->setObjectName("ideaVerdict");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (m_verdict) {
        row->addWidget(inkLabel("Your verdict", systemFont(11, QFont::DemiBold), colorFromHex("#A39D92"),
                                kLibraryLine, line),
                       0, Qt::AlignBaseline);
        auto* said = inkLabel(QString::fromStdString("\u201C" + *m_verdict + "\u201D"),
                              slanted(systemFont(12.5)), colorFromHex("#ECE6DC"), kLibraryLines, line);
        said->setObjectName("ideaVerdictWords");
        said->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(said, 1, Qt::AlignBaseline);
    } else if (!m_idea.verdict) {
        const bool worked = m_idea.workup.has_value();
        auto* note =
            inkLabel(QString(worked ? "Worked up; your verdict is not given yet."
                                    : "Not worked up yet. Ask Velmor to work it up."),
                     systemFont(11.5), colorFromHex(worked ? "#F5A524" : "#A39D92"), kLibraryLines, line);
        note->setObjectName("ideaVerdictNote");
        row->addWidget(note, 1);
    } else {
        // The entry exists but its words are not loaded yet, or the load gave none. The line shows
        // nothing and takes no height, yet keeps its slot in the column for the next replacement.
        line->setFixedHeight(0);
    }
    // m_verdictLine still names the old line here, and is set to the new one only after the swap.
    if (m_verdictLine) {
        replaceRetiring(m_column, m_verdictLine, line);
    } else {
        m_column->addWidget(line);
    }
    m_verdictLine = line;
}

void VelmorIdeaCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!m_idea.verdict) return;
    // Only the main thread touches m_loads. If the card is shown twice in quick succession, the
    // loads are numbered 1 and 2; when load 1 reports, 1 differs from 2 and its words are ignored,
    // whichever finishes first.
    const int load = ++m_loads;
    QPointer<VelmorIdeaCard> self(this);
    // The root and the idea are copied in, since the card may be deleted while the read runs. The
    // worker passes `self` on but does not look through it.
    QThreadPool::globalInstance()->start([self, load, root = m_root, idea = m_idea] {
        std::optional<std::string> words = loadVerdict(root, idea);
        // Posted to the application object, which outlives the card, so the worker needs no live
        // card to post to. The lambda runs on the main thread, where widgets are deleted, so
        // `self` can't turn null between the check and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, words = std::move(words)]() mutable {
                if (!self || self->m_loads != load) return;
                self->showVerdict(std::move(words));
                emit self->verdictShown();
            },
            Qt::QueuedConnection);
    });
}

void VelmorIdeaCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
