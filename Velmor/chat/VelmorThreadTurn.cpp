// The turn's life on the thread: sending and queueing, the hand-over to the helper, the chat
// events the helper pushes, and the settling of the turn at its end.
#include "Velmor/chat/VelmorThreadTurn.h"

#include <QUuid>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/ChatShots.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "shared/text/SecretMask.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

VelmorChatMessage newReply(std::chrono::system_clock::time_point now) {
    return VelmorChatMessage::make(VelmorChatMessage::Role::Velmor, "", {},
                                   VelmorChatMessage::State::Streaming, now);
}

std::string pictureNote(std::size_t dropped) {
    return "Velmor keeps at most " + std::to_string(ChatShots::kMaxImages) + " pictures for one message; " +
           std::to_string(dropped) + " were left out.";
}

// Why a message went back to the composer: a picture that could not be read, or no folder for
// the copies.
std::string picturesNotCopied(const std::vector<std::string>& failed, bool noFolder) {
    // When no folder could be made, send passes the originals as the failed list, so noFolder is
    // tested first and no picture is blamed by name.
    if (noFolder || failed.empty())
        return "Velmor could not copy the pictures of this message, so it was not sent. Try again.";
    // Of several unreadable pictures the first alone is named, and without its folders:
    // "/tmp/a/cat.png" is shown as cat.png.
    const std::string name = std::filesystem::path(failed.front()).filename().string();
    return "Velmor could not read the picture \u201C" + name + "\u201D, so the message was not sent. " +
           "Remove it or attach it again.";
}

// A recorded line holds the person's words as typed or as the helper kept them, masked.
bool sameWords(const std::string& recorded, const std::string& typed) {
    // The helper may record a stripped and masked form, so the typed words go through the same two
    // steps before the second comparison. Without it, a message with a masked part would not be
    // found among the day's lines.
    return recorded == typed || recorded == SecretMask::mask(TextGuard::strip(typed).text).text;
}

// Whether a user line with these words was recorded after the lines in `before`.
bool keptSince(const std::string& words, const std::vector<VelmorEntry>& lines,
               const std::set<std::string>& before) {
    // Lines are told apart by id and not by words: if "yes" was already recorded before the turn,
    // that older line does not count as this turn's "yes".
    return std::any_of(lines.begin(), lines.end(), [&](const VelmorEntry& en) {
        return en.who == "user" && !before.count(en.id) && sameWords(en.text, words);
    });
}

}  // namespace

// The parameter is moved from by the time m_reply is built, so m_reply reads m_deps. This relies
// on m_deps being declared before m_reply in the class.
VelmorThreadTurn::VelmorThreadTurn(Deps deps)
    : m_deps(std::move(deps)),
      m_reply({.clock = m_deps.clock, .now = m_deps.now, .changed = m_deps.changed}) {}

// Pending timers and link answers are not cancelled here. Each holds a weak token and tests
// expired(), which turns true once m_alive is destroyed with the members, after this body.
VelmorThreadTurn::~VelmorThreadTurn() {
    *m_alive = false;
    endShots();
}

void VelmorThreadTurn::noteAdded(const std::string& id) {
    if (m_agentTurn) m_turnNotes.push_back(id);
}

void VelmorThreadTurn::todayRead() {
    // The list must be handed over as a copy: settleTurn resets m_unsettledTurn first, which would
    // destroy a list passed by reference.
    if (m_unsettledTurn) settleTurn(*m_unsettledTurn);
}

// The rows go before the stop, so the ending that stop() runs finds no live rows to mark, and the
// settling after the reload returns early.
void VelmorThreadTurn::dropLive() {
    m_reply.set(std::nullopt);
    if (m_running) stop();
}

void VelmorThreadTurn::setRunning(bool running) {
    m_running = running;
    if (m_deps.composer) m_deps.composer->setRunning(running);
}

void VelmorThreadTurn::endShots() {
    if (!m_shotsDir) return;
    ChatShots::remove(*m_shotsDir);
    m_shotsDir.reset();
}

// A call during a running turn does nothing; words meant for later go through queue(). With `work`
// set, the message is not held back by a stopped turn whose end is still awaited.
void VelmorThreadTurn::send(const std::string& text, const std::vector<std::string>& images, bool work) {
    if (!m_deps.available() || m_running) return;
    // The helper takes no second turn while it still ends the stopped one: the words wait for it.
    if (m_agentStopping && !work) return queue(text, images);
    // The copies' paths go to the helper, while the bubble and m_agentImages keep the original
    // paths, so a refused message returns to the composer with the person's own files.
    std::vector<std::string> turnImages;
    if (!images.empty()) {
        auto copies = ChatShots::copy(m_deps.shotsRoot, images);
        // One failed picture holds back the whole message. An empty result means there is no
        // folder at all, hence nothing to remove in that case.
        if (!copies || !copies->failed.empty()) {
            // Never sent without its pictures: the message goes back to the composer, said why.
            if (copies) ChatShots::remove(copies->folder);
            giveBack({text, images});
            if (m_deps.composer)
                m_deps.composer->setProblem(picturesNotCopied(copies ? copies->failed : images, !copies));
            m_deps.log("Velmor thread: a message held back, its pictures could not be copied");
            m_deps.changed();
            return;
        }
        // m_shotsDir remembers a single folder, so an earlier one is removed before its path is
        // overwritten. This waits until the new copies have succeeded.
        endShots();
        m_shotsDir = copies->folder;
        turnImages = copies->paths;
    }
    if (m_deps.composer) m_deps.composer->setProblem(std::nullopt);
    m_deps.log(std::string("Velmor thread: ") + (work ? "turn" : "send") + " (" +
               std::to_string(images.size()) + " screenshot(s))");
    auto user = VelmorChatMessage::make(VelmorChatMessage::Role::User, text, images,
                                        VelmorChatMessage::State::Done, now());
    // The words of a bubble marked as not sent, sent again: the same bubble, no longer marked.
    const auto& shown = m_reply.live();
    // Words and pictures must both match; a message edited in the composer gets a bubble with a
    // new id.
    if (shown && shown->user && shown->user->state == VelmorChatMessage::State::Failed &&
        shown->user->text == text && shown->user->images == images)
        user.id = shown->user->id;
    // Set before begin(), because a turn can be refused before begin() returns (there is no link,
    // for example), and agentEnded then reads these pictures to give them back.
    m_agentImages = images;
    begin(text, user, std::nullopt, text, std::move(turnImages));
}

void VelmorThreadTurn::begin(const std::string& text, std::optional<VelmorChatMessage> user,
                             std::optional<std::string> userMsg, std::optional<std::string> restore,
                             std::vector<std::string> images) {
    // Shared by send(), which brings a bubble and words to restore, and tryAgain(), which brings
    // neither. Starting a turn also drops the unsettled cards of the one before, since the live
    // rows they belong to are replaced below.
    setRunning(true);
    m_unsettledTurn.reset();
    m_linesBefore.clear();
    if (const auto* today = m_deps.todayEntries()) {
        for (const auto& en : *today)
            if (en.lane == "agent" && en.who == "user") m_linesBefore.insert(en.id);
    }
    VelmorLive live;
    live.user = std::move(user);
    live.reply = newReply(now());
    live.userMsg = std::move(userMsg);
    live.started = now();
    // The live rows must stand before agentBegin, which can end the turn within the same call;
    // agentEnded then needs a reply to put its note on.
    m_reply.set(std::move(live));
    agentBegin(text, std::move(restore), std::move(images));
}

void VelmorThreadTurn::agentBegin(const std::string& text, std::optional<std::string> restore,
                                  std::vector<std::string> images) {
    // The id is made on this side and sent along with the turn. Later events and answers belong to
    // this turn when their id equals it exactly.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    m_turnNotes.clear();
    ChatTurnRecord record = m_deps.agent->turn(text, images, id);
    m_agentTurn = id;
    // Acts proposed later are passed the text of the record the agent built, which need not equal
    // the parameter.
    m_agentWords = record.text;
    m_agentTalk = record.talk;
    m_agentRestore = std::move(restore);
    m_deps.log(std::string("Velmor thread: a turn to your own agent (") +
               (record.folders.empty()
                    ? std::string("talking")
                    : "working in " + std::to_string(record.folders.size()) + " folder(s)") +
               ")");
    // A paired link gets no waiting time. Otherwise the link is started and the deadline moves on
    // by pairWait: at clock 100 with a wait of 8, handOver keeps looking until 108.
    double deadline = m_deps.clock->now();
    if (m_deps.link && m_deps.link->state() != HelperLinkState::Kind::Paired) {
        m_deps.link->start();
        deadline += m_deps.link->pairWait();
    }
    handOver(id, std::move(record), deadline);
}

void VelmorThreadTurn::handOver(std::string turnID, ChatTurnRecord record, double deadline) {
    // The turn may have been stopped between two looks at the link. It then no longer matches
    // m_agentTurn, and the record is dropped without reaching the helper.
    if (m_agentTurn != turnID) return;
    const auto state = m_deps.link ? m_deps.link->state() : HelperLinkState::Kind::Failed;
    // Waiting helps just while the link is off or starting. In any other state, or past the
    // deadline, the turn is passed to chatTurn, whose answer decides.
    const bool waiting = state == HelperLinkState::Kind::Off || state == HelperLinkState::Kind::Starting;
    if (waiting && m_deps.clock->now() < deadline) {
        Token alive = token();
        // Looks again every 0.1 with the same deadline, so the repeated calls do not lengthen the
        // wait.
        m_deps.clock->callAfter(0.1, [this, alive, turnID, record, deadline] {
            if (!alive.expired()) handOver(turnID, record, deadline);
        });
        return;
    }
    if (!m_deps.link) {
        localEnd(TurnEndReason::Refused, std::string(VelmorHelperLink::kNotRunning));
        return;
    }
    Token alive = token();
    const std::string talk = record.talk;
    // An empty answer means the helper took the turn; a sentence is the reason it refused. The
    // talk is captured, because m_agentTalk may belong to another turn by the time the answer
    // comes.
    m_deps.link->chatTurn(record, [this, alive, turnID, talk](std::optional<std::string> sentence) {
        if (alive.expired()) return;
        if (!sentence) {
            // The person stopped this turn before the helper had answered. It has already ended
            // here, so the helper is told to stop as soon as it reports having taken it.
            if (m_agentStoppedEarly == turnID) {
                m_agentStoppedEarly.reset();
                m_deps.link->chatStop(talk, false);
            }
            if (m_agentTurn == turnID) {
                m_agentTaken = turnID;
                watchHelper(turnID);
            }
            return;
        }
        // A refusal for a turn that is no longer current is ignored, or it would end whichever
        // turn runs now.
        if (m_agentTurn == turnID) localEnd(TurnEndReason::Refused, *sentence);
    });
}

// An end decided on this side is shaped as a helper event and sent through agentEvent, so local
// and remote ends share the clean-up in agentEnded.
void VelmorThreadTurn::localEnd(TurnEndReason reason, std::optional<std::string> line) {
    ChatEventRecord e;
    e.talk = m_agentTalk;
    e.turn = m_agentTurn.value_or("");
    e.kind = ChatEventKind::Ended;
    e.reason = reason;
    e.line = std::move(line);
    agentEvent(e);
}

void VelmorThreadTurn::stop() {
    if (!m_running || !m_agentTurn) return;
    if (m_agentTaken == m_agentTurn) {
        // The helper is told, but the turn ends here at once: a helper that hangs must not hold it.
        if (m_deps.link) m_deps.link->chatStop(m_agentTalk, false);
        // Must be set before localEnd: that call clears m_agentTurn, and the reload it starts
        // calls sendQueued, which holds a queued message back while m_agentStopping is set.
        m_agentStopping = m_agentTurn;
        if (m_deps.clock) {
            // An earlier stopped turn may still have its timer; left running, it would release the
            // wait for this one too soon.
            m_deps.clock->cancel(m_stoppingTicket);
            Token alive = token();
            // If the helper does not report the end within kPingBound (15), the wait is given up
            // and the queued message may go.
            m_stoppingTicket = m_deps.clock->callAfter(kPingBound, [this, alive] {
                if (alive.expired()) return;
                m_stoppingTicket = 0;
                stoppingDone();
            });
        }
        localEnd(TurnEndReason::Stopped, std::nullopt);
        return;
    }
    // The helper has not taken the turn yet, so there is no end to wait for and m_agentStopping
    // stays unset. The mark lets the answer to chatTurn send the stop later.
    m_agentStoppedEarly = m_agentTurn;
    localEnd(TurnEndReason::Stopped, std::nullopt);
}

void VelmorThreadTurn::queue(const std::string& text, const std::vector<std::string>& images) {
    // Several messages queued during one answer become a single one: "a" and then "b" wait as "a",
    // a line break, "b", with their pictures in the same order.
    if (m_queued) {
        m_queued->text += "\n" + text;
        m_queued->images.insert(m_queued->images.end(), images.begin(), images.end());
    } else {
        m_queued = VelmorQueued{text, images};
    }
    // The helper takes at most 8 pictures a turn: the rest go back to the person at once.
    if (m_queued->images.size() > ChatShots::kMaxImages) {
        const auto dropped = m_queued->images.size() - ChatShots::kMaxImages;
        // The earliest pictures are kept. With a limit of 8, six waiting and five new make 11, so
        // the last 3 are cut.
        m_queued->images.resize(ChatShots::kMaxImages);
        if (m_deps.composer) m_deps.composer->setProblem(pictureNote(dropped));
    }
    m_deps.log("Velmor thread: a message kept until the answer ends");
    m_deps.changed();
}

void VelmorThreadTurn::sendQueuedNow() {
    // Stopping is enough: the ending reaches sendQueued through the reload, or through
    // stoppingDone when the helper still has to confirm the stop.
    if (m_queued && m_running) stop();
}

void VelmorThreadTurn::takeQueued() {
    if (!m_queued) return;
    auto message = std::move(*m_queued);
    m_queued.reset();
    m_deps.changed();
    giveBack(message);
}

void VelmorThreadTurn::sendQueued() {
    // Called after an ended turn's reload and again from stoppingDone. A call that comes too early
    // leaves the message in place for a later one.
    if (m_running || !m_queued || m_agentStopping) return;
    auto message = std::move(*m_queued);
    // Emptied before send(), because a turn refused within that call makes agentEnded join
    // m_queued to the restored words, and the message would come back twice.
    m_queued.reset();
    if (m_deps.available() && !m_running) {
        send(message.text, message.images, false);
        if (m_reply.live()) {
            auto live = *m_reply.live();
            live.queued = true;
            m_reply.set(std::move(live));
        }
    } else {
        // If sending became impossible while the message waited, its words return to the composer
        // instead of being lost.
        giveBack(message);
    }
    m_deps.changed();
}

void VelmorThreadTurn::giveBack(const VelmorQueued& message) {
    if (!m_deps.composer) return;
    const auto& draft = m_deps.composer->draft();
    // Added below what the person is typing: draft "b" and message "a" give "b", a line break,
    // "a". A refused turn does it the other way round, with its words above the draft.
    m_deps.composer->setDraft(draft.empty() ? message.text : draft + "\n" + message.text);
    if (!message.images.empty()) m_deps.composer->attach(message.images);
}

void VelmorThreadTurn::tryAgain(const std::string& id) {
    // Checked before takeRetry, which takes the card away; otherwise the card would be gone with
    // nothing sent.
    if (!m_deps.available() || m_running) return;
    const auto retry = m_deps.takeRetry(id);
    if (!retry) return;
    m_deps.log("Velmor thread: try again");
    // A retry carries no pictures and no words to restore, so a refusal puts nothing in the
    // composer and shows in the reply's note.
    m_agentImages.clear();
    begin(*retry, std::nullopt, *retry, std::nullopt, {});
}

void VelmorThreadTurn::sendAgain() {
    if (!m_deps.available() || m_running) return;
    const auto& live = m_reply.live();
    if (!live || !live->user || live->user->state != VelmorChatMessage::State::Failed) return;
    // Copied, because send() replaces the live rows that the reference points into.
    const VelmorChatMessage user = *live->user;
    // The words were given back to the composer too: sent from here, they leave it, unless the
    // person has changed them there since.
    if (auto* composer = m_deps.composer) {
        const std::string& draft = composer->draft();
        // agentEnded put the refused words above the draft, so they are looked for at its start:
        // for "hello", a draft of "hello", a line break, "more" becomes "more". A draft that
        // starts differently was edited and stays as it is.
        if (draft == user.text)
            composer->setDraft("");
        else if (draft.rfind(user.text + "\n", 0) == 0)
            composer->setDraft(draft.substr(user.text.size() + 1));
        std::vector<std::string> left = composer->attachments();
        for (const auto& image : user.images) {
            // Each picture of the message removes one match at most, so a file the person attached
            // a second time remains.
            if (auto it = std::find(left.begin(), left.end(), image); it != left.end()) left.erase(it);
        }
        if (left != composer->attachments()) composer->setAttachments(std::move(left));
    }
    m_deps.log("Velmor thread: a message not sent, sent again");
    // The failed bubble is still live with the same words and pictures, so send() gives the new
    // one its id.
    send(user.text, user.images, false);
}

// Events.

void VelmorThreadTurn::agentEvent(const ChatEventRecord& e) {
    // What a stopped turn still sends is dropped, except its end, which releases the queue. The
    // second half of the test lets through the Ended event that stop() itself raises, when
    // m_agentStopping and m_agentTurn hold the same id.
    if (m_agentStopping && *m_agentStopping == e.turn && !(m_agentTurn && *m_agentTurn == e.turn)) {
        if (e.kind == ChatEventKind::Ended) stoppingDone();
        return;
    }
    if (!(m_agentTurn && *m_agentTurn == e.turn)) {
        const bool follow = e.follow.value_or(false);
        // An event of an unknown turn is taken up only when marked as a follow and nothing runs
        // here. A follow that is already over and has no text would show nothing, so it is
        // skipped.
        if (!follow || m_running || (e.kind == ChatEventKind::Ended && (!e.text || e.text->empty()))) return;
        m_agentTurn = e.turn;
        // The helper already runs this turn, so it counts as taken without a hand-over: stop()
        // tells the helper, and the liveness questions start.
        m_agentTaken = e.turn;
        watchHelper(e.turn);
        m_agentTalk = e.talk;
        // The person sent nothing for this turn, so words or pictures left from another must not
        // be given back if it fails.
        m_agentRestore.reset();
        m_agentImages.clear();
        setRunning(true);
        VelmorLive live;
        live.reply = newReply(now());
        live.started = now();
        m_reply.set(std::move(live));
    }
    switch (e.kind) {
        case ChatEventKind::Started:
            return;
        case ChatEventKind::Text:
            return m_reply.text(e);
        case ChatEventKind::Thinking:
            return m_reply.thinking(e);
        case ChatEventKind::Step:
            return m_reply.step(e);
        case ChatEventKind::StepEnd:
            return m_reply.stepEnd(e);
        case ChatEventKind::Kept:
        case ChatEventKind::Notice:
            if (e.line) m_deps.note(*e.line, m_reply.live() ? m_reply.live()->userMsg : std::nullopt);
            return;
        case ChatEventKind::Act:
            if (e.act)
                m_deps.act(*e.act, m_reply.live() ? m_reply.live()->userMsg : std::nullopt, m_agentWords);
            return;
        case ChatEventKind::Hands:
            return agentHands(e);
        case ChatEventKind::Ended:
            return agentEnded(e);
    }
}

void VelmorThreadTurn::agentHands(const ChatEventRecord& e) {
    // Read before handedOver changes the live reply, so the note goes after the line the turn
    // already followed.
    const auto anchor = m_reply.live() ? m_reply.live()->userMsg : std::nullopt;
    m_reply.handedOver(e.line);
    m_deps.agent->rollDay();
    m_deps.agent->setWorking(true);
    if (e.line) m_deps.note(*e.line, anchor);
}

void VelmorThreadTurn::agentLinkDropped() {
    // Before the helper has taken the turn, the wait in handOver or the answer to chatTurn decides
    // its fate, so a dropped link ends taken turns alone.
    if (m_agentTurn && m_running && m_agentTaken == m_agentTurn)
        localEnd(TurnEndReason::Failed, std::string(kLostTouch));
}

void VelmorThreadTurn::watchHelper(const std::string& turn) {
    // Clearing both timers first keeps one question chain per turn, however often the watch is
    // renewed.
    stopWatchingHelper();
    if (!m_deps.link || !m_deps.clock) return;
    Token alive = token();
    m_pingTicket = m_deps.clock->callAfter(kPingEvery, [this, alive, turn] {
        if (alive.expired()) return;
        m_pingTicket = 0;
        pingHelper(turn);
    });
}

void VelmorThreadTurn::pingHelper(const std::string& turn) {
    if (!m_running || m_agentTaken != turn || m_agentTurn != turn) return;
    Token alive = token();
    // Shared by the ping's answer and the chain of slices: whichever settles the question first
    // sets it, and the other then does nothing.
    auto answered = std::make_shared<bool>(false);
    // The heard() count is read before the ping goes out, so the reply to it already counts as a
    // change. 15 / 1 gives 15 slices.
    pingSlice(turn, m_deps.link->heard(), answered, static_cast<int>(kPingBound / kPingSlice));
    m_deps.link->ping([this, alive, answered, turn](bool there) {
        if (alive.expired() || *answered) return;
        if (!there) {
            // A link still paired only gave up waiting on its own clock: the bound decides.
            if (m_deps.link->state() == HelperLinkState::Kind::Paired) return;
            *answered = true;
            return lostHelper(turn);
        }
        *answered = true;
        // The next question is timed from this answer, and watchHelper also cancels the slice
        // still pending.
        if (m_running && m_agentTaken == turn) watchHelper(turn);
    });
}

void VelmorThreadTurn::pingSlice(const std::string& turn, std::uint64_t heard, std::shared_ptr<bool> answered,
                                 int left) {
    Token alive = token();
    m_pingBoundTicket = m_deps.clock->callAfter(kPingSlice, [this, alive, turn, heard, answered, left] {
        if (alive.expired() || *answered) return;
        m_pingBoundTicket = 0;
        // Compared with the count from when the question was asked, so a streamed event proves the
        // helper is there as well as a ping reply does.
        if (m_deps.link->heard() != heard) {
            *answered = true;
            if (m_running && m_agentTaken == turn) watchHelper(turn);
            return;
        }
        // `left` starts at 15 and drops by one with each quiet slice; the fifteenth sees 1 and
        // gives the turn up.
        if (left > 1) return pingSlice(turn, heard, answered, left - 1);
        *answered = true;
        lostHelper(turn);
    });
}

void VelmorThreadTurn::lostHelper(const std::string& turn) {
    if (!m_running || m_agentTaken != turn || m_agentTurn != turn) return;
    m_deps.log("Velmor thread: the helper did not answer during a turn; the turn ends");
    // Should it wake again, it stops rather than answering into a turn that is over.
    m_deps.link->chatStop(m_agentTalk, false);
    // Unlike stop(), this leaves m_agentStopping unset, so a queued message goes as soon as the
    // reload has returned.
    localEnd(TurnEndReason::Failed, std::string(kLostTouch));
}

void VelmorThreadTurn::stoppingDone() {
    if (!m_agentStopping) return;
    // Reset before sendQueued, which returns while it is set. The helper's end and the timer can
    // both lead here; the second finds it empty and returns.
    m_agentStopping.reset();
    if (m_deps.clock) m_deps.clock->cancel(m_stoppingTicket);
    m_stoppingTicket = 0;
    sendQueued();
}

void VelmorThreadTurn::stopWatchingHelper() {
    if (!m_deps.clock) return;
    m_deps.clock->cancel(m_pingTicket);
    m_deps.clock->cancel(m_pingBoundTicket);
    m_pingTicket = 0;
    m_pingBoundTicket = 0;
}

// Finds the recorded line an ended turn belongs to, searching from the newest so that repeated
// words match the latest line. With u1 "hi" and an answer "hello" to u1, user "hi" and reply
// "hello" give User, u1, replied.
std::optional<VelmorThreadTurn::TurnAnchor> VelmorThreadTurn::turnAnchor(
    const std::optional<std::string>& user, const std::optional<std::string>& reply,
    const std::vector<VelmorEntry>& lines) {
    if (user) {
        const VelmorEntry* found = nullptr;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->who == "user" && sameWords(it->text, *user)) {
                found = &*it;
                break;
            }
        }
        // Known words that were not recorded give no anchor at all. Falling through to the later
        // cases would tie the turn's cards to another message.
        if (!found) return std::nullopt;
        bool replied = false;
        if (reply) {
            for (const auto& l : lines) {
                // The text alone is not enough: the same answer may have been recorded under an
                // earlier message, so the line must also reply to the one found.
                if (l.who != "user" && l.replyTo == found->id && l.text == *reply) replied = true;
            }
        }
        return TurnAnchor{TurnAnchor::Case::User, found->id, replied};
    }
    // Reached for turns without a user bubble, such as a retry or a followed turn, which are
    // recognised by their answer instead.
    if (reply) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->who != "user" && it->text == *reply)
                return TurnAnchor{TurnAnchor::Case::Reply, it->id, false};
        }
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->who == "user") return TurnAnchor{TurnAnchor::Case::LastUser, it->id, false};
    }
    return std::nullopt;
}

// The end of a turn.

void VelmorThreadTurn::agentEnded(const ChatEventRecord& e) {
    endShots();
    // Done before the copy below is taken, since the copy is written back at the end and would
    // overwrite whatever this applies.
    m_reply.applyStreamed();
    const TurnEndReason reason = e.reason.value_or(TurnEndReason::Done);
    std::optional<VelmorLive> live = m_reply.live();
    bool restore = false;
    if (live) {
        live->status.reset();
        if (live->reply) {
            auto& r = *live->reply;
            // The final text replaces what was streamed; when it is missing or empty, the streamed
            // text stays.
            if (e.text && !e.text->empty()) r.text = *e.text;
            switch (reason) {
                case TurnEndReason::Done:
                    r.state = VelmorChatMessage::State::Done;
                    break;
                case TurnEndReason::Stopped:
                    r.state = VelmorChatMessage::State::Stopped;
                    r.note = "Stopped.";
                    break;
                // A braked turn counts as done but carries a note, and settleTurn keeps a reply
                // with a note on screen unless its line is matched without it.
                case TurnEndReason::Brake:
                    r.state = VelmorChatMessage::State::Done;
                    r.note = e.line;
                    break;
                case TurnEndReason::Refused:
                    r.state = VelmorChatMessage::State::Failed;
                    r.text.clear();
                    r.note = e.line.value_or("Your AI did not start.");
                    break;
                case TurnEndReason::Failed:
                    r.state = VelmorChatMessage::State::Failed;
                    // With a reason given, the partial answer is cleared and the reason stands
                    // alone. Without one, the partial text stays above the default note.
                    if (e.line) r.text.clear();
                    r.note = e.line.value_or("I couldn't finish that. Your next message goes on from here.");
                    break;
            }
        }
        live->ended = true;
        if (live->reply && live->reply->steps) {
            const auto t = now();
            // Steps still open when the turn ends get the end time, or they would look as if they
            // still ran. They count as failed unless the reply ended as Done.
            for (auto& s : *live->reply->steps) {
                if (s.ended) continue;
                s.ended = t;
                s.failed = live->reply->state != VelmorChatMessage::State::Done;
            }
        }
    }
    restore = reason == TurnEndReason::Refused && !e.follow.value_or(false);
    // The turn's ids and the running flag are cleared before the reload below, whose callback may
    // settle this turn and start the queued one.
    m_agentTurn.reset();
    m_agentTaken.reset();
    stopWatchingHelper();
    setRunning(false);
    if (restore && m_agentRestore && m_deps.composer) {
        std::string words = *m_agentRestore;
        std::vector<std::string> images = m_agentImages;
        // The queued message was meant to follow the refused one, so both return together: refused
        // "a", queued "b" and draft "c" become three lines in that order. Emptying m_queued keeps
        // sendQueued from sending "b" by itself.
        if (m_queued) {
            words += "\n" + m_queued->text;
            images.insert(images.end(), m_queued->images.begin(), m_queued->images.end());
            m_queued.reset();
        }
        const auto& draft = m_deps.composer->draft();
        m_deps.composer->setDraft(draft.empty() ? words : words + "\n" + draft);
        // The refused turn's own pictures come back with its words.
        if (!images.empty()) {
            // attach returns how many pictures did not fit: 3 dropped of 10 reads as "gave back 7
            // of 10".
            const auto dropped = m_deps.composer->attach(images);
            if (dropped) {
                m_deps.composer->setProblem("Velmor gave back " + std::to_string(images.size() - dropped) +
                                            " of " + std::to_string(images.size()) +
                                            " pictures; the composer holds at most " +
                                            std::to_string(ChatComposerState::kMaxAttachments) + ".");
            }
        }
        // The person's bubble stays where it was sent, marked with why it did not go.
        if (live && live->user) {
            // The Failed state is what sendAgain looks for and what settleTurn treats as unsent.
            // The note moves from the reply to the bubble before the reply goes.
            live->user->state = VelmorChatMessage::State::Failed;
            live->user->note = live->reply ? live->reply->note : e.line;
            live->reply.reset();
        }
    }
    m_agentRestore.reset();
    m_agentImages.clear();
    m_reply.set(std::move(live));
    // The turn's cards stay known as its own until they are anchored to its lines.
    auto taken = m_turnNotes;
    Token alive = token();
    // The rows are settled before sendQueued, because a new turn replaces them. If another turn
    // has started before the answer arrives, the live rows are its own, and both branches leave
    // them alone.
    m_deps.reloadToday([this, alive, taken](bool read) {
        if (alive.expired()) return;
        if (read)
            settleTurn(taken);
        else if (m_reply.live() && !m_running)
            // The day could not be read: the turn's rows settle once it can (a refresh, Try again).
            m_unsettledTurn = taken;
        sendQueued();
    });
}

void VelmorThreadTurn::settleTurn(std::vector<std::string> taken) {
    m_unsettledTurn.reset();
    if (!m_reply.live() || m_running) return;
    m_turnNotes.clear();
    std::vector<VelmorEntry> agent;
    if (const auto* today = m_deps.todayEntries()) {
        for (const auto& en : *today) {
            if (en.lane == "agent") agent.push_back(en);
        }
    }
    auto live = *m_reply.live();
    // Words the helper refused: when it kept them before it refused, the day shows them (and why)
    // and the bubble gives way; words it never kept stay a bubble of their own.
    const bool unsent = live.user && live.user->state == VelmorChatMessage::State::Failed;
    // The bubble goes only for a line recorded since the turn began; the same words from earlier
    // in the day do not hide it.
    if (unsent && keptSince(live.user->text, agent, m_linesBefore)) live.user.reset();
    // Unsent words are not searched for, as they could match an older line with the same text and
    // take its place.
    std::optional<std::string> userText =
        live.user && !unsent ? std::optional(live.user->text) : std::nullopt;
    // A reply with a note was stopped, cut short or failed, so its text is not used to find a
    // recorded line.
    std::optional<std::string> replyText =
        live.reply && !live.reply->note ? std::optional(live.reply->text) : std::nullopt;
    if (auto a = turnAnchor(userText, replyText, agent)) {
        switch (a->c) {
            // The recorded line takes over from the bubble, and userMsg now points to it. The live
            // reply stays until its own line is recorded, so an answer missing from the day
            // remains visible.
            case TurnAnchor::Case::User:
                live.user.reset();
                live.userMsg = a->id;
                m_deps.anchor(taken, a->id);
                if (a->replied) live.reply.reset();
                break;
            case TurnAnchor::Case::Reply:
                m_deps.anchor(taken, a->id);
                live.reply.reset();
                break;
            // Nothing of the turn itself was matched, so its cards go after the newest user line
            // and the live rows stay.
            case TurnAnchor::Case::LastUser:
                m_deps.anchor(taken, a->id);
                break;
        }
    }
    // An answer with no text, note or trail would leave an empty bubble behind.
    if (live.reply && live.reply->text.empty() && !live.reply->note && live.reply->trail().empty())
        live.reply.reset();
    if (!live.user && !live.reply)
        m_reply.set(std::nullopt);
    else
        m_reply.set(std::move(live));
}

}  // namespace velmor
