#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread (through a self-pipe), so an
// ending asked for by the system passes through the application's ordered shut-down.

#include <functional>

namespace velmor {

// Installs the handlers once; later calls replace the callback.
bool onTermSignals(std::function<void(int signal)> callback);

}  // namespace velmor
