#pragma once
// What Velmor says once its package was removed under it (its program marked deleted, its runner
// files gone): the helper card, Setup's steps, Today's notice and the problem lines say the same,
// and each offers to quit.

#include <QCoreApplication>

#include "Velmor/core/AppLog.h"

namespace velmor::removed {

constexpr const char* kTitle = "Velmor was uninstalled";
constexpr const char* kExplanation =
    "Velmor's program and its files were removed from this computer, so there is no helper to "
    "update from. Quit Velmor now; install it again to keep using it.";
constexpr const char* kQuit = "Quit Velmor";

inline void quit() {
    appendAppLog("Velmor: Quit, as Velmor was uninstalled");
    QCoreApplication::quit();
}

}  // namespace velmor::removed
