#include <unistd.h>

#include <string>
#include <vector>

#include "shared/files/WriteAll.h"
#include "sweep/SandboxSweep.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    const int status = velmor::SandboxSweep::forThisProcess().run(args, out, err);
    velmor::writeAll(STDOUT_FILENO, out);
    velmor::writeAll(STDERR_FILENO, err);
    return status;
}
