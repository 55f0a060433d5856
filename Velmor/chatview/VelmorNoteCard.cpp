#include "Velmor/chatview/VelmorNoteCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/chatview/VelmorProjectCardView.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"

namespace velmor::VelmorNoteCard {
namespace {

namespace R = VelmorChatRows;

class Frame : public QWidget {
public:
    explicit Frame(QWidget* parent) : QWidget(parent) {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 9, 0, 2);
        m_column->setSpacing(4);
        setMaximumWidth(R::kMaxWidth);
    }
    void title(const std::string& t) {
        auto* l = R::quiet(QString::fromStdString(t), 13, VelmorInk::title(), this);
        l->setFont(systemFont(13, QFont::DemiBold));
        m_column->addWidget(l);
    }
    void quoted(const std::string& t) {
        m_column->addWidget(
            R::quiet(QStringLiteral("“%1”").arg(QString::fromStdString(t)), 13, VelmorInk::text(), this));
    }
    void quiet(const std::string& t, const QColor& c = VelmorInk::soft()) {
        if (!t.empty()) m_column->addWidget(R::quiet(QString::fromStdString(t), 12, c, this));
    }
    // Links 14 apart, moved 8 towards the leading edge; `busy` shows a progress title and disables all.
    void links(const std::vector<std::pair<std::string, std::function<void()>>>& items, bool busy = false) {
        if (items.empty()) return;
        auto* row = new QWidget(this);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(-8, 0, 0, 0);
        l->setSpacing(14);
        for (const auto& [title, action] : items) {
            auto* link = new VelmorInkLink(QString::fromStdString(title), action, row);
            link->setEnabled(!busy);
            l->addWidget(link);
        }
        l->addStretch(1);
        m_column->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
    }

private:
    QVBoxLayout* m_column;
};

const QColor kRed("#F4505E");

}  // namespace

QWidget* make(const VelmorNote& note, VelmorThread& thread, QWidget* parent) {
    using N = VelmorNote;
    VelmorThread* t = &thread;
    const std::string id = note.id;
    auto* f = new Frame(parent);
    if (note.title) f->title(*note.title);
    const auto& k = note.kind;
    if (auto* line = std::get_if<N::Line>(&k)) {
        delete f;
        return R::quiet(QString::fromStdString(line->text), 12, VelmorInk::soft(), parent);
    }
    if (auto* skill = std::get_if<N::Skill>(&k)) {
        delete f;
        return R::quiet(QString::fromStdString(skill->text), 12, VelmorInk::soft(), parent);
    }
    if (auto* refused = std::get_if<N::OrderRefused>(&k)) {
        f->quiet(refused->text, VelmorInk::amber());
        f->links({{"Dismiss", [t, id] { t->dismiss(id); }}});
    } else if (auto* unknown = std::get_if<N::UnknownCard>(&k)) {
        f->quiet(unknown->text);
        f->links({{"Dismiss", [t, id] { t->dismiss(id); }}});
    } else if (auto* notice = std::get_if<N::Notice>(&k)) {
        f->quiet(notice->line, VelmorInk::amber());
        if (notice->retry)
            f->links({{notice->action.empty() ? "Try again" : notice->action, [t, id] { t->tryAgain(id); }}});
    } else if (auto* order = std::get_if<N::Order>(&k)) {
        using S = N::OrderState;
        if (!note.title) f->title("Keep this as a standing order?");
        f->quoted(order->text);
        switch (order->state.c) {
            case S::Asking:
                f->links(
                    {{"Keep it", [t, id] { t->keepOrder(id); }}, {"Not now", [t, id] { t->foldOrder(id); }}});
                break;
            case S::Keeping:
                f->links({{"Keeping…", [] {}}, {"Not now", [] {}}}, true);
                break;
            case S::Kept:
                f->quiet("Kept.");
                break;
            case S::Failed:
                f->quiet(order->state.why, kRed);
                break;
            case S::Folded:
                f->quiet("Not kept.");
                break;
        }
    } else if (auto* reminder = std::get_if<N::Reminder>(&k)) {
        using S = N::ReminderState;
        if (!note.title) f->title("Reminder set");
        f->quoted(reminder->text);
        f->quiet(reminder->when);
        switch (reminder->state.c) {
            case S::Set:
                f->links({{"Undo", [t, id] { t->undoReminder(id); }}});
                break;
            case S::Undoing:
                f->links({{"Undoing…", [] {}}}, true);
                break;
            case S::Undone:
                f->quiet("Undone.");
                break;
            case S::Moved:
                f->quiet("Moved.");
                break;
            case S::Failed:
                f->quiet(reminder->state.why, kRed);
                f->links({{"Try again", [t, id] { t->undoReminder(id); }}});
                break;
        }
    } else if (auto* card = std::get_if<N::ReminderCard>(&k)) {
        using S = N::CardState;
        if (!note.title) f->title("Set this reminder?");
        f->quoted(card->text);
        switch (card->state.c) {
            case S::Asking:
                f->links({{"Set reminder", [t, id] { t->setReminderCard(id); }},
                          {"Not now", [t, id] { t->foldReminderCard(id); }}});
                break;
            case S::Setting:
                f->links({{"Setting…", [] {}}, {"Not now", [] {}}}, true);
                break;
            case S::Set:
                f->quiet("Set for " + card->state.when + ".");
                f->links({{"Undo", [t, id] { t->undoReminderCard(id); }}});
                break;
            case S::Failed:
                f->quiet(card->state.why, kRed);
                break;
            case S::Folded:
                f->quiet("Not set.");
                break;
        }
    } else if (auto* s = std::get_if<N::Suggestion>(&k)) {
        using S = N::SuggestionState;
        f->title(s->suggestion.title());
        if (!s->suggestion.text.empty()) f->quoted(s->suggestion.text);
        f->quiet(s->suggestion.originLine());
        switch (s->state.c) {
            case S::Asking:
                f->links({{s->suggestion.button(), [t, id] { t->acceptSuggestion(id); }},
                          {"Not now", [t, id] { t->foldSuggestion(id); }}});
                break;
            case S::Doing:
                f->links({{"Working…", [] {}}, {"Not now", [] {}}}, true);
                break;
            case S::Done:
                f->quiet(s->state.text);
                break;
            case S::Marked:
                f->quiet(s->state.text);
                f->links({{"Undo", [t, id] { t->unmarkSuggestion(id); }}});
                break;
            case S::Failed:
                f->quiet(s->state.text, kRed);
                break;
            case S::Folded:
                f->quiet("Left as it was.");
                break;
        }
    } else if (auto* p = std::get_if<N::Project>(&k)) {
        delete f;
        return new VelmorProjectCardView(id, p->card, p->state, thread, parent);
    } else if (auto* filing = std::get_if<N::Filing>(&k)) {
        f->quiet(filing->line.empty() ? std::string("Filing your words…") : filing->line);
        if (filing->error) {
            f->quiet(*filing->error, kRed);
            f->links({{"Try again", [t, id] { t->retryFile(id); }}});
        }
    } else {
        delete f;
        return nullptr;
    }
    return f;
}

}  // namespace velmor::VelmorNoteCard
