#include "tests/app/RenameFault.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

namespace velmor::test {
namespace {

std::mutex g_lock;
std::optional<std::string> g_name;  // guarded by g_lock
std::atomic<int> g_refused{0};

bool refuse(const char* target) {
    std::lock_guard hold(g_lock);
    if (!g_name || !target) return false;
    std::string_view path(target);
    const auto slash = path.rfind('/');
    if ((slash == std::string_view::npos ? path : path.substr(slash + 1)) != *g_name) return false;
    g_refused.fetch_add(1);
    return true;
}

}  // namespace

RenameFault::RenameFault(std::string name) {
    std::lock_guard hold(g_lock);
    g_name = std::move(name);
    g_refused = 0;
}

RenameFault::~RenameFault() {
    std::lock_guard hold(g_lock);
    g_name.reset();
}

int RenameFault::refused() const {
    return g_refused.load();
}

}  // namespace velmor::test

extern "C" int rename(const char* from, const char* to) noexcept {
    if (velmor::test::refuse(to)) {
        errno = EIO;
        return -1;
    }
    static auto* const real =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    if (velmor::test::refuse(to)) {
        errno = EIO;
        return -1;
    }
    static auto* const real =
        reinterpret_cast<int (*)(int, const char*, int, const char*)>(::dlsym(RTLD_NEXT, "renameat"));
    return real(fromFolder, from, toFolder, to);
}
