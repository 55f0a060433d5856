#include "Velmor/summary/VelmorStore.h"

#include <sys/stat.h>

#include <algorithm>

#include "Velmor/sheet/SheetFileRead.h"
#include "platform/watch/FileWatch.h"

namespace velmor {
namespace {

constexpr const char* kFolder = ".summary";

template <class T>
bool publish(std::optional<T>& held, std::optional<T> fresh) {
    if (held == fresh) return false;
    held = std::move(fresh);
    return true;
}

}  // namespace

VelmorStore::VelmorStore(Deps services, QObject* parent) : QObject(parent), m_s(std::move(services)) {}

VelmorStore::~VelmorStore() {
    if (!m_s.clock) return;
    m_s.clock->cancel(m_look);
    m_s.clock->cancel(m_delivery);
    for (Clock::Ticket t : m_soon) m_s.clock->cancel(t);
}

void VelmorStore::start() {
    if (!m_scopedRoot || !m_watch) {
        // Adopted before ".summary" was made: look again now.
        attach();
    } else {
        reload();
        // inotify drops a folder that was deleted; one made again under the same inode number
        // would otherwise go unwatched.
        m_watch->add(*m_velmorRoot + "/" + kFolder);
    }
}

void VelmorStore::startSoon() {
    if (!m_scopedRoot || !m_watch) {
        start();
        return;
    }
    // Each call reads again on its own; none replaces another.
    auto ticket = std::make_shared<Clock::Ticket>(0);
    *ticket = m_s.clock->callAfter(kSoonSeconds, [this, ticket] {
        m_soon.erase(std::remove(m_soon.begin(), m_soon.end(), *ticket), m_soon.end());
        reload();
    });
    m_soon.push_back(*ticket);
}

void VelmorStore::restart() {
    m_watch.reset();
    m_awaiting.reset();
    if (m_delivery) {
        m_s.clock->cancel(m_delivery);
        m_delivery = 0;
    }
    m_scopedRoot.reset();
    m_velmorRoot.reset();
    attach();
}

void VelmorStore::attach() {
    if (!m_scopedRoot) {
        const auto top = m_s.top ? m_s.top() : std::nullopt;
        if (top) {
            m_scopedRoot = top;
            m_velmorRoot = m_s.data ? m_s.data() : std::nullopt;
        }
    }
    reload();
    // Nothing chosen: choosing a folder restarts the store.
    if (!m_velmorRoot) return;
    const std::string folder = *m_velmorRoot + "/" + kFolder;
    struct stat st {};
    // The folder itself may not be a link: what is watched is what is read.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !m_s.makeWatch) {
        awaitFolder();
        return;
    }
    auto watch = m_s.makeWatch();
    watch->setHandler([this](const std::string&) { onWatchEvent(); });
    if (!watch->add(folder)) {
        awaitFolder();
        return;
    }
    m_watch = std::move(watch);
    m_watchedDev = static_cast<std::uint64_t>(st.st_dev);
    m_watchedIno = static_cast<std::uint64_t>(st.st_ino);
    m_awaiting.reset();
}

void VelmorStore::awaitFolder() {
    if (m_awaiting || !m_velmorRoot || !m_s.makeWatch || !m_s.clock) return;
    struct stat st {};
    // No data folder yet: the next start (a run ends, the home view opens) looks again.
    if (::stat(m_velmorRoot->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    auto watch = m_s.makeWatch();
    // Every event of one turn is one look.
    watch->setHandler([this](const std::string&) { lookSoon(); });
    if (!watch->add(*m_velmorRoot)) return;
    m_awaiting = std::move(watch);
    // Made again before the watch was on: no event will tell of it.
    const std::string folder = *m_velmorRoot + "/" + kFolder;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) lookSoon();
}

void VelmorStore::lookSoon() {
    if (m_look) return;
    m_look = m_s.clock->callAfter(0, [this] {
        m_look = 0;
        if (!m_watch) attach();
    });
}

void VelmorStore::onWatchEvent() {
    // Every event of one turn of the event loop is one delivery: an in-place write gives many.
    if (m_delivery || !m_s.clock) return;
    m_delivery = m_s.clock->callAfter(0, [this] {
        m_delivery = 0;
        deliver();
    });
}

bool VelmorStore::summaryFolderGone() const {
    if (!m_velmorRoot) return true;
    struct stat st {};
    const std::string folder = *m_velmorRoot + "/" + kFolder;
    return ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
           static_cast<std::uint64_t>(st.st_dev) != m_watchedDev ||
           static_cast<std::uint64_t>(st.st_ino) != m_watchedIno;
}

void VelmorStore::deliver() {
    const bool gone = m_watch && summaryFolderGone();
    ++m_revision;
    emit revisionChanged();
    if (gone) {
        m_watch.reset();
        reload();
        awaitFolder();
    } else {
        reload();
        // inotify drops a folder that was deleted; one made again under the same inode number
        // would otherwise go unwatched.
        m_watch->add(*m_velmorRoot + "/" + kFolder);
    }
}

std::optional<std::string> VelmorStore::readFile(const char* name) const {
    // Read below the data folder, so neither the file nor ".summary" may lead out of it. The JSON
    // reader refuses bytes that are not UTF-8, so they are not checked twice.
    auto read =
        SheetFileRead::regularFile(*m_velmorRoot, std::string(kFolder) + "/" + name, kFileLimit, false);
    if (read.refusal != SheetFileRead::Refusal::None) return std::nullopt;
    return std::move(read.text);
}

void VelmorStore::reload() {
    if (!m_velmorRoot) {
        m_summary.reset();
        emit summaryChanged();
        m_forYou.reset();
        emit forYouChanged();
        m_todayWords.reset();
        emit todayWordsChanged();
        return;
    }
    // One file at a time, each published before the next is read.
    {
        const auto bytes = readFile("summary.json");
        if (publish(m_summary, bytes ? VelmorSummary::decode(*bytes) : std::nullopt)) emit summaryChanged();
    }
    {
        const auto bytes = readFile("for-you.json");
        if (publish(m_forYou, bytes ? VelmorForYou::decode(*bytes) : std::nullopt)) emit forYouChanged();
    }
    {
        const auto bytes = readFile("today.json");
        if (publish(m_todayWords, bytes ? VelmorTodayWords::decode(*bytes) : std::nullopt)) {
            emit todayWordsChanged();
        }
    }
}

void VelmorStore::raiseNotNow() {
    ++m_notNowRevision;
    emit notNowRevisionChanged();
}

std::vector<VelmorForYou::Need> VelmorStore::visibleNeeds(Time now) const {
    if (!m_forYou) return {};
    return m_forYou->visibleNeeds(
        [this, now](const std::string& key) { return m_s.hidden && m_s.hidden(key, now); });
}

int VelmorStore::needsCount() const {
    if (m_forYou) {
        const Time now = m_s.wallNow ? m_s.wallNow() : std::chrono::system_clock::now();
        return static_cast<int>(visibleNeeds(now).size());
    }
    if (m_summary) return static_cast<int>(m_summary->todo().size());
    return 0;
}

std::optional<VelmorForYou::Decision> VelmorStore::ringDecision() const {
    if (!m_forYou) return std::nullopt;
    std::optional<VelmorForYou::Decision> best;
    for (VelmorForYou::Decision& d : m_forYou->ringDecisions()) {
        if (!best) {
            best = std::move(d);
            continue;
        }
        const auto days = d.daysToRevisit.value_or(0);
        const auto bestDays = best->daysToRevisit.value_or(0);
        if (days < bestDays || (days == bestDays && d.key < best->key)) best = std::move(d);
    }
    return best;
}

}  // namespace velmor
