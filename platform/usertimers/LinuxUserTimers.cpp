// The user's systemd manager on a session bus. Every call to it is asynchronous.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QEventLoop>
#include <QObject>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <memory>

#include "platform/usertimers/UserTimers.h"

namespace velmor {
namespace {

constexpr const char* kSystemdService = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
// Names new units and is also the pattern by which stopLeftovers finds old ones; after a change
// here, timers made under the former prefix would no longer be found.
constexpr const char* kPrefix = "velmor-reminder-";

// Travels as the D-Bus structure (sv): the value is wrapped as a variant, so properties of
// different types fit in one list.
struct Property {
    QString name;
    QDBusVariant value;
};
struct TimerSpec {
    QString base;
    QString calendar;
};
// Travels as (sasb). The path is what gets executed, while argv is the full argument vector, its
// first entry included.
struct ExecCommand {
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
};
// Travels as (sa(sv)): a further unit created in the same request as the main one.
struct AuxUnit {
    QString name;
    QList<Property> properties;
};

// The order of the fields here is the order on the wire. Each operator>> must read in the order
// its operator<< writes, and adding or swapping a field changes the signature that the manager
// checks.
QDBusArgument& operator<<(QDBusArgument& a, const Property& p) {
    a.beginStructure();
    a << p.name << p.value;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Property& p) {
    a.beginStructure();
    a >> p.name >> p.value;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const TimerSpec& t) {
    a.beginStructure();
    a << t.base << t.calendar;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, TimerSpec& t) {
    a.beginStructure();
    a >> t.base >> t.calendar;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ExecCommand& e) {
    a.beginStructure();
    a << e.path << e.argv << e.ignoreFailure;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ExecCommand& e) {
    a.beginStructure();
    a >> e.path >> e.argv >> e.ignoreFailure;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const AuxUnit& u) {
    a.beginStructure();
    a << u.name << u.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, AuxUnit& u) {
    a.beginStructure();
    a >> u.name >> u.properties;
    a.endStructure();
    return a;
}

}  // namespace
}  // namespace velmor

// The macro specialises a template of the global namespace, so velmor is closed before it and
// reopened after it.
Q_DECLARE_METATYPE(velmor::Property)
Q_DECLARE_METATYPE(velmor::TimerSpec)
Q_DECLARE_METATYPE(velmor::ExecCommand)
Q_DECLARE_METATYPE(velmor::AuxUnit)

namespace velmor {
namespace {

// Must run before the first message holding these types is built, since QtDBus can't marshal an
// unregistered type. The static initialiser makes repeated calls cheap. Both the element and its
// list are registered, as the messages carry lists.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<Property>();
        qDBusRegisterMetaType<QList<Property>>();
        qDBusRegisterMetaType<TimerSpec>();
        qDBusRegisterMetaType<QList<TimerSpec>>();
        qDBusRegisterMetaType<ExecCommand>();
        qDBusRegisterMetaType<QList<ExecCommand>>();
        qDBusRegisterMetaType<AuxUnit>();
        qDBusRegisterMetaType<QList<AuxUnit>>();
        return true;
    }();
    (void)done;
}

Property property(const char* name, const QVariant& value) {
    return {name, QDBusVariant(value)};
}

class LinuxUserTimers final : public UserTimers {
public:
    explicit LinuxUserTimers(QDBusConnection bus) : m_bus(std::move(bus)) {}

    bool available() const override;
    std::vector<std::optional<QString>> startAll(const std::vector<Timer>& timers,
                                                 std::chrono::steady_clock::time_point deadline) override;
    void stopLeftovers(std::function<void(int)> done) override;

private:
    QDBusConnection m_bus;
    // Owns the watchers of calls still out, so none outlives this object.
    QObject m_calls;
    QSet<QString> m_made;
};

}  // namespace

// Asks the bus itself, not the manager, whether the name has an owner, and waits for that answer.
// A failed query yields an invalid reply whose value() is false.
bool LinuxUserTimers::available() const {
    if (!m_bus.isConnected() || !m_bus.interface()) return false;
    return m_bus.interface()->isServiceRegistered(kSystemdService).value();
}

// Upper-case digits are refused too. startAll checks this before a token becomes part of a unit
// name, which keeps dots, slashes and wildcards out of it.
bool UserTimers::validToken(const QString& token) {
    if (token.size() != 16) return false;
    for (QChar c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Gives the name without a suffix and doesn't check the token; startCall appends ".timer" and
// ".service", and m_made stores this bare form.
QString UserTimers::unitName(const QString& token) {
    return QString(kPrefix) + token;
}

// The cast drops the fraction, so 5.9 gives "1970-01-01 00:00:05 UTC". The zone is written out
// because systemd would otherwise read the time as local.
QString UserTimers::calendarText(double secondsSince1970) {
    const auto when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secondsSince1970), Qt::UTC);
    return when.toString("yyyy-MM-dd HH:mm:ss") + " UTC";
}

namespace {

// Only builds the StartTransientUnit message; startAll sends it. The token must already be valid,
// and registerTypes must have run.
QDBusMessage startCall(const UserTimers::Timer& t) {
    const QString unit = UserTimers::unitName(t.token);
    QList<TimerSpec> calendar{{"OnCalendar", UserTimers::calendarText(t.due)}};
    // The accuracy is in microseconds, so 1000000 is one second, against systemd's default of a
    // minute; it goes out as an unsigned 64-bit number, the type the property has. Without
    // RemainAfterElapse set to false, the elapsed timer would stay loaded.
    QList<Property> timer{
        property("Description", QString("Velmor reminder")),
        property("TimersCalendar", QVariant::fromValue(calendar)),
        property("AccuracyUSec", QVariant::fromValue<qulonglong>(1000000)),
        property("RemainAfterElapse", false),
    };
    // By convention the first argument is the program itself: program P with arguments a and b
    // gives {P, a, b}.
    QStringList argv{t.program};
    argv << t.arguments;
    QList<ExecCommand> exec{{t.program, argv, false}};
    QList<Property> service{
        property("Description", QString("Velmor reminder notice")),
        property("Type", QString("oneshot")),
        property("ExecStart", QVariant::fromValue(exec)),
        property("Environment", t.environment),
    };
    // A timer starts the service that shares its base name unless told otherwise, so the two names
    // must differ only in their suffix.
    QList<AuxUnit> aux{{unit + ".service", service}};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "StartTransientUnit");
    // In "fail" mode the manager refuses the request if it conflicts with a job already queued,
    // instead of replacing that job.
    call << unit + ".timer" << QString("fail") << QVariant::fromValue(timer) << QVariant::fromValue(aux);
    return call;
}

}  // namespace

// Works in three passes: send every call, wait in a local event loop until all have answered or
// time is up, then turn the replies into results. Index i means the same timer in timers, calls
// and out.
std::vector<std::optional<QString>> LinuxUserTimers::startAll(
    const std::vector<Timer>& timers, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // Each entry starts as the timeout text, so a call still unanswered at the end needs no
    // further handling. The text means that no answer came, not that the manager refused.
    std::vector<std::optional<QString>> out(timers.size(),
                                            QString("the user manager did not answer in time"));
    registerTypes();
    // Milliseconds until the deadline, recomputed at each use. The floor of 1 matters once the
    // deadline has passed: a negative timeout such as -1 would select QtDBus's own default, which
    // is far longer.
    const auto left = [deadline] {
        return static_cast<int>(
            std::max<long long>(1, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
    };
    // Every call goes out before any answer is awaited, each bounded by the same deadline.
    std::vector<std::optional<QDBusPendingCall>> calls(timers.size());
    int outstanding = 0;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        // A bad token sends nothing; its slot in calls stays empty, and both later loops skip it.
        if (!validToken(timers[i].token)) {
            out[i] = QString("not a timer token");
            continue;
        }
        calls[i] = m_bus.asyncCall(startCall(timers[i]), left());
        ++outstanding;
    }
    // With the deadline already past there is no wait, but the last loop still picks up replies
    // that are in.
    if (outstanding > 0 && steady_clock::now() < deadline) {
        // An event loop rather than a blocked thread, so a manager in this very process can answer.
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
        for (auto& call : calls) {
            if (!call) continue;
            // Finished calls are counted off here, so only those still out get a watcher.
            if (call->isFinished()) {
                --outstanding;
                continue;
            }
            auto watcher = std::make_unique<QDBusPendingCallWatcher>(*call);
            // The loop is the context object, so this lambda, which refers to local variables,
            // can't run once the loop is gone. With three calls out, the third answer brings the
            // count to 0 and ends the wait.
            QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, &loop, [&outstanding, &loop] {
                if (--outstanding == 0) loop.quit();
            });
            watchers.push_back(std::move(watcher));
        }
        // If all calls had finished already, nothing but the limit would end the loop, so it isn't
        // entered.
        if (outstanding > 0) {
            limit.start(left());
            // User input stays queued during the wait, but timers, sockets and other slots still
            // run, so code elsewhere may be entered before this returns.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (!calls[i] || !calls[i]->isFinished()) continue;
        const QDBusMessage reply = calls[i]->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            out[i] = std::nullopt;
            // Only confirmed timers are remembered; stopLeftovers spares exactly these.
            m_made.insert(unitName(timers[i].token));
        } else if (reply.errorName() == "org.freedesktop.DBus.Error.NoReply" ||
                   reply.errorName() == "org.freedesktop.DBus.Error.Timeout") {
            continue;  // the call's own limit: said as above
        } else {
            // Some errors carry no text, and then the D-Bus error name serves as the reason.
            out[i] = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        }
    }
    return out;
}

// A batch of one, so the result has exactly one entry and front() is valid. On success error is
// left untouched.
bool UserTimers::start(const QString& token, double due, const QString& program, const QStringList& arguments,
                       const QStringList& environment, QString* error) {
    const auto result = startAll({{token, due, program, arguments, environment}},
                                 std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (result.front()) {
        if (error) *error = *result.front();
        return false;
    }
    return true;
}

// A chain of callbacks: list the matching units, filter the names, then stop each one. The
// watchers are children of m_calls, which is also the context of the connections, so destroying
// this object ends the chain without calling done.
void LinuxUserTimers::stopLeftovers(std::function<void(int)> done) {
    // Here done runs before the function returns, unlike on the paths that wait for the manager.
    if (!m_bus.isConnected()) {
        if (done) done(0);
        return;
    }
    QDBusMessage list =
        QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "ListUnitsByPatterns");
    // The empty first list means any unit state. The pattern has no suffix, so it matches timers
    // and their services alike.
    list << QStringList{} << QStringList{QString(kPrefix) + "*"};
    auto* listed = new QDBusPendingCallWatcher(m_bus.asyncCall(list, 5000), &m_calls);
    QObject::connect(listed, &QDBusPendingCallWatcher::finished, &m_calls, [this, listed, done] {
        // The watcher is still emitting its signal here, so it must not be deleted directly.
        listed->deleteLater();
        const QDBusMessage reply = listed->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (done) done(0);
            return;
        }
        // a(ssssssouso): the first field is the unit's name.
        const QDBusArgument units = reply.arguments().at(0).value<QDBusArgument>();
        QStringList names;
        units.beginArray();
        // Inside a structure atEnd() refers to that structure, outside it to the array, which is
        // why the same test ends both loops.
        while (!units.atEnd()) {
            units.beginStructure();
            QString name;
            units >> name;
            while (!units.atEnd()) {
                // The remaining fields are read as plain values and dropped.
                QVariant v = units.asVariant();
                (void)v;
            }
            units.endStructure();
            names << name;
        }
        units.endArray();
        // This run's own timers may already exist when a slow manager answers.
        names.removeIf([this](const QString& name) {
            if (!name.startsWith(kPrefix)) return true;
            // Cuts the suffix, so "velmor-reminder-00ff00ff00ff00ff.timer" and its ".service" both
            // match the one bare name in m_made. The set is read when the answer arrives, so it
            // includes timers made since the request.
            const QString unit = name.left(name.lastIndexOf('.'));
            return m_made.contains(unit);
        });
        // With no names no stop would be sent, and so no callback would be left to call done.
        if (names.isEmpty()) {
            if (done) done(0);
            return;
        }
        struct Count {
            int left = 0;
            int stopped = 0;
        };
        // Shared by the callbacks of all stops, which run after this lambda has returned. With
        // three names and one refusal, the third answer calls done(2).
        auto count = std::make_shared<Count>();
        count->left = static_cast<int>(names.size());
        for (const QString& name : names) {
            QDBusMessage stop =
                QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "StopUnit");
            stop << name << QString("replace");
            auto* stopping = new QDBusPendingCallWatcher(m_bus.asyncCall(stop, 5000), &m_calls);
            QObject::connect(stopping, &QDBusPendingCallWatcher::finished, &m_calls, [stopping, count, done] {
                stopping->deleteLater();
                // A reply means the manager accepted the stop job. Errors and timeouts still lower
                // left, so one failure doesn't hold back done.
                if (stopping->reply().type() == QDBusMessage::ReplyMessage) ++count->stopped;
                if (--count->left == 0 && done) done(count->stopped);
            });
        }
    });
}

std::unique_ptr<UserTimers> makeUserTimers() {
    return makeUserTimers(QDBusConnection::sessionBus());
}

std::unique_ptr<UserTimers> makeUserTimers(const QDBusConnection& bus) {
    return std::make_unique<LinuxUserTimers>(bus);
}

}  // namespace velmor
