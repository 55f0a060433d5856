#include "shared/guard/GuardContext.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shared/files/AccountHome.h"

namespace velmor {

namespace {

std::string lookUpHome() {
    return accountHomeFolder();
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
