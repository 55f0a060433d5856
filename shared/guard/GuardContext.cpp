#include "shared/guard/GuardContext.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmor {

namespace {

std::string lookUpHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    const char* env = std::getenv("HOME");
    if (env && env[0] == '/') return env;
    return "/";
}

}  // namespace

// Read once: every decision builds a context, and the account's home does not move while the
// process runs.
std::string guardHomeFolder() {
    static const std::string home = lookUpHome();
    return home;
}

GuardContext::GuardContext() : home(guardHomeFolder()) {}

GuardContext GuardContext::fromLocal(const GuardLocal& local) {
    GuardContext context;
    context.denied = local.denied;
    context.deniedWrite = local.deniedWrite.value_or(std::vector<std::string>{});
    context.handIn = local.handIn;
    return context;
}

}  // namespace velmor
