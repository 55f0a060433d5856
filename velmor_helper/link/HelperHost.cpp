#include "velmor_helper/link/HelperHost.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "shared/link/HelperHandshake.h"
#include "velmor_helper/core/BoundedWait.h"
#include "velmor_helper/link/WorkSentences.h"

namespace velmor {
namespace {

using nlohmann::json;

std::optional<json> payloadObject(const std::optional<std::string>& payload) {
    if (!payload) return std::nullopt;
    auto parsed = wire::parseObject(*payload);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
}

bool stringList(const json& object, const char* key, std::size_t limit = SIZE_MAX) {
    if (!object.contains(key) || !object[key].is_array() || object[key].size() > limit) return false;
    for (const auto& item : object[key])
        if (!item.is_string()) return false;
    return true;
}

HelperFrame okReply(const HelperFrame& request) {
    HelperFrame out;
    out.kind = "reply";
    out.id = request.id;
    out.ok = true;
    return out;
}

HelperFrame refused(HelperFrame out, const std::string& why) {
    out.ok = false;
    out.why = why;
    return out;
}

std::optional<std::string> talkOf(const std::optional<json>& object) {
    if (!object || !object->contains("talk") || !(*object)["talk"].is_string()) return std::nullopt;
    return (*object)["talk"].get<std::string>();
}

}  // namespace

std::string HelperHost::Ending::describe() const {
    switch (kind) {
        case Kind::Refused:
            return "refused(\"" + why + "\")";
        case Kind::Stopped:
            return "stopped";
        case Kind::AppChanged:
            return "appChanged";
        case Kind::Orphaned:
            return "orphaned";
    }
    return "stopped";
}

HelperHost::HelperHost(HelperHostSetup setup)
    : m_setup(std::move(setup)), m_born(std::chrono::steady_clock::now()) {}

std::shared_ptr<HelperHost> HelperHost::make(HelperHostSetup setup) {
    auto host = std::shared_ptr<HelperHost>(new HelperHost(std::move(setup)));
    if (host->m_setup.desk) {
        std::weak_ptr<HelperHost> weak = host;
        host->m_setup.desk->setOnChange([weak](const std::vector<CardFacts>& cards) {
            if (auto self = weak.lock()) self->push("cards", CardFacts::listToText(cards));
        });
    }
    return host;
}

bool HelperHost::isWorkVerb(const std::string& verb) {
    return verb == "work-check" || verb == "work-start" || verb == "work-list" || verb == "work-drive" ||
           verb == "work-reopen" || verb == "work-looked" || verb == "work-fresh";
}

std::shared_ptr<HelperChannel> HelperHost::currentLink() const {
    std::lock_guard guard(m_linkLock);
    return m_link;
}

bool HelperHost::linked() const {
    return currentLink() != nullptr;
}

void HelperHost::push(const std::string& kind, const std::string& payload) {
    auto link = currentLink();
    if (!link) return;
    HelperFrame frame;
    frame.kind = kind;
    frame.payload = payload;
    (void)link->send(frame);  // the serving loop notices a broken link by itself
}

void HelperHost::pushChat(const json& event) {
    auto link = currentLink();
    if (!link) return;
    HelperFrame frame;
    frame.kind = "chat";
    frame.payload = wire::encode(event);
    if (link->send(frame)) return;
    if (event.is_object() && event.value("kind", json()) == json("ended")) {
        json shorter = event;
        shorter.erase("text");
        frame.payload = wire::encode(shorter);
        (void)link->send(frame);
    }
}

void HelperHost::pushWork(const json& list) {
    push("work", wire::encode(list));
}

void HelperHost::stop() {
    std::shared_ptr<HelperChannel> link, pairing;
    {
        std::lock_guard guard(m_linkLock);
        m_stopping = true;
        link = m_link;
        pairing = m_pairing;
    }
    m_stopped.notify_all();
    if (link) link->shutDown();
    if (pairing) pairing->shutDown();
}

bool HelperHost::pause(double seconds) {
    std::unique_lock guard(m_linkLock);
    m_stopped.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return m_stopping; });
    return !m_stopping;
}

HelperHost::Ending HelperHost::run() {
    using Clock = std::chrono::steady_clock;
    auto orphanClock = Clock::now();
    int strikes = 0;
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - orphanClock).count(); };
    const Ending stopped{Ending::Kind::Stopped, {}};
    for (;;) {
        if (!pause(0)) return stopped;
        auto dialled = m_setup.transport->dial(kDialWait);
        if (!dialled) {
            if (since() > m_setup.orphanWait) {
                m_setup.log->say("no app for " + std::to_string(static_cast<long long>(since())) +
                                 " s; exiting");
                return {Ending::Kind::Orphaned, {}};
            }
            if (!pause(m_setup.retry)) return stopped;
            continue;
        }
        auto channel = dialled.value();
        {
            std::lock_guard guard(m_linkLock);
            m_pairing = channel;
            if (m_stopping) channel->shutDown();
        }
        auto paired = HelperHandshake::dial(*channel, m_setup.secret, static_cast<std::int32_t>(::getpid()),
                                            m_setup.executable);
        {
            std::lock_guard guard(m_linkLock);
            m_pairing.reset();
        }
        if (!paired) {
            channel->shutDown();
            if (!pause(0)) return stopped;
            const auto& failure = paired.failure();
            if (failure.kind() == HelperWire::Failure::Kind::Refused) {
                if (++strikes >= kStrikes) {
                    m_setup.log->say("the app refused this helper: " + failure.reason() + "; exiting");
                    return {Ending::Kind::Refused, failure.reason()};
                }
            } else if (failure.kind() == HelperWire::Failure::Kind::ProofFailed) {
                if (++strikes >= kStrikes) {
                    m_setup.log->say(
                        "the app on the socket does not hold this helper's secret (the app was restarted); "
                        "exiting");
                    return {Ending::Kind::AppChanged, {}};
                }
            } else {
                m_setup.log->say("pairing did not finish: " + failure.description());
                if (since() > m_setup.orphanWait) return {Ending::Kind::Orphaned, {}};
            }
            if (!pause(m_setup.retry)) return stopped;
            continue;
        }
        auto pid = channel->peerPid();
        m_setup.log->say("paired with the app (pid " + (pid ? std::to_string(*pid) : std::string("?")) + ")");
        {
            std::lock_guard guard(m_linkLock);
            m_link = channel;
            if (m_stopping) channel->shutDown();
        }
        bool askedToStop = serve(channel);
        {
            std::lock_guard guard(m_linkLock);
            m_link.reset();
        }
        channel->shutDown();
        if (askedToStop) {
            m_setup.log->say("the app asked the helper to stop");
            return stopped;
        }
        if (!pause(0)) return stopped;
        if (m_setup.chat) asio::co_spawn(m_setup.executor, m_setup.chat->stopAll(), asio::detached);
        if (m_setup.work) asio::co_spawn(m_setup.executor, m_setup.work->stopAll(), asio::detached);
        m_setup.log->say("the link to the app closed; dialling again");
        orphanClock = Clock::now();
        if (!pause(m_setup.retry)) return stopped;
        strikes = 0;
    }
}

bool HelperHost::serve(const std::shared_ptr<HelperChannel>& channel) {
    for (;;) {
        auto received = channel->receive(kReceiveWait);
        if (!received) {
            if (received.failure().kind() == HelperWire::Failure::Kind::TimedOut) continue;
            return false;
        }
        const HelperFrame& request = received.value();
        if (request.kind != "request" || !request.id) continue;
        const std::string verb = request.verb.value_or("");
        if (verb == "stop") {
            (void)channel->send(okReply(request));
            return true;
        }
        if (isWorkVerb(verb)) {
            // Off the serving thread: the reply goes out when the work host answers or the wait ends.
            auto self = shared_from_this();
            asio::co_spawn(
                m_setup.executor,
                [self, channel, request]() -> asio::awaitable<void> {
                    HelperFrame out = co_await self->workReply(request);
                    (void)channel->send(out);
                },
                asio::detached);
            continue;
        }
        if (!channel->send(reply(request))) return false;
    }
}

HelperFrame HelperHost::reply(const HelperFrame& request) {
    HelperFrame out = okReply(request);
    const std::string verb = request.verb.value_or("");
    auto& desk = m_setup.desk;
    auto& chat = m_setup.chat;
    if (verb == "health") {
        out.wire = HelperFrame::kWireVersion;
        out.pid = static_cast<std::int32_t>(::getpid());
        out.uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_born).count();
        out.shims = m_setup.door ? m_setup.door->keyCount() : 0;
        return out;
    }
    if (verb == "version") {
        out.wire = HelperFrame::kWireVersion;
        out.executable = m_setup.executable;
        return out;
    }
    if (verb == "cards") {
        std::vector<CardFacts> cards;
        if (desk) cards = CardDesk::fitting(desk->open(), kCardsLimit);
        out.payload = CardFacts::listToText(cards);
        return out;
    }
    if (verb == "answer") {
        static const char* kNoCard = "no such card, or not a choice it offers";
        if (!desk || !request.payload) return refused(out, kNoCard);
        auto answer = CardAnswerWire::fromText(*request.payload);
        if (!answer || !desk->answer(*answer)) return refused(out, kNoCard);
        return out;
    }
    if (verb == "servers") {
        ServerSwitchList list;
        if (desk && m_setup.store) list = m_setup.store->switches();
        out.payload = wire::encode(list.toJson());
        return out;
    }
    if (verb == "server-switch") {
        static const char* kNoSwitch = "no such add-on switch";
        auto object = payloadObject(request.payload);
        auto wireSwitch = object ? ServerSwitchWire::fromJson(*object) : std::nullopt;
        if (!desk || !m_setup.store || !wireSwitch || wireSwitch->server.empty() ||
            wireSwitch->server.size() > kMaxServerName)
            return refused(out, kNoSwitch);
        m_setup.store->setAsk(wireSwitch->server, wireSwitch->askEachCall);
        return out;
    }
    if (verb == "chat-turn") {
        auto turn = payloadObject(request.payload);
        if (!chat || !turn) return refused(out, ChatHost::kNotReady);
        if (auto refusal = chat->take(*turn)) return refused(out, *refusal);
        return out;
    }
    if (verb == "chat-stop") {
        auto object = payloadObject(request.payload);
        auto talk = talkOf(object);
        if (chat && talk) {
            bool handedOff = object->contains("handedOff") && (*object)["handedOff"].is_boolean() &&
                             (*object)["handedOff"].get<bool>();
            if (handedOff)
                chat->handedOff(*talk);
            else
                chat->stop(*talk);
        }
        return out;
    }
    if (verb == "chat-lines") {
        static const char* kNoLines = "no lines for that conversation";
        auto talk = talkOf(payloadObject(request.payload));
        if (!chat || !talk) return refused(out, kNoLines);
        auto lines = chat->lines(*talk);
        if (!lines) return refused(out, kNoLines);
        out.payload = wire::encode(json{{"talk", *talk}, {"lines", *lines}});
        return out;
    }
    if (verb == "chat-forget") {
        static const char* kNotForgotten = "those lines could not be forgotten";
        auto object = payloadObject(request.payload);
        if (!chat || !talkOf(object) || !stringList(*object, "ids")) return refused(out, kNotForgotten);
        auto forgot = chat->forget(*object);
        if (!forgot) return refused(out, kNotForgotten);
        out.payload = wire::encode(*forgot);
        return out;
    }
    if (verb == "chat-replaced") {
        static const char* kNotMarked = "the older note could not be marked";
        auto object = payloadObject(request.payload);
        bool readable = object && (*object)["data"].is_string() && (*object)["old"].is_string() &&
                        (*object)["new"].is_string();
        if (!chat || !readable || !chat->replaced(*object)) return refused(out, kNotMarked);
        return out;
    }
    // The application never sends this: each session's scope comes from the chat host, which hands
    // it to the door service itself. A scope that arrives here still passes the door's own checks.
    if (verb == "door-scope") {
        auto scope = payloadObject(request.payload);
        if (!m_setup.door || !scope || !m_setup.door->doors().set(*scope))
            return refused(out, "bad door scope");
        return out;
    }
    return refused(out, "unknown verb");
}

asio::awaitable<HelperFrame> HelperHost::workReply(HelperFrame request) {
    HelperFrame out = okReply(request);
    const std::string verb = request.verb.value_or("");
    auto work = m_setup.work;
    auto executor = m_setup.executor;
    if (!work) co_return refused(out, WorkSentences::kNotReady);
    auto failed = [&](const Status& status) {
        return refused(out,
                       status.code() == Status::Code::Denied ? status.message() : WorkSentences::kUnreadable);
    };
    auto object = payloadObject(request.payload);

    if (verb == "work-check" || verb == "work-start" || verb == "work-list") {
        if (verb == "work-check") {
            bool readable = object && (*object)["project"].is_string() &&
                            (*object)["project"].get<std::string>().rfind("/", 0) == 0 &&
                            stringList(*object, "closed", kMaxClosed);
            if (!readable) co_return refused(out, WorkSentences::kBadFolder);
        }
        if (verb == "work-start" && !object) co_return refused(out, WorkSentences::kBadStart);
        json given = object.value_or(json::object());
        std::function<asio::awaitable<Result<json>>()> operation = [work, verb, given]() {
            if (verb == "work-check") return work->check(given);
            if (verb == "work-start") return work->start(given);
            return work->listWire();
        };
        auto result = co_await boundedWait<Result<json>>(executor, kWorkWait, operation);
        if (!result)
            co_return refused(out, verb == "work-start" ? WorkSentences::kSlowStart : WorkSentences::kBusy);
        if (!*result) co_return failed(result->status());
        if (verb != "work-start") out.payload = wire::encode(result->value());
        co_return out;
    }
    if (verb == "work-drive" || verb == "work-reopen" || verb == "work-looked") {
        std::optional<std::string> id;
        if (object && (*object)["id"].is_string()) id = (*object)["id"].get<std::string>();
        if (!id || !WorkHost::validID(*id)) co_return refused(out, WorkSentences::kNoPiece);
        if (verb == "work-looked") {
            std::function<asio::awaitable<Status>()> operation = [work, id = *id]() {
                return work->looked(id);
            };
            auto result = co_await boundedWait<Status>(executor, kWorkWait, operation);
            if (!result) co_return refused(out, WorkSentences::kBusy);
            if (!*result) co_return failed(*result);
            co_return out;
        }
        auto before = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(kHandOverLead));
        std::function<asio::awaitable<Result<WorkHost::Arguments>>()> operation = [work, verb, id = *id,
                                                                                   before]() {
            if (verb == "work-drive") return work->handOver(id, before);
            return work->reopen(id);
        };
        auto result = co_await boundedWait<Result<WorkHost::Arguments>>(executor, kTerminalWait, operation);
        if (!result) co_return refused(out, WorkSentences::kBusy);
        if (!*result) co_return failed(result->status());
        out.payload = wire::encode(json{{"arguments", result->value()}});
        co_return out;
    }
    if (verb == "work-fresh") {
        std::function<asio::awaitable<Status>()> operation = [work]() { return work->freshRecord(); };
        auto result = co_await boundedWait<Status>(executor, kWorkWait, operation);
        if (!result) co_return refused(out, WorkSentences::kBusy);
        if (!*result) co_return failed(*result);
        co_return out;
    }
    co_return refused(out, "unknown verb");
}

}  // namespace velmor
