// The desktop's calendar store, evolution-data-server, read through EdsCalendar on a thread of
// its own, so a slow or hung calendar service never holds the main thread. Each look-up or read is
// bounded here: past the bound the caller hears "nothing" and the read is cancelled. "Allowed"
// means the service answered on the session bus; Linux has no calendar permission to ask for.

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <map>
#include <mutex>
#include <set>

#include "platform/calendar/CalendarSource.h"
#include "platform/calendar/EdsCalendar.h"

namespace velmor {
namespace {

// Where the store's thread leaves its answers: a QObject of the main thread, while the source lives.
struct CalendarMailbox {
    std::mutex mutex;
    QObject* receiver = nullptr;

    void post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (receiver) QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
    }
};

class LinuxCalendarSource final : public CalendarSource {
public:
    explicit LinuxCalendarSource(CalendarSourceOptions options)
        : m_options(std::move(options)), m_mailbox(std::make_shared<CalendarMailbox>()) {
        m_mailbox->receiver = &m_context;
    }

    ~LinuxCalendarSource() override {
        {
            std::lock_guard lock(m_mailbox->mutex);
            m_mailbox->receiver = nullptr;
        }
        for (auto& [id, cancel] : m_pending) cancel->cancel();
        m_store.reset();
    }

    CalendarAccess access() const override { return m_access; }

    void refresh(std::function<void()> done) override {
        call<bool>([](EdsCalendar& store, std::shared_ptr<EdsCancel> cancel,
                      EdsCalendar::Done<bool> reply) { store.lookUp(std::move(cancel), std::move(reply)); },
                   [done = std::move(done)](EdsReply<bool>) { done(); });
    }

    void events(double from, double to, std::function<void(Events)> answer) override {
        using List = std::vector<CalendarEvent>;
        call<List>(
            [from, to, zone = localZone()](EdsCalendar& store, std::shared_ptr<EdsCancel> cancel,
                                           EdsCalendar::Done<List> reply) {
                store.events(from, to, zone, std::move(cancel), std::move(reply));
            },
            [answer = std::move(answer)](EdsReply<List> reply) { answer(std::move(reply.value)); });
    }

    void openReminders(std::optional<double> from, double to,
                       std::function<void(Reminders)> answer) override {
        using List = std::vector<CalendarReminder>;
        call<List>(
            [from, to, zone = localZone()](EdsCalendar& store, std::shared_ptr<EdsCancel> cancel,
                                           EdsCalendar::Done<List> reply) {
                store.reminders(from, to, zone, std::move(cancel), std::move(reply));
            },
            [answer = std::move(answer)](EdsReply<List> reply) { answer(std::move(reply.value)); });
    }

private:
    static std::string localZone() { return QTimeZone::systemTimeZoneId().toStdString(); }

    template <class T>
    void call(std::function<void(EdsCalendar&, std::shared_ptr<EdsCancel>, EdsCalendar::Done<T>)> start,
              std::function<void(EdsReply<T>)> answer) {
        // The service is first reached here, never before someone reads.
        if (!m_store) m_store = std::make_unique<EdsCalendar>();
        const quint64 id = ++m_lastId;
        auto cancel = std::make_shared<EdsCancel>();
        m_pending.emplace(id, cancel);
        // The reply or the bound, whichever comes first, answers; the other finds the call gone.
        // The answer is moved out before it runs, so nothing of the caller's is left for the
        // store's thread to drop.
        auto once = std::make_shared<std::function<void(EdsReply<T>)>>(
            [this, id, answer = std::move(answer)](EdsReply<T> reply) mutable {
                if (!m_pending.erase(id)) return;
                auto run = std::move(answer);
                answer = nullptr;
                learn(reply);
                run(std::move(reply));
            });
        QTimer::singleShot(m_options.timeoutMs, &m_context, [once, cancel] {
            cancel->cancel();
            EdsReply<T> late;
            late.timedOut = true;
            (*once)(std::move(late));
        });
        start(*m_store, cancel, [mailbox = m_mailbox, once](EdsReply<T> reply) {
            mailbox->post([once, reply = std::move(reply)]() mutable { (*once)(std::move(reply)); });
        });
    }

    template <class T>
    void learn(const EdsReply<T>& reply) {
        for (const std::string& line : reply.problems) tell(line);
        if (reply.timedOut && m_access == CalendarAccess::Allowed)
            tell("Velmor calendar: a calendar read took longer than " + bound() + "; nothing was read");
        CalendarAccess now = m_access;
        if (reply.reached)
            now = CalendarAccess::Allowed;
        else if (!reply.timedOut || m_access == CalendarAccess::Unknown)
            now = CalendarAccess::Denied;  // a slow read of a service that answered before changes nothing
        if (now == m_access) return;
        if (reply.timedOut)
            tell("Velmor calendar: no calendar service answered within " + bound());
        else if (now == CalendarAccess::Allowed)
            tell("Velmor calendar: the calendar service answers");
        m_access = now;
        m_told.clear();  // a failure seen before this change is worth telling again
    }

    std::string bound() const { return QString::number(m_options.timeoutMs / 1000.0).toStdString() + " s"; }

    void tell(const std::string& line) {
        if (m_options.log && m_told.insert(line).second) m_options.log(line);
    }

    CalendarSourceOptions m_options;
    QObject m_context;  // main thread: the bound's timers and the store's answers run in it
    std::shared_ptr<CalendarMailbox> m_mailbox;
    std::unique_ptr<EdsCalendar> m_store;
    std::map<quint64, std::shared_ptr<EdsCancel>> m_pending;
    quint64 m_lastId = 0;
    CalendarAccess m_access = CalendarAccess::Unknown;
    std::set<std::string> m_told;
};

}  // namespace

std::unique_ptr<CalendarSource> makeCalendarSource(CalendarSourceOptions options) {
    return std::make_unique<LinuxCalendarSource>(std::move(options));
}

}  // namespace velmor
