#include "Velmor/folder/VelmorFolder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QSettings>
#include <vector>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/PathText.h"

namespace velmor {

VelmorFolder::VelmorFolder(QSettings* settings, std::string supportDir, std::string home, PanelRun panels,
                           QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_supportDir(std::move(supportDir)),
      m_home(std::move(home)),
      m_panels(std::move(panels)) {}

std::optional<std::string> VelmorFolder::data() const {
    if (!m_top) return std::nullopt;
    return *m_top + "/data";
}

bool VelmorFolder::isProductFolder(const std::string& path) {
    return pathtext::isFolder(path + "/engine") && pathtext::isFolder(path + "/data");
}

namespace {

// The user's own private group (named for the user, with no other members): many systems give
// new folders group write for it, and nobody else is in it.
bool ownPrivateGroup(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) != 0 || !found) return false;
    return !found->gr_mem || !found->gr_mem[0];
}

// Another user's folder, or one others may write to, could put its own jobs and settings in front
// of Velmor. Links are followed: a link to the user's own folder is that folder.
bool ownAndClosed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || ownPrivateGroup(st.st_gid);
}

}  // namespace

std::optional<std::string> VelmorFolder::refusal(const std::string& path) {
    const std::string name = pathtext::lastComponent(path);
    if (!isProductFolder(path)) return name + " is not an Velmor folder: it needs engine/ and data/ inside.";
    for (const std::string& p : {path, path + "/engine", path + "/data"}) {
        if (!ownAndClosed(p))
            return name + " is not safe to use: it belongs to another user, or other people can change it.";
    }
    return std::nullopt;
}

bool VelmorFolder::use(const std::string& path, bool save, const std::optional<std::string>& movedFrom) {
    const std::string standard = pathtext::standardised(path);
    if (auto refused = refusal(standard)) {
        m_problem = *refused;
        appendAppLog("Velmor folder: refused " + path + (isProductFolder(standard) ? ": " + *refused : ""));
        emit changed();
        return false;
    }
    if (movedFrom) emit moved(*movedFrom, standard);
    m_top = standard;
    m_problem.reset();
    m_grantNotKept = false;
    m_isDemo = false;
    m_settings->setValue(kPathKey, QString::fromStdString(standard));
    if (save) {
        // The grant is the chosen path itself; it is kept when the settings file takes it.
        m_settings->setValue(kBookmarkKey, QString::fromStdString(standard));
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) {
            m_grantNotKept = true;
            appendAppLog("Velmor folder: grant not kept: the settings file could not be written");
        }
    }
    appendAppLog("Velmor folder: " + path);
    emit changed();
    emit switched(true);
    return true;
}

void VelmorFolder::restore() {
    const QString saved = m_settings->value(kBookmarkKey).toString();
    if (saved.isEmpty()) return;
    const std::string path = pathtext::standardised(saved.toStdString());
    if (!pathtext::exists(path)) appendAppLog("Velmor folder: the saved grant no longer resolves");
    std::optional<std::string> movedFrom;
    const QString stored = m_settings->value(kPathKey).toString();
    if (!stored.isEmpty() && stored.toStdString() != path) movedFrom = stored.toStdString();
    // A folder that is gone is refused by use(), which shows the problem line.
    use(path, false, movedFrom);
}

void VelmorFolder::choose() {
    if (!m_panels) return;
    PanelRequest request;
    request.title = "Your Velmor Folder";
    request.prompt = "Use This Folder";
    request.message = "Choose your Velmor folder (it holds engine and data).";
    request.startDir = chooseStart();
    request.chooseFolders = true;
    request.multiple = false;
    auto chosen = m_panels(request);
    if (!chosen || chosen->empty()) return;
    use(chosen->front(), true, std::nullopt);
}

std::string VelmorFolder::chooseStart() const {
    const std::string candidate = m_home + "/Velmor";
    return pathtext::exists(candidate) ? candidate : m_home;
}

void VelmorFolder::useDemo(const std::string& path) {
    m_top = pathtext::standardised(path);
    m_isDemo = true;
    m_problem.reset();
    appendAppLog("Velmor folder: Zazo (demo) at " + path);
    emit changed();
    emit switched(false);
}

void VelmorFolder::leaveDemo() {
    if (!m_isDemo) return;
    m_isDemo = false;
    m_top.reset();
    emit changed();
    if (!m_settings->value(kBookmarkKey).toString().isEmpty()) restore();
    // A saved folder that is refused leaves no folder at all: the services leave the demo too.
    if (!m_top) emit switched(false);
}

}  // namespace velmor
