// evolution-data-server through libecal; see EdsCalendar.h. This file is kept out of unity and
// precompiled-header builds: GLib's headers must not meet Qt's `signals` keyword.
#include "platform/calendar/EdsCalendar.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace velmor {

// Shared between the EdsCalendar and its thread, so a thread left running after a slow stop still
// has a valid state to work on.
struct EdsCalendar::State {
    // Constant after construction.
    GMainContext* context = g_main_context_new();
    // Must stay declared after the context, because members are initialised in order and the loop
    // is built from it.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    // Becomes ready when the thread has finished its clean-up. std::thread has no join with a time
    // limit, so the destructor waits on this instead.
    std::future<void> ended;

    // Only touched on the store's thread.
    GDBusConnection* bus = nullptr;
    ESourceRegistry* registry = nullptr;
    // Each entry owns one reference, which dropClient gives back.
    std::map<std::string, ECalClient*> clients;  // by "e:" or "t:" and the source's UID
    std::set<std::string> dead;                  // keys of clients whose backend went away

    // Frees only the loop and context; clients, registry and bus are released earlier by dropAll,
    // on the store's thread.
    ~State() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

namespace {

using State = EdsCalendar::State;

// Gives back one GObject reference, so a GRef may hold only pointers the code owns, not borrowed
// ones such as the component passed to takeOccurrence.
struct UnrefGObject {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GRef = std::unique_ptr<T, UnrefGObject>;

struct FreeGString {
    void operator()(gchar* s) const { g_free(s); }
};
using GText = std::unique_ptr<gchar, FreeGString>;

// Exchange accounts, over EWS or Microsoft 365: the person's work side.
constexpr const char* kWorkBackends[] = {"ews", "microsoft365"};
// Under this name each client carries a copy of its map key, which tells the "backend-died"
// handler which entry to mark.
constexpr const char* kClientKey = "velmor-client-key";
constexpr auto kStopWait = std::chrono::seconds(2);

// Copies a C string and turns null into an empty one, since building a std::string from null is
// undefined.
std::string textOf(const char* s) {
    return s ? std::string(s) : std::string();
}

// Takes over the error and frees it, so the caller must not use it again. A null error gives
// "unknown failure".
std::string takeError(GError* error) {
    std::string out = error && error->message ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return out;
}

// Hands a job to the store's thread, where all work on the clients and the registry happens. Jobs
// have equal priority and run one at a time in the order posted, so one that blocks holds up those
// behind it.
void runJob(State& s, std::function<void(State&)> job) {
    struct Box {
        State* state;
        std::function<void(State&)> job;
    };
    // The box dies with the context when the loop ends before the job ran; the state outlives
    // every job that runs, since the thread holds it.
    g_main_context_invoke_full(
        s.context, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            // Returning G_SOURCE_REMOVE makes the job run once; GLib then calls the notify
            // function, which deletes the box.
            auto* box = static_cast<Box*>(p);
            box->job(*box->state);
            return G_SOURCE_REMOVE;
        },
        new Box{&s, std::move(job)}, [](gpointer p) { delete static_cast<Box*>(p); });
}

// The handlers go first, because a query under way may hold the client alive longer and its signal
// would still point at this state. The key is taken out of `dead` before the map entry that stores
// it is erased; left there, it would make a new client under the same key look dead.
void dropClient(State& s, std::map<std::string, ECalClient*>::iterator it) {
    g_signal_handlers_disconnect_by_data(it->second, &s);
    g_object_unref(it->second);
    s.dead.erase(it->first);
    s.clients.erase(it);
}

// Leaves the map empty and both pointers null, the state from which reachRegistry builds
// everything anew.
void dropAll(State& s) {
    while (!s.clients.empty()) dropClient(s, s.clients.begin());
    g_clear_object(&s.registry);
    g_clear_object(&s.bus);
}

// The registry service holds at least its built-in sources; a registry that sees none has no
// service behind it (not installed, or gone since).
bool holdsSources(ESourceRegistry* registry) {
    GList* all = e_source_registry_list_sources(registry, nullptr);
    const bool any = all != nullptr;
    g_list_free_full(all, g_object_unref);
    return any;
}

// Returns the registry, or null with the reason in `why`. The pointer is borrowed: the state keeps
// the reference, and a later call may replace the registry.
ESourceRegistry* reachRegistry(State& s, GCancellable* cancel, std::string& why) {
    // A bus that went away takes every client with it; the next look-up starts afresh.
    if (s.bus && g_dbus_connection_is_closed(s.bus)) dropAll(s);
    // The quick way for repeated reads: a registry that still lists sources is used again. One
    // that lists none is dropped below and made anew, so a service that has come back is found.
    if (s.registry && holdsSources(s.registry)) return s.registry;
    g_clear_object(&s.registry);
    GError* error = nullptr;
    if (!s.bus) {
        s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
        if (!s.bus) {
            why = takeError(error);
            return nullptr;
        }
        // GLib's shared session connection raises SIGTERM when the bus goes; the application must
        // outlive its calendar service.
        g_dbus_connection_set_exit_on_close(s.bus, FALSE);
    }
    // Making the registry starts its service when the bus can; it does not fail when none starts.
    s.registry = e_source_registry_new_sync(cancel, &error);
    // Two failures end here: no registry could be made, or one was made but lists no source. Both
    // leave s.registry null, so the next call tries again.
    if (!s.registry) {
        why = takeError(error);
    } else if (!holdsSources(s.registry)) {
        why = "the desktop's calendar service (evolution-data-server) is not there";
        g_clear_object(&s.registry);
    }
    return s.registry;
}

// Gives the cached client for a source or connects a new one; null with the reason in `why` on
// failure. The map owns the client, so callers must not release it. The key's prefix keeps event
// and task clients apart even for equal UIDs.
ECalClient* clientFor(State& s, ESource* source, ECalClientSourceType type, GCancellable* cancel,
                      std::string& why) {
    const std::string key =
        std::string(type == E_CAL_CLIENT_SOURCE_TYPE_EVENTS ? "e:" : "t:") + textOf(e_source_get_uid(source));
    if (auto it = s.clients.find(key); it != s.clients.end()) {
        if (!s.dead.count(key)) return it->second;
        // The signal handler only marks a key as dead. The client is released later, here or when
        // clients are pruned or dropped, and so not from inside its own signal.
        dropClient(s, it);
    }
    GError* error = nullptr;
    // No wait for a remote store to come online: a calendar that is offline answers from its cache.
    EClient* client = e_cal_client_connect_sync(source, type, static_cast<guint32>(-1), cancel, &error);
    if (!client) {
        why = takeError(error);
        return nullptr;
    }
    // Attached before the signal is connected, so the handler finds the key whenever it runs. The
    // copy is freed together with the client.
    g_object_set_data_full(G_OBJECT(client), kClientKey, g_strdup(key.c_str()), g_free);
    g_signal_connect(client, "backend-died", G_CALLBACK(+[](EClient* gone, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         state->dead.insert(
                             textOf(static_cast<const char*>(g_object_get_data(G_OBJECT(gone), kClientKey))));
                     }),
                     &s);
    // The cast adds no reference; the map takes over the one that the connect call returned.
    ECalClient* cal = E_CAL_CLIENT(client);
    s.clients[key] = cal;
    return cal;
}

// Clients of sources no longer enabled go.
void pruneClients(State& s, const std::string& kind, const std::set<std::string>& listed) {
    for (auto it = s.clients.begin(); it != s.clients.end();) {
        const bool ofKind = it->first.compare(0, kind.size(), kind) == 0;
        // Only keys of the asked kind are judged, since `listed` holds sources of that kind alone.
        // With kind "e:" and a listed "a", "e:b" goes while "e:a" and "t:b" stay. The iterator is
        // advanced before dropClient erases the entry it pointed to.
        if (ofKind && !listed.count(it->first.substr(kind.size())))
            dropClient(s, it++);
        else
            ++it;
    }
}

// Falls back from the named zone to the system's and then to UTC, so an unknown name still gives a
// usable zone. The zones are borrowed and must not be released.
ICalTimezone* zoneNamed(const std::string& name) {
    if (name.empty() || name == "UTC" || name == "Etc/UTC") return i_cal_timezone_get_utc_timezone();
    if (ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(name.c_str())) return zone;
    if (ICalTimezone* zone = e_cal_util_get_system_timezone()) return zone;
    return i_cal_timezone_get_utc_timezone();
}

// A time with its own zone is read in it; a floating time or a date in the local zone (a date at
// the start of its day).
double secondsOf(ICalTime* t, ICalTimezone* local) {
    // The order is UTC flag, own zone, local zone. A bare date skips the first two: where local
    // time is one hour ahead of UTC, it gives 23:00 UTC of the day before.
    ICalTimezone* zone = local;
    if (!i_cal_time_is_date(t)) {
        if (i_cal_time_is_utc(t))
            zone = i_cal_timezone_get_utc_timezone();
        else if (ICalTimezone* own = i_cal_time_get_timezone(t))
            zone = own;
    }
    return static_cast<double>(i_cal_time_as_timet_with_zone(t, zone));
}

// "mailto:Ann@Example.org " -> "ann@example.org"
std::string addressOf(const char* raw) {
    std::string a = textOf(raw);
    const auto first = a.find_first_not_of(" \t");
    const auto last = a.find_last_not_of(" \t");
    a = first == std::string::npos ? std::string() : a.substr(first, last - first + 1);
    // Lower-casing comes before the prefix test, so "MAILTO:" is removed as well. The unsigned
    // char matters because tolower is undefined for negative values.
    std::transform(a.begin(), a.end(), a.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (a.rfind("mailto:", 0) == 0) a.erase(0, 7);
    return a;
}

// Adds each address of a comma-separated list; null and empty pieces add nothing.
void addAddresses(std::set<std::string>& into, const char* list) {
    std::string all = textOf(list);
    size_t start = 0;
    while (start <= all.size()) {
        // A missing comma counts as the end of the text. For "a,b" the pieces end at 1 and 3, and
        // start then becomes 4, past the size of 3, which ends the loop.
        const size_t comma = std::min(all.find(',', start), all.size());
        if (std::string a = addressOf(all.substr(start, comma - start).c_str()); !a.empty()) into.insert(a);
        start = comma + 1;
    }
}

// The person's own addresses: every mail identity with its aliases.
std::set<std::string> identityAddresses(ESourceRegistry* registry) {
    std::set<std::string> out;
    GList* identities = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* l = identities; l; l = l->next) {
        auto* identity = E_SOURCE_MAIL_IDENTITY(
            e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        GText address(e_source_mail_identity_dup_address(identity));
        addAddresses(out, address.get());
        // The addresses are the table's keys. They are copied into the set before the table, which
        // belongs to this code, is destroyed.
        if (GHashTable* aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
            GHashTableIter iter;
            gpointer key = nullptr;
            g_hash_table_iter_init(&iter, aliases);
            while (g_hash_table_iter_next(&iter, &key, nullptr))
                addAddresses(out, static_cast<const char*>(key));
            g_hash_table_destroy(aliases);
        }
    }
    g_list_free_full(identities, g_object_unref);
    return out;
}

// ... and the address the calendar's account answers invitations with.
void addCalendarAddresses(std::set<std::string>& into, ESource* source, ECalClient* client,
                          GCancellable* cancel) {
    // Stays null when the property cannot be read, which g_free accepts. The error is not asked
    // for, as a failure only means one address less to compare.
    gchar* value = nullptr;
    if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &value,
                                           cancel, nullptr)) {
        addAddresses(into, value);
    }
    g_free(value);
    // Asked first because e_source_get_extension would create the extension on a source that has
    // none.
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)) {
        auto* webdav = E_SOURCE_WEBDAV(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
        GText address(e_source_webdav_dup_email_address(webdav));
        addAddresses(into, address.get());
    }
}

// Compares the backend's whole name, so a name that merely contains "ews" does not count.
// `extension` must name one derived from ESourceBackend, as the calendar extension is.
bool workSource(ESource* source, const char* extension) {
    auto* backend = static_cast<ESourceBackend*>(e_source_get_extension(source, extension));
    const std::string name = textOf(e_source_backend_get_backend_name(backend));
    return std::any_of(std::begin(kWorkBackends), std::end(kWorkBackends),
                       [&name](const char* work) { return name == work; });
}

bool transparent(ICalComponent* comp) {
    GRef<ICalProperty> transp(i_cal_component_get_first_property(comp, I_CAL_TRANSP_PROPERTY));
    // An event without the property takes time, which is iCalendar's default.
    if (!transp) return false;
    const ICalPropertyTransp value = i_cal_property_get_transp(transp.get());
    return value == I_CAL_TRANSP_TRANSPARENT || value == I_CAL_TRANSP_TRANSPARENTNOCONFLICT;
}

// Both sides went through addressOf, so a plain set look-up compares them without regard to case
// or "mailto:".
bool declinedBy(ICalComponent* comp, const std::set<std::string>& own) {
    if (own.empty()) return false;
    // The component itself remembers the position: get_first starts the run and get_next continues
    // it. reset() receives the next attendee before it releases the current one.
    for (GRef<ICalProperty> attendee(i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY));
         attendee; attendee.reset(i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY))) {
        if (!own.count(addressOf(i_cal_property_get_attendee(attendee.get())))) continue;
        GRef<ICalParameter> stat(
            i_cal_property_get_first_parameter(attendee.get(), I_CAL_PARTSTAT_PARAMETER));
        // Any other answer, or none, lets the search go on, since the person may be listed under a
        // second address.
        if (stat && i_cal_parameter_get_partstat(stat.get()) == I_CAL_PARTSTAT_DECLINED) return true;
    }
    return false;
}

// What takeOccurrence needs to know about the calendar being read. `out` points at one vector
// shared by all calendars of the read, while `own` is separate for each.
struct Occurrences {
    std::string calendar;
    bool work = false;
    std::set<std::string> own;
    ICalTimezone* local = nullptr;
    std::vector<CalendarEvent>* out = nullptr;
};

// Called by libecal for each occurrence in the window. The component and times are borrowed, so
// everything kept is copied into the event; returning FALSE ends the run early.
gboolean takeOccurrence(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data,
                        GCancellable* cancel, GError**) {
    if (g_cancellable_is_cancelled(cancel)) return FALSE;
    auto& o = *static_cast<Occurrences*>(data);
    CalendarEvent e;
    e.id = textOf(i_cal_component_get_uid(comp));
    // An empty summary counts as no title.
    if (const char* summary = i_cal_component_get_summary(comp); summary && *summary) e.title = summary;
    e.calendar = o.calendar;
    e.workAccount = o.work;
    e.allDay = i_cal_time_is_date(start);
    e.start = secondsOf(start, o.local);
    // An event without an end gets its start as end and so has no length.
    e.end = end && !i_cal_time_is_null_time(end) ? secondsOf(end, o.local) : e.start;
    e.cancelled = i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
    e.free = transparent(comp);
    e.declinedByUser = declinedBy(comp, o.own);
    o.out->push_back(std::move(e));
    return TRUE;
}

// Formats a moment in UTC as the calendar query expects it. floor rounds down below zero as well:
// -0.5 becomes -1, where a plain cast would give 0.
std::string utcStamp(double seconds) {
    const time_t t = static_cast<time_t>(std::floor(seconds));
    struct tm utc {};
    ::gmtime_r(&t, &utc);
    // The stamp takes 16 characters with a four-digit year, so 32 leave room for the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Open tasks due around the window, so the service sends only those; a day more on each side
// leaves room for dates the service reads in another zone. The exact window is applied here.
std::string openTasksDue(std::optional<double> from, double to) {
    // From 172800 to 259200 the query asks for 86400 to 345600, and takeTasks then drops what lies
    // outside the real window. Without `from` the lower bound is 0.
    constexpr double kDay = 86400;
    return "(and (not (is-completed?)) (due-in-time-range? (make-time \"" +
           utcStamp(from ? *from - kDay : 0) + "\") (make-time \"" + utcStamp(to + kDay) + "\")))";
}

// Checks again on this side and is stricter than the query: cancelled tasks are dropped too, and a
// COMPLETED time closes a task whatever its status says.
bool openTask(ICalComponent* comp) {
    if (i_cal_component_isa(comp) != I_CAL_VTODO_COMPONENT) return false;
    const ICalPropertyStatus status = i_cal_component_get_status(comp);
    if (status == I_CAL_STATUS_COMPLETED || status == I_CAL_STATUS_CANCELLED) return false;
    GRef<ICalProperty> completed(i_cal_component_get_first_property(comp, I_CAL_COMPLETED_PROPERTY));
    return !completed;
}

// The task's due moment, read in its TZID's zone as the calendar knows it; none without a DUE.
std::optional<CalendarReminder::Due> dueOf(ICalComponent* comp, ECalClient* client, ICalTimezone* local,
                                           GCancellable* cancel) {
    GRef<ICalProperty> prop(i_cal_component_get_first_property(comp, I_CAL_DUE_PROPERTY));
    if (!prop) return std::nullopt;
    GRef<ICalTime> due(i_cal_property_get_due(prop.get()));
    if (!due || i_cal_time_is_null_time(due.get())) return std::nullopt;
    CalendarReminder::Due out;
    out.hasTime = !i_cal_time_is_date(due.get());
    ICalTimezone* zone = nullptr;
    GText tzid(i_cal_property_get_parameter_as_string(prop.get(), "TZID"));
    // A bare date and a UTC time need no look-up. For others the calendar's own definition is
    // asked first, then the built-in zones by TZID, then by name; if all fail, secondsOf decides
    // the zone.
    if (out.hasTime && tzid && !i_cal_time_is_utc(due.get())) {
        if (!e_cal_client_get_timezone_sync(client, tzid.get(), &zone, cancel, nullptr) || !zone)
            zone = i_cal_timezone_get_builtin_timezone_from_tzid(tzid.get());
        if (!zone) zone = i_cal_timezone_get_builtin_timezone(tzid.get());
    }
    // Has to come before secondsOf, which reads the zone from the time itself.
    if (zone) i_cal_time_set_timezone(due.get(), zone);
    out.at = secondsOf(due.get(), local);
    return out;
}

// Every reply leaves through here, on the store's thread, so whoever supplies `done` has to carry
// the reply to its own thread.
template <class T>
void finish(EdsCalendar::Done<T>& done, EdsReply<T> reply) {
    done(std::move(reply));
}

}  // namespace

EdsCancel::EdsCancel() : m_handle(g_cancellable_new()) {}

EdsCancel::~EdsCancel() {
    g_object_unref(m_handle);
}

// GCancellable may be cancelled from any thread, which lets a caller break off a blocking call on
// the store's thread. Jobs hold a share of this object, so the handle stays valid while they use
// it.
void EdsCancel::cancel() {
    g_cancellable_cancel(G_CANCELLABLE(m_handle));
}

// Starts the store's thread, which only runs the loop. Nothing is connected yet; the first job
// that needs the service reaches for it.
EdsCalendar::EdsCalendar() : m_state(std::make_shared<State>()) {
    std::promise<void> ended;
    m_state->ended = ended.get_future();
    m_state->thread = std::thread([s = m_state, ended = std::move(ended)]() mutable {
        // Makes this context the thread's default, so answers to asynchronous calls and signals of
        // objects made here arrive in the loop below.
        g_main_context_push_thread_default(s->context);
        g_main_loop_run(s->loop);
        // Runs on this thread because the clients belong to it, and before `ended` is set, so a
        // join in the destructor means everything was released.
        dropAll(*s);
        g_main_context_pop_thread_default(s->context);
        ended.set_value();
    });
}

EdsCalendar::~EdsCalendar() {
    // Quitting is posted as a job because a quit called before the loop runs would be lost. It
    // also waits behind jobs already queued.
    runJob(*m_state, [](State& s) { g_main_loop_quit(s.loop); });
    // A job may be stuck in a blocking call to the service. After two seconds the thread is left
    // to finish on its own, so that closing the calendar does not hang.
    if (m_state->ended.wait_for(kStopWait) == std::future_status::ready)
        m_state->thread.join();
    else
        m_state->thread.detach();  // it holds its own share of the state
}

// Only reaches the registry, starting its service where the bus can, and opens no calendar. A
// failure comes as reached = false with a problem text.
void EdsCalendar::lookUp(std::shared_ptr<EdsCancel> cancel, Done<bool> done) {
    runJob(*m_state, [cancel = std::move(cancel), done = std::move(done)](State& s) mutable {
        EdsReply<bool> reply;
        std::string why;
        reply.reached = reachRegistry(s, G_CANCELLABLE(cancel->handle()), why) != nullptr;
        reply.value = reply.reached;
        if (!reply.reached) reply.problems.push_back("Velmor calendar: no calendar service answered: " + why);
        finish(done, std::move(reply));
    });
}

void EdsCalendar::events(double from, double to, std::string zone, std::shared_ptr<EdsCancel> cancel,
                         Done<std::vector<CalendarEvent>> done) {
    runJob(*m_state, [from, to, zone = std::move(zone), cancel = std::move(cancel),
                      done = std::move(done)](State& s) mutable {
        EdsReply<std::vector<CalendarEvent>> reply;
        GCancellable* c = G_CANCELLABLE(cancel->handle());
        std::string why;
        ESourceRegistry* registry = reachRegistry(s, c, why);
        if (!registry) {
            reply.problems.push_back("Velmor calendar: no calendar service answered: " + why);
            return finish(done, std::move(reply));
        }
        // Set before any calendar is read: one that cannot be opened adds a problem, and the
        // events of the others still count.
        reply.reached = true;
        ICalTimezone* local = zoneNamed(zone);
        const std::set<std::string> identities = identityAddresses(registry);
        std::vector<CalendarEvent> found;
        std::set<std::string> listed;
        GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
        for (GList* l = sources; l && !g_cancellable_is_cancelled(c); l = l->next) {
            ESource* source = E_SOURCE(l->data);
            listed.insert(textOf(e_source_get_uid(source)));
            ECalClient* client = clientFor(s, source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, c, why);
            if (!client) {
                reply.problems.push_back("Velmor calendar: could not read the calendar \"" +
                                         textOf(e_source_get_display_name(source)) + "\": " + why);
                continue;
            }
            // Set at each read because a cached client may still have the zone of an earlier one;
            // floating times and bare dates are expanded in it.
            e_cal_client_set_default_timezone(client, local);
            Occurrences o{textOf(e_source_get_display_name(source)),
                          workSource(source, E_SOURCE_EXTENSION_CALENDAR), identities, local, &found};
            // o.own began as a copy of the identities, so the address added here counts for this
            // calendar alone.
            addCalendarAddresses(o.own, source, client, c);
            // The window is widened to whole seconds: 10.7 to 20.2 is asked as 10 to 21. The call
            // returns only after the last occurrence, so `o` and `found` can live on the stack.
            e_cal_client_generate_instances_sync(client, static_cast<time_t>(std::floor(from)),
                                                 static_cast<time_t>(std::ceil(to)), c, takeOccurrence, &o);
        }
        g_list_free_full(sources, g_object_unref);
        // Leaves before pruning, because a cancelled loop may have listed only some calendars and
        // pruning would drop the clients of the rest.
        if (g_cancellable_is_cancelled(c)) return finish(done, std::move(reply));
        pruneClients(s, "e:", listed);
        // One order across calendars: by start, then end.
        std::stable_sort(found.begin(), found.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        reply.value = std::move(found);
        finish(done, std::move(reply));
    });
}

namespace {

// One read of the open tasks across every enabled list. Each list's query is sent without waiting
// for its answer, so the service works on it while this thread does other reads (the day's events
// asked beside it); the answer is complete once every list has answered.
struct TaskRead {
    State* state = nullptr;
    std::optional<double> from;
    double to = 0;
    ICalTimezone* local = nullptr;
    std::shared_ptr<EdsCancel> cancel;
    EdsCalendar::Done<std::vector<CalendarReminder>> done;
    EdsReply<std::vector<CalendarReminder>> reply;
    std::vector<CalendarReminder> found;
    std::set<std::string> listed;
    // Lists asked but not yet answered. It is only touched on the store's thread, so it needs no
    // lock.
    int waiting = 0;
    bool sending = true;  // lists are still being asked
};

// Handed to one list's query and freed by takeTasks. Its share keeps the TaskRead alive after the
// job that sent the query has returned.
struct ListRead {
    std::shared_ptr<TaskRead> read;
    std::string name;
};

// Ends the read. A cancelled one answers without a value and prunes nothing, since its `listed`
// may be incomplete.
void completeTasks(TaskRead& read) {
    GCancellable* c = G_CANCELLABLE(read.cancel->handle());
    if (g_cancellable_is_cancelled(c)) return finish(read.done, std::move(read.reply));
    pruneClients(*read.state, "t:", read.listed);
    // due and at may be dereferenced here because takeTasks keeps only tasks that have both.
    std::stable_sort(
        read.found.begin(), read.found.end(),
        [](const CalendarReminder& a, const CalendarReminder& b) { return *a.due->at < *b.due->at; });
    read.reply.value = std::move(read.found);
    finish(read.done, std::move(read.reply));
}

void takeTasks(GObject* object, GAsyncResult* result, gpointer data) {
    // Takes over the ListRead, so it is freed on the way out whatever happens below.
    std::unique_ptr<ListRead> list(static_cast<ListRead*>(data));
    TaskRead& read = *list->read;
    ECalClient* client = E_CAL_CLIENT(object);
    GCancellable* c = G_CANCELLABLE(read.cancel->handle());
    GSList* tasks = nullptr;
    GError* error = nullptr;
    // A failure leaves `tasks` null, so the loop is skipped, but the count below still goes down;
    // otherwise the whole read would wait forever.
    if (!e_cal_client_get_object_list_finish(client, result, &tasks, &error)) {
        read.reply.problems.push_back("Velmor calendar: could not read the list \"" + list->name +
                                      "\": " + takeError(error));
    }
    for (GSList* t = tasks; t && !g_cancellable_is_cancelled(c); t = t->next) {
        auto* comp = static_cast<ICalComponent*>(t->data);
        if (!openTask(comp)) continue;
        auto due = dueOf(comp, client, read.local, c);
        if (!due || !due->at) continue;
        // The window includes its start and not its end: from 100 to 200, a task due at 100 is
        // kept and one at 200 is not. Without `from`, overdue tasks are kept too.
        if ((read.from && *due->at < *read.from) || *due->at >= read.to) continue;
        CalendarReminder r;
        r.id = textOf(i_cal_component_get_uid(comp));
        if (const char* summary = i_cal_component_get_summary(comp); summary && *summary) r.title = summary;
        r.list = list->name;
        r.due = due;
        read.found.push_back(std::move(r));
    }
    // Frees the components, whose texts have been copied by now.
    e_util_free_nullable_object_slist(tasks);
    // The last answer completes the read, unless the job is still sending queries; then the job
    // does it.
    if (--read.waiting == 0 && !read.sending) completeTasks(read);
}

}  // namespace

// The job only sends the queries and returns to the loop; takeTasks collects the answers there,
// and other jobs may run in between.
void EdsCalendar::reminders(std::optional<double> from, double to, std::string zone,
                            std::shared_ptr<EdsCancel> cancel, Done<std::vector<CalendarReminder>> done) {
    runJob(*m_state, [from, to, zone = std::move(zone), cancel = std::move(cancel),
                      done = std::move(done)](State& s) mutable {
        auto read = std::make_shared<TaskRead>();
        // A plain pointer is enough, as the answers run in the loop of the thread that holds the
        // state.
        read->state = &s;
        read->from = from;
        read->to = to;
        read->cancel = std::move(cancel);
        read->done = std::move(done);
        GCancellable* c = G_CANCELLABLE(read->cancel->handle());
        std::string why;
        ESourceRegistry* registry = reachRegistry(s, c, why);
        if (!registry) {
            read->reply.problems.push_back("Velmor calendar: no calendar service answered: " + why);
            return finish(read->done, std::move(read->reply));
        }
        read->reply.reached = true;
        read->local = zoneNamed(zone);
        const std::string query = openTasksDue(from, to);
        GList* lists = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_TASK_LIST);
        for (GList* l = lists; l && !g_cancellable_is_cancelled(c); l = l->next) {
            ESource* source = E_SOURCE(l->data);
            const std::string name = textOf(e_source_get_display_name(source));
            read->listed.insert(textOf(e_source_get_uid(source)));
            ECalClient* client = clientFor(s, source, E_CAL_CLIENT_SOURCE_TYPE_TASKS, c, why);
            if (!client) {
                read->reply.problems.push_back("Velmor calendar: could not read the list \"" + name +
                                               "\": " + why);
                continue;
            }
            e_cal_client_set_default_timezone(client, read->local);
            // Counted before the query is sent, so an answer finds itself included.
            ++read->waiting;
            // The answer comes in this thread's context, which the store's loop runs.
            e_cal_client_get_object_list(client, query.c_str(), c, takeTasks, new ListRead{read, name});
        }
        g_list_free_full(lists, g_object_unref);
        read->sending = false;
        // When no list is enabled or none could be opened, no answer will come, so the read is
        // completed here.
        if (read->waiting == 0) completeTasks(*read);
    });
}

}  // namespace velmor
