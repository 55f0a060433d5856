/* The floor for the hook relay's benchmark: the least a relay can do, in plain C. Connects to
 * the socket named by its argument, writes one line and exits 0. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof addr.sun_path) return 0;
    strcpy(addr.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
        static const char line[] = "{\"hook_event_name\":\"PostToolUse\"}\n";
        (void)!write(fd, line, sizeof line - 1);
    }
    close(fd);
    return 0;
}
