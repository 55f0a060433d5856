/* The floor for the guard hook's benchmark: the least a guard hook can do, in plain C. Spawns one
 * child (itself, with "child") that connects to the socket named by its argument, writes one
 * request line and reads the one-line answer; the parent waits for it and exits 0. */
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int roundTrip(const char* path) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) return 1;
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
        static const char line[] = "{\"verb\":\"guard\"}\n";
        char answer[256];
        (void)!write(fd, line, sizeof line - 1);
        (void)!read(fd, answer, sizeof answer);
    }
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "child") == 0) return roundTrip(argv[2]);
    if (argc < 2) return 0;
    char* args[] = {argv[0], "child", argv[1], NULL};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], NULL, NULL, args, environ) == 0) waitpid(pid, NULL, 0);
    return 0;
}
