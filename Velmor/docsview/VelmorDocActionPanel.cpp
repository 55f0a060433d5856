/*
 * Turns the action loaded for one document into a box of controls and keeps the two in step. A run
 * change reaches reload(), which loads the action again unless its stamp is unchanged, and then
 * rebuild(), which feeds the result to the present box or swaps the box. The boxes share a base
 * that holds the action and the header row, send typed words through VelmorActions, and look up
 * their run by a key made from a verb and the action's id. The header fills from left to right, so
 * a box adds its title first, then its chip, then its buttons.
 */
#include "Velmor/docsview/VelmorDocActionPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docsview/VelmorActionCard.h"
#include "Velmor/docsview/VelmorPickButton.h"
#include "Velmor/docsview/VelmorRunLine.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

using Verb = VelmorActions::Verb;

// False when the key has no run at all, and also once its run is done or has failed.
bool working(VelmorActions& actions, const std::string& key) {
    const std::optional<VelmorActions::Run> run = actions.run(key);
    return run && run->state == VelmorActions::Run::State::Working;
}

// A box: the card with a header row (title, chip, room, optional pick buttons), then its body.
class Box : public VelmorActionCard {
public:
    Box(VelmorDocAction action, VelmorActions& actions, QWidget* parent)
        : VelmorActionCard(parent), m_action(std::move(action)), m_actions(actions) {
        setObjectName("actionBox");
        m_header = new QHBoxLayout;
        m_header->setSpacing(8);
        content()->addLayout(m_header);
    }
    // rebuild() calls this only with an action of the same kind and id, so keys and ids taken at
    // construction stay valid. An override calls this base first, because its redraw reads
    // m_action.
    virtual void follow(const VelmorDocAction& action) { m_action = action; }
    const VelmorDocAction& action() const { return m_action; }

protected:
    void setChip(const QString& text, std::optional<QColor> tone) {
        // Only the text is compared, so a new tone under an unchanged text would not show: give
        // each text one fixed tone, as the boxes here do.
        if (m_chip && m_chip->text() == text) return;
        auto* chip = new VelmorChip(text, tone, this);
        chip->setObjectName("boxChip");
        if (m_chip) {
            replaceRetiring(m_header, m_chip, chip);
        } else {
            m_header->addWidget(chip);
            // Added once, with the first chip. It takes the spare room, so widgets added to the
            // header afterwards, the pick buttons, sit at the right edge.
            m_header->addStretch(1);
        }
        m_chip = chip;
    }

    VelmorDocAction m_action;
    // Held by reference, here and in the send callbacks, so the actions object must outlive the
    // box.
    VelmorActions& m_actions;
    QHBoxLayout* m_header = nullptr;
    VelmorChip* m_chip = nullptr;
};

// Shows either the words field or the filed words, never both; refresh() decides after each new
// action and each run change.
class ReadBackBox : public Box {
public:
    ReadBackBox(const VelmorDocAction& action, VelmorActions& actions, QWidget* parent)
        : Box(action, actions, parent), m_key(VelmorActions::key(Verb::Readback, action.id)) {
        m_header->addWidget(inkLabel("Your read-back", systemFont(13, QFont::DemiBold), QColor("#F4EFE6"),
                                     InkLabel{.name = "boxTitle"}, this));
        m_filed =
            inkLabel(QString(), systemFont(12.5), colorFromHex("#D6D0C5"),
                     InkLabel{.wrap = true, .selectable = true, .yields = true, .name = "filedWords"}, this);
        content()->addWidget(m_filed);
        m_words = new VelmorWordsBox(m_key, actions, this);
        m_words->setPlaceholder("What you saw when you tried it, in your words. Filed exactly as written.");
        m_words->setSendTitle("Send");
        // The callback keeps its own copy of the id, because the parameter refers to the panel's
        // action, which the next load replaces.
        const std::string id = action.id;
        m_words->setAction(
            [&actions, id](const std::string& words) { actions.send(Verb::Readback, id, words); });
        content()->addWidget(m_words);
        content()->addWidget(new VelmorRunLine(m_key, actions, this));
        // Needed besides follow(): the panel's reload() returns early while the stamp is
        // unchanged. If the words were already loaded during the run, the run's end brings no new
        // action, and only this call swaps the field for the filed words.
        QObject::connect(&actions, &VelmorActions::runsChanged, this, [this] { refresh(); });
        refresh();
    }
    void follow(const VelmorDocAction& action) override {
        Box::follow(action);
        refresh();
    }

private:
    void refresh() {
        const bool filed = m_action.words.has_value();
        // The chip goes by the filed words alone, so it can already say "read back" while the
        // field below is still held open by the run.
        setChip(filed ? "read back" : "not read back", std::nullopt);
        // During its own run the field stays, even once a reload sees the filed words.
        const bool showFiled = filed && !working(m_actions, m_key);
        m_filed->setText(QString::fromStdString(m_action.words.value_or("")));
        m_filed->setVisible(showFiled);
        m_words->setVisible(!showFiled);
    }

    std::string m_key;
    QLabel* m_filed = nullptr;
    VelmorWordsBox* m_words = nullptr;
};

// What the words box takes on when this verb is chosen; allowEmpty lets it send without words.
struct Pick {
    Verb verb;
    const char* label;
    const char* placeholder;
    const char* send;
    bool allowEmpty;
};

// Decide and revisit boxes: two pick buttons; a words box for the chosen verb.
class ChoiceBox : public Box {
public:
    ChoiceBox(const VelmorDocAction& action, VelmorActions& actions, const QString& heading, Pick first,
              Pick second, QWidget* parent)
        : Box(action, actions, parent),
          m_key(VelmorActions::key(first.verb, action.id)),
          m_picks{first, second} {
        m_header->addWidget(inkLabel(heading, systemFont(13, QFont::DemiBold), QColor("#F4EFE6"),
                                     InkLabel{.name = "boxTitle"}, this));
        m_words = new VelmorWordsBox(m_key, actions, this);
        m_words->hide();
        content()->addWidget(m_words);
        content()->addWidget(new VelmorRunLine(m_key, actions, this));
        const std::string id = action.id;
        m_words->setAction([this, &actions, id](const std::string& words) {
            // The verb is looked up when the words are sent, so one callback serves both picks and
            // follows a late switch between them.
            if (m_choice) actions.send(*m_choice, id, words);
        });
    }

protected:
    // Called by the subclass once setChip() has run. Earlier, the buttons would land before the
    // chip and its stretch.
    void addPicks() {
        for (const Pick& p : m_picks) {
            auto* button = new VelmorPickButton(p.verb, p.label, m_key, m_actions, this);
            m_header->addWidget(button);
            m_buttons.push_back(button);
            QObject::connect(button, &QPushButton::clicked, this, [this, p] { choose(p); });
        }
    }

private:
    void choose(const Pick& p) {
        // A second click on the chosen verb clears the choice: Accept, Accept ends with none and a
        // hidden words box, while Accept, Reject ends with Reject.
        m_choice = m_choice == p.verb ? std::nullopt : std::optional<Verb>(p.verb);
        // The click has already flipped the clicked button's own checked state; setting both from
        // m_choice keeps at most one on.
        for (VelmorPickButton* b : m_buttons) b->setOn(m_choice == b->verb());
        m_words->setVisible(m_choice.has_value());
        if (!m_choice) return;
        // The typed words stay when the choice switches.
        m_words->setPlaceholder(p.placeholder);
        m_words->setSendTitle(p.send);
        m_words->setAllowEmpty(p.allowEmpty);
    }

    // Made from the first verb but watched for both: the buttons, the words box and the run line
    // show a run of the second verb only if it is recorded under this same key.
    std::string m_key;
    Pick m_picks[2];
    std::vector<VelmorPickButton*> m_buttons;
    std::optional<Verb> m_choice;
    VelmorWordsBox* m_words = nullptr;
};

// Its chip is fixed, so the base follow() is enough when the file changes.
class DecideBox : public ChoiceBox {
public:
    DecideBox(const VelmorDocAction& action, VelmorActions& actions, QWidget* parent)
        : ChoiceBox(
              action, actions, "Your word",
              {Verb::Accept, "Accept",
               "Which option, and why, in your words. Filed under \u201cWhat we chose, and why\u201d.",
               "Accept", false},
              {Verb::Reject, "Reject", "Why not, in your words. Filed with the decision.", "Reject", false},
              parent) {
        setChip("proposed", std::nullopt);
        addPicks();
    }
};

class RevisitBox : public ChoiceBox {
public:
    RevisitBox(const VelmorDocAction& action, VelmorActions& actions, QWidget* parent)
        : ChoiceBox(
              action, actions, "Is it still right?",
              {Verb::StillRight, "Still right",
               "Anything to add, in your words (you can leave it empty). The next review date moves on by "
               "the "
               "same gap.",
               "Still right", true},
              {Verb::ChangeIt, "Change it",
               "What should change, and why, in your words. Velmor drafts a new decision for you to accept; "
               "this one stands until then.",
               "Change it", false},
              parent) {
        chip();
        addPicks();
    }
    void follow(const VelmorDocAction& action) override {
        Box::follow(action);
        chip();
    }

private:
    void chip() {
        const int days = m_action.days;
        // Zero days still counts as ahead: -1 gives the red chip, 0 and 1 the amber one.
        if (days < 0) {
            setChip("review overdue", VelmorInk::red());
        } else {
            setChip(QString::fromStdString("review " + VelmorDocAction::inDays(days)), VelmorInk::amber());
        }
    }
};

}  // namespace

VelmorDocActionPanel::VelmorDocActionPanel(std::string path, VelmorActions& actions, Source source,
                                           QWidget* parent)
    : QWidget(parent), m_path(std::move(path)), m_actions(actions), m_source(std::move(source)) {
    setObjectName("docActionPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Connected before any box exists. Qt calls slots in the order of connection, so on a run
    // change the panel takes in the new action before the box refreshes itself.
    connect(&m_actions, &VelmorActions::runsChanged, this, &VelmorDocActionPanel::reload);
    reload();
}

void VelmorDocActionPanel::reload() {
    // Progress lines change the run records often; the file is read again only when it changed.
    const std::optional<std::string> stamp =
        m_source.read && m_source.stamp ? m_source.stamp(m_path) : std::nullopt;
    // Skips only with a stamp in hand that equals the last one. Without a reader, a stamp function
    // or a stamp for this path, each call loads again.
    if (m_loaded && stamp && stamp == m_stamp) return;
    // The stamp was taken before the load. If the file changes between the two, the older stamp is
    // kept and the next call reads again, so no change is missed.
    m_stamp = stamp;
    m_loaded = true;
    ++m_reads;
    m_action = VelmorDocAction::load(m_path, m_source.read, m_source.log);
    rebuild();
}

void VelmorDocActionPanel::rebuild() {
    // The cast holds because m_box is only ever set below, to a subclass of Box.
    auto* box = static_cast<Box*>(m_box);
    // The same action keeps its box, and with it the words being typed and the chosen verb.
    // Another kind or id needs a new box, since its key and callbacks are fixed at construction.
    if (box && m_action && box->action().kind == m_action->kind && box->action().id == m_action->id) {
        box->follow(*m_action);
        return;
    }
    retireWidget(m_box);
    m_box = nullptr;
    // No action leaves the panel empty; a later reload can still bring a box.
    if (!m_action) return;
    // A new kind needs a case here, or m_box is still null when it is added to the layout.
    switch (m_action->kind) {
        case VelmorDocAction::Kind::ReadBack:
            m_box = new ReadBackBox(*m_action, m_actions, this);
            break;
        case VelmorDocAction::Kind::Decide:
            m_box = new DecideBox(*m_action, m_actions, this);
            break;
        case VelmorDocAction::Kind::Revisit:
            m_box = new RevisitBox(*m_action, m_actions, this);
            break;
    }
    layout()->addWidget(m_box);
}

}  // namespace velmor
