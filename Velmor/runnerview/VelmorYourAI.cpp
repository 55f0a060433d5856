/*
 * Shows the AI routes to choose from and, for the current one, what must be done before it works.
 * The constructor builds the widgets once; later they are only filled, shown and hidden, except
 * the route rows, which are made anew. refresh() redraws everything from VelmorAI and VelmorModels
 * whenever either reports a change, and refreshFix() shows at most one block of help, picked by
 * the route and its check state. The buttons only call VelmorAI, and their results come back
 * through its changed signal. Showing the page starts the checks.
 */
#include "Velmor/runnerview/VelmorYourAI.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

// A route's row: a button whose words wrap, so its height is its layout's at the width it is given.
class RouteRow : public QPushButton {
public:
    RouteRow() {
        // A plain push button has a fixed height, which would cut wrapped words. Minimum takes the
        // hint as the least height and lets the row grow.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The row has no text of its own, only labels in a layout, so the button's own hint would be
    // far too small. It serves only while no layout is set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        // A narrower row gets the extra height its wrapped title and blurb need.
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

constexpr const char* kInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";
constexpr const char* kSignInGuide = "https://docs.anthropic.com/en/docs/claude-code/iam";
// Shown until the runner tells its pinned command: an npm install into the home folder.
constexpr const char* kInstallFallback = "npm install --global --prefix ~/.local @anthropic-ai/claude-code";

// Commands and their output in the system's monospace, at the labels' size.
QFont commandFont() {
    QFont mono = pointFont(11.5);
    mono.setFamily("monospace");
    // The hint lets Qt choose another fixed-width font where the family "monospace" can't be
    // found.
    mono.setStyleHint(QFont::Monospace);
    return mono;
}

// A flat button that looks like a link. It opens nothing by itself: the caller connects clicked.
QPushButton* link(const QString& title, const char* name) {
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("color: %1; text-align: left;").arg(VelmorInk::css(VelmorInk::chosen())));
    return b;
}

QPushButton* primary(const QString& title, const char* name) {
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    return b;
}

// An amber dot and a plain sentence.
QWidget* notice(const char* name) {
    // Starts with empty text; setNotice() fills it and finds the label by the name "noticeText",
    // so the two must keep that name in step.
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(inkLabel(QString::fromUtf8("\u25CF"), pointFont(12), VelmorInk::amber(),
                          InkLabel{.name = "noticeDot"}),
                 0, Qt::AlignTop);
    h->addWidget(
        inkLabel(QString(), pointFont(12), VelmorInk::text(), InkLabel{.wrap = true, .name = "noticeText"}),
        1);
    return row;
}

// Works only on a row made by notice(), since the label found by name is used without a check.
// Without text the row is hidden and keeps its old words.
void setNotice(QWidget* row, const std::optional<std::string>& text) {
    row->setVisible(text.has_value());
    if (text) row->findChild<QLabel*>("noticeText")->setText(QString::fromStdString(*text));
}

// A route without a case gets an empty blurb.
QString blurb(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::ClaudeLogin:
            return "Claude Code on your own Claude login. Nothing is charged beyond your plan.";
        case VelmorRoute::AnthropicKey:
            return "Claude Code with your key. You pay Anthropic for what Velmor uses.";
        case VelmorRoute::Openrouter:
            return "Claude Code through OpenRouter with your key. You pay OpenRouter.";
        case VelmorRoute::CodexLogin:
            return "Codex on your ChatGPT login, the free plan too. Nothing is charged beyond your plan.";
        case VelmorRoute::OpenaiKey:
            return "Codex with your key. You pay OpenAI for what Velmor uses.";
    }
    return {};
}

// refreshFix() asks only for routes that need a key. Any route but the two named here gets the
// OpenAI page.
QString keyPage(VelmorRoute route) {
    switch (route) {
        case VelmorRoute::AnthropicKey:
            return "https://console.anthropic.com/settings/keys";
        case VelmorRoute::Openrouter:
            return "https://openrouter.ai/keys";
        default:
            return "https://platform.openai.com/api-keys";
    }
}

// Takes the colour names that stateWord() gives. "faint", like any unknown name, becomes the faint
// ink at half strength.
QColor colourNamed(const QString& name) {
    if (name == "green") return VelmorInk::green();
    if (name == "red") return VelmorInk::red();
    if (name == "amber") return VelmorInk::amber();
    QColor faint = VelmorInk::faint();
    faint.setAlphaF(0.5);
    return faint;
}

}  // namespace

// The order in which blocks are added to the page is their order on the screen. Texts that depend
// on the route or its check start empty and are filled by refresh().
VelmorYourAI::VelmorYourAI(VelmorAI& ai, VelmorModels& models, Options options, QWidget* parent)
    : QWidget(parent), m_ai(ai), m_models(models), m_options(std::move(options)) {
    setObjectName("yourAIPage");
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);

    m_helperNotice = notice("helperNotice");
    setNotice(m_helperNotice,
              std::string("The helper comes first: it is what checks, installs and runs your AI."));
    page->addWidget(m_helperNotice);

    m_routes = new QWidget;
    m_routes->setObjectName("routeList");
    // The selector names this widget alone, so the rule is drawn above the list and not above each
    // row in it.
    m_routes->setStyleSheet(
        QStringLiteral("#routeList { border-top: 1px solid %1; }").arg(VelmorInk::css(VelmorInk::rule())));
    m_routesLayout = new QVBoxLayout(m_routes);
    m_routesLayout->setContentsMargins(0, 0, 0, 0);
    m_routesLayout->setSpacing(0);
    page->addWidget(m_routes);

    m_coming =
        inkLabel(QString(), pointFont(11), VelmorInk::faint(), InkLabel{.wrap = true, .name = "comingLabel"});
    page->addWidget(m_coming);

    // The fix area of the current route.
    m_checkLine =
        inkLabel(QString(), pointFont(12), VelmorInk::text(), InkLabel{.wrap = true, .name = "checkLine"});
    page->addWidget(m_checkLine);

    // Builds one help block, adds it to the page and returns it, so that refreshFix() can show or
    // hide it whole. The command label goes out through commandOut, since its text is set later.
    // The references it captures are good only inside this constructor.
    auto guide = [&](const char* name, const QString& title, const QString& sentence,
                     const QString& linkTitle, const QString& url, QLabel** commandOut) {
        auto* box = new QWidget;
        box->setObjectName(name);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        auto* t =
            inkLabel(title, pointFont(12), VelmorInk::text(), InkLabel{.wrap = true, .name = "guideTitle"});
        QFont f = t->font();
        f.setWeight(QFont::DemiBold);
        t->setFont(f);
        v->addWidget(t);
        v->addWidget(inkLabel(sentence, pointFont(12), VelmorInk::soft(),
                              InkLabel{.wrap = true, .name = "guideSentence"}));
        auto* open = link(linkTitle, "guideLinkButton");
        // The address is captured by value, because the click comes long after `url` has gone.
        connect(open, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(QUrl(url)); });
        v->addWidget(open);
        *commandOut = inkLabel(QString(), commandFont(), VelmorInk::soft(),
                               InkLabel{.selectable = true, .name = "guideCommand"});
        v->addWidget(*commandOut);
        page->addWidget(box);
        return box;
    };
    // The command stays empty until refreshFix() knows it or uses the fallback.
    m_installGuide = guide("installGuide", "Install Claude Code first",
                           "Velmor works with Claude Code. Install Claude Code first, then come back.",
                           "Open Claude Code install page", kInstallPage, &m_installCommand);
    // This command never changes, so its label needs no member and is filled once below.
    QLabel* signInCommand = nullptr;
    m_signInGuide = guide("signInGuide", "Sign in to Claude Code",
                          "Use the same account as your Claude subscription. Then come back.",
                          "Open Claude Code sign in guide", kSignInGuide, &signInCommand);
    signInCommand->setText("claude auth login --claudeai");
    m_updateCommand = inkLabel(QString(), commandFont(), VelmorInk::soft(),
                               InkLabel{.selectable = true, .name = "updateCommand"});
    m_updateCommand->setText("claude update");
    page->addWidget(m_updateCommand);

    // One box serves all key routes; refreshFix() fits the kept line, the placeholder and the note
    // to the current one.
    m_keyBox = new QWidget;
    m_keyBox->setObjectName("keyBox");
    auto* kv = new QVBoxLayout(m_keyBox);
    kv->setContentsMargins(0, 0, 0, 0);
    auto* keptRow = new QHBoxLayout;
    m_keptLine =
        inkLabel(QString(), pointFont(12), VelmorInk::text(), InkLabel{.wrap = true, .name = "keptLine"});
    m_removeKey = link("Remove", "removeKeyButton");
    keptRow->addWidget(m_keptLine, 1);
    keptRow->addWidget(m_removeKey);
    kv->addLayout(keptRow);
    auto* fieldRow = new QHBoxLayout;
    m_keyField = new QLineEdit;
    m_keyField->setObjectName("keyLineEdit");
    // A pasted key shows as dots, not as readable text.
    m_keyField->setEchoMode(QLineEdit::Password);
    QFont mono = m_keyField->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily("monospace");
    m_keyField->setFont(mono);
    m_keyField->setStyleSheet("background: rgba(255,255,255,0.06); border: none;");
    m_keepAndCheck = primary("Keep and Check", "keepAndCheckButton");
    fieldRow->addWidget(m_keyField, 1);
    fieldRow->addWidget(m_keepAndCheck);
    kv->addLayout(fieldRow);
    m_keyNote =
        inkLabel(QString(), pointFont(11), VelmorInk::faint(), InkLabel{.wrap = true, .name = "keyNote"});
    // Selectable, so the address at the end of the note can be copied.
    m_keyNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    kv->addWidget(m_keyNote);
    page->addWidget(m_keyBox);
    // The signal comes only when the text changes, so the button's first state is set by
    // refreshFix(). Clearing a filled field turns the button off again.
    connect(m_keyField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_keepAndCheck->setEnabled(!text.isEmpty()); });
    connect(m_keyField, &QLineEdit::returnPressed, this, &VelmorYourAI::saveKey);
    connect(m_keepAndCheck, &QPushButton::clicked, this, &VelmorYourAI::saveKey);
    // The route is read at the click, not captured: this box stays while the current route
    // changes.
    connect(m_removeKey, &QPushButton::clicked, this, [this] { m_ai.removeKey(m_ai.route()); });

    m_installOffer = new QWidget;
    m_installOffer->setObjectName("codexInstallOffer");
    auto* iv = new QVBoxLayout(m_installOffer);
    iv->setContentsMargins(0, 0, 0, 0);
    m_installCodex = primary("Install Codex", "installCodexButton");
    iv->addWidget(m_installCodex, 0, Qt::AlignLeft);
    iv->addWidget(
        inkLabel("Codex is OpenAI's free program that lets ChatGPT work with files on this computer. It "
                 "installs in your home folder, no password, in about a minute. Velmor runs OpenAI's own "
                 "installer:",
                 pointFont(11), VelmorInk::faint(), InkLabel{.wrap = true, .name = "codexSentence"}));
    // Empty until the runner has told the install command; refreshFix() hides it up to then.
    m_codexCommand = inkLabel(QString(), commandFont(), VelmorInk::soft(),
                              InkLabel{.selectable = true, .name = "codexCommand"});
    iv->addWidget(m_codexCommand);
    page->addWidget(m_installOffer);
    connect(m_installCodex, &QPushButton::clicked, this, [this] { m_ai.install("codex"); });

    m_loginOffer = new QWidget;
    m_loginOffer->setObjectName("codexLoginOffer");
    auto* lv = new QVBoxLayout(m_loginOffer);
    lv->setContentsMargins(0, 0, 0, 0);
    m_logIn = primary("Log In", "logInButton");
    lv->addWidget(m_logIn, 0, Qt::AlignLeft);
    lv->addWidget(
        inkLabel("Log in with your ChatGPT account. Your browser opens OpenAI's page; Velmor never sees "
                 "your password.",
                 pointFont(11), VelmorInk::faint(), InkLabel{.wrap = true, .name = "loginSentence"}));
    page->addWidget(m_loginOffer);
    // Logs in to the route current at the click.
    connect(m_logIn, &QPushButton::clicked, this, [this] { m_ai.login(m_ai.route()); });

    m_busyRow = new QWidget;
    auto* br = new QHBoxLayout(m_busyRow);
    br->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An empty range makes the bar move without end, since the length of the work is not known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setTextVisible(false);
    br->addWidget(spinner);
    m_busy =
        inkLabel(QString(), pointFont(11), VelmorInk::soft(), InkLabel{.wrap = true, .name = "busyLabel"});
    br->addWidget(m_busy, 1);
    page->addWidget(m_busyRow);

    m_output = inkLabel(QString(), commandFont(), VelmorInk::soft(),
                        InkLabel{.selectable = true, .name = "outputLines"});
    m_output->setStyleSheet(QStringLiteral("color: %1;").arg(VelmorInk::css(VelmorInk::faint())));
    page->addWidget(m_output);
    m_fellBack = notice("fellBackNotice");
    page->addWidget(m_fellBack);
    m_problem = notice("problemNotice");
    page->addWidget(m_problem);

    // Stands outside the blocks refreshFix() switches, so a new check can be asked for in any
    // state.
    auto* again = new QHBoxLayout;
    auto* checkAgain = link("Check again", "checkAgainButton");
    connect(checkAgain, &QPushButton::clicked, this, [this] { m_ai.checkAll(); });
    again->addWidget(checkAgain);
    again->addWidget(inkLabel("Checks cost nothing: no AI runs.", pointFont(11), VelmorInk::faint(),
                              InkLabel{.wrap = true, .hugs = true, .name = "checksCostNothing"}));
    again->addStretch(1);
    page->addLayout(again);
    page->addStretch(1);

    // Connected last, because refresh() touches nearly every widget made above. Both signals lead
    // to it: the offered routes and the coming line are from the models, the rest from the AI. The
    // direct call draws the first state.
    connect(&m_ai, &VelmorAI::changed, this, &VelmorYourAI::refresh);
    connect(&m_models, &VelmorModels::changed, this, &VelmorYourAI::refresh);
    refresh();
}

// Gives the word and the colour name for a check state. No state means no check has come back yet
// and reads "Checking…". A state missing from the table reads "Not ready" in amber, while
// "refused" and "key-helper" give the same words in red.
std::pair<QString, QString> VelmorYourAI::stateWord(const std::optional<std::string>& state) {
    if (!state) return {QString::fromUtf8("Checking\u2026"), "faint"};
    static const std::map<std::string, std::pair<QString, QString>> table = {
        {"ready", {"Ready", "green"}},
        {"not-installed", {"Not installed", "amber"}},
        {"too-old", {"Too old", "amber"}},
        {"not-logged-in", {"Not logged in", "amber"}},
        {"wrong-login", {"Other account", "red"}},
        {"no-key", {"No key", "amber"}},
        {"kept", {"Key kept", "amber"}},
        {"key-not-working", {"Key not working", "red"}},
        {"no-credit", {"No credit", "red"}},
        {"unreachable", {"No answer", "amber"}},
        {"no-helper", {"Needs the helper", "amber"}},
        {"refused", {"Not ready", "red"}},
        {"key-helper", {"Not ready", "red"}},
    };
    auto it = table.find(*state);
    if (it == table.end()) return {"Not ready", "amber"};
    return it->second;
}

// The current route is listed even when it is not offered, so the person still sees what is
// chosen. With only ClaudeLogin offered and AnthropicKey current, both appear, in the order of
// kAllRoutes. Routes run by codex are passed over before that test, so being current does not
// bring them in.
std::vector<VelmorRoute> VelmorYourAI::shownRoutes() const {
    std::vector<VelmorRoute> out;
    for (auto route : kAllRoutes) {
        if (routeProgram(route) == "codex") continue;
        if (m_models.offered().count(route) || route == m_ai.route()) out.push_back(route);
    }
    return out;
}

// Rows are replaced at each refresh, so nothing may keep a pointer to one, and whatever must last,
// such as the chosen route, lives in VelmorAI.
void VelmorYourAI::rebuildRoutes() {
    retireLayoutItems(m_routesLayout);
    for (auto route : shownRoutes()) {
        const bool current = route == m_ai.route();
        auto* row = new RouteRow;
        row->setObjectName(QString::fromStdString("routeRow_" + rawValue(route)));
        row->setFlat(true);
        row->setCheckable(false);
        row->setProperty("current", current);
        row->setStyleSheet(
            current ? "QPushButton { background: rgba(255,255,255,0.06); border: none; text-align: left; }"
                    : "QPushButton { background: transparent; border: none; text-align: left; }");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 8, 8);
        auto* mark =
            inkLabel(current ? QString::fromUtf8("\u25C9") : QString::fromUtf8("\u25CB"), pointFont(13),
                     current ? VelmorInk::chosen() : VelmorInk::faint(), InkLabel{.name = "radioMark"});
        // The labels lie on top of the button. Letting the mouse through sends a click on any of
        // them to the row beneath.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(mark);
        auto* words = new QVBoxLayout;
        auto* title = inkLabel(QString::fromStdString(routeTitle(route)), pointFont(13), VelmorInk::text(),
                               InkLabel{.wrap = true, .name = "routeTitle"});
        QFont f = title->font();
        f.setWeight(current ? QFont::DemiBold : QFont::Medium);
        title->setFont(f);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        words->addWidget(title);
        auto* b = inkLabel(blurb(route), pointFont(11), VelmorInk::faint(),
                           InkLabel{.wrap = true, .name = "routeBlurb"});
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        words->addWidget(b);
        h->addLayout(words, 1);
        auto check = m_ai.checks().find(route);
        // A route with no entry among the checks is passed as no state and so reads "Checking…",
        // not "Not ready".
        auto [word, colour] = stateWord(
            check == m_ai.checks().end() ? std::nullopt : std::optional<std::string>(check->second.state));
        auto* dot = inkLabel(QString::fromUtf8("\u25CF"), pointFont(10), colourNamed(colour),
                             InkLabel{.name = "stateDot"});
        dot->setProperty("dotColour", colour);
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(dot);
        auto* w = inkLabel(word, pointFont(11), VelmorInk::soft(), InkLabel{.name = "stateWord"});
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(w);
        connect(row, &QPushButton::clicked, this, [this, route] {
            m_ai.setRoute(route);
            // The problem and the half-typed key belonged to the route just left. Without the
            // clearing, a key pasted for one provider could be saved for another.
            m_ai.setProblem(std::nullopt);
            m_keyField->clear();
        });
        m_routesLayout->addWidget(row);
    }
}

// The first matching branch wins, and the order matters: for a key route run by claude, a missing
// or too old program comes before the key box, since a key is of no use until the program runs.
// With "no-key" the same route reaches the key box.
void VelmorYourAI::refreshFix() {
    const VelmorRoute route = m_ai.route();
    auto found = m_ai.checks().find(route);
    const VelmorAI::Check* check = found == m_ai.checks().end() ? nullptr : &found->second;
    // An unchecked route has the empty state, which matches no named fix; a key route still shows
    // its box, because that branch asks for no state.
    const std::string state = check ? check->state : "";
    // The check's line is left out for "no-key", where the key box says what to do, and for
    // "ready", where nothing is to be done.
    m_checkLine->setVisible(check && state != "no-key" && state != "ready");
    if (check) m_checkLine->setText(QString::fromStdString(check->line));

    // All blocks are hidden first, so the one shown for the last route or state can't stay. The
    // cast gives the list a single pointer type.
    for (QWidget* w : {m_installGuide, static_cast<QWidget*>(m_updateCommand), m_signInGuide, m_keyBox,
                       m_installOffer, m_loginOffer}) {
        w->setVisible(false);
    }
    const bool claude = routeProgram(route) == "claude";
    if (claude && state == "not-installed") {
        auto line = m_ai.installLine().find("claude");
        // insert().second is true only the first time, so the runner is asked once for each
        // program. Without it, each refresh before the answer would ask again.
        if (line == m_ai.installLine().end() && m_planned.insert("claude").second) m_ai.planInstall("claude");
        m_installCommand->setText(line == m_ai.installLine().end() ? kInstallFallback
                                                                   : QString::fromStdString(line->second));
        m_installGuide->setVisible(true);
    } else if (claude && state == "too-old") {
        m_updateCommand->setVisible(true);
    } else if (route == VelmorRoute::ClaudeLogin && (state == "not-logged-in" || state == "wrong-login")) {
        // Only the login route gets this guide; signing in would not help a route that uses a key.
        m_signInGuide->setVisible(true);
    } else if (routeNeedsKey(route)) {
        // Read without a check: a route that needs a key must have a provider.
        const std::string provider = *routeProvider(route);
        auto four = m_ai.lastFour().find(provider);
        // A kept key is known by its last four characters under the provider's name, not by the
        // check state, so a key that was refused can still be seen and removed.
        const bool kept = four != m_ai.lastFour().end();
        m_keptLine->setVisible(kept);
        m_removeKey->setVisible(kept);
        if (kept)
            m_keptLine->setText(
                QString::fromStdString("The key ending " + four->second + ", kept in your keyring."));
        m_keyField->setPlaceholderText(kept ? "Paste a new key" : "Paste your key");
        // Set again here because a refresh can come while the field holds a half-typed key, or
        // before it was ever changed.
        m_keepAndCheck->setEnabled(!m_keyField->text().isEmpty());
        m_keyNote->setText(
            "You pay the provider for what Velmor uses; your budget below keeps it in check ($2 a day "
            "and $20 a month to start). The key stays in your keyring, never in your Velmor folder. "
            "Get one at " +
            keyPage(route) + ".");
        m_keyBox->setVisible(true);
    } else if (route == VelmorRoute::CodexLogin && state == "not-installed") {
        auto line = m_ai.installLine().find("codex");
        if (line == m_ai.installLine().end() && m_planned.insert("codex").second) m_ai.planInstall("codex");
        // Unlike the Claude guide there is no fallback command, so the label stays hidden until
        // the real one has come.
        m_codexCommand->setVisible(line != m_ai.installLine().end());
        if (line != m_ai.installLine().end()) m_codexCommand->setText(QString::fromStdString(line->second));
        // Off while other work is running, so a second click can't start another install.
        m_installCodex->setEnabled(!m_ai.busy());
        m_installOffer->setVisible(true);
    } else if (route == VelmorRoute::CodexLogin && (state == "not-logged-in" || state == "wrong-login")) {
        // Held back while other work runs, as with the install button.
        m_logIn->setEnabled(!m_ai.busy());
        m_loginOffer->setVisible(true);
    }
}

// Reads the whole state anew each time and keeps nothing from the last call, so it may run at any
// moment and as often as the models report.
void VelmorYourAI::refresh() {
    // Without a helperReady callback the notice stays hidden; it shows only when the callback says
    // no.
    m_helperNotice->setVisible(m_options.helperReady && !m_options.helperReady());
    rebuildRoutes();
    m_coming->setText(QString::fromStdString(m_models.coming()));
    refreshFix();
    m_busyRow->setVisible(m_ai.busy().has_value());
    if (m_ai.busy()) m_busy->setText(QString::fromStdString(*m_ai.busy()));
    QStringList lines;
    for (const auto& line : m_ai.output()) lines << QString::fromStdString(line);
    // Empty output hides the label, so it leaves no gap in the page.
    m_output->setVisible(!lines.isEmpty());
    m_output->setText(lines.join('\n'));
    // Both notices can stand at once: one tells of a fallback, the other of a problem.
    setNotice(m_fellBack, m_ai.fellBack());
    setNotice(m_problem, m_ai.problem());
}

// The field is emptied before the key is handed on, so the key does not stay on the page however
// the saving ends. The copy must therefore be taken first.
void VelmorYourAI::saveKey() {
    const std::string pasted = m_keyField->text().toStdString();
    m_keyField->clear();
    m_ai.saveKey(pasted, m_ai.route());
}

void VelmorYourAI::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A compact page checks at each show and does not ask the callback. Otherwise firstShowOfVisit
    // decides, and without that callback the checks run each time too.
    if (!m_options.compact && m_options.firstShowOfVisit && !m_options.firstShowOfVisit()) return;
    m_ai.checkAll();
    m_models.refresh();
}

}  // namespace velmor
