#include <unistd.h>

#include <string>
#include <vector>

#include "sweep/SandboxSweep.h"

namespace {

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    const int status = velmor::SandboxSweep::forThisProcess().run(args, out, err);
    writeAll(STDOUT_FILENO, out);
    writeAll(STDERR_FILENO, err);
    return status;
}
