/* The sending side of hook_burst.py: hook events into the app's socket as fast as the app takes
 * them, so the burst measures the app and not the sender. Reads the events from a file, one JSON
 * line each, sessions one after another with `per` lines each; `senders` processes each take the
 * next session and send its lines in order, one blocking connection per line as the relay sends
 * them (connect, the line, shut the writing side, read until the app closes). Processes, not
 * threads: the app gives each peer process only its share of readers, and real relays are one
 * process each.
 *
 *   hook-burst-sender SOCKET EVENTS-FILE LINES-PER-SESSION SENDERS [RATE SECONDS]
 *
 * With RATE and SECONDS it sends at a steady RATE lines a second for SECONDS instead: each sender
 * owns every SENDERS-th session and goes round them, one line of each in turn, each session's
 * lines over and over in their order. A sender that falls behind its pace sends at once, so the
 * rate reached says whether the app kept up.
 *
 * Prints the lines sent, those refused and the seconds the sending took. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static struct sockaddr_un address;
static char** lines;
static size_t* lengths;
static size_t lineCount, perSession;
// Shared by the sender processes.
struct Shared {
    atomic_size_t nextSession;
    atomic_size_t refused;
    atomic_size_t sent;
};
static double rate, seconds;
static int senderCount;
static struct Shared* shared;

static int sendLine(const char* line, size_t length) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int ok = connect(fd, (struct sockaddr*)&address, sizeof address) == 0;
    for (size_t done = 0; ok && done < length;) {
        ssize_t n = send(fd, line + done, length - done, MSG_NOSIGNAL);
        if (n <= 0)
            ok = 0;
        else
            done += (size_t)n;
    }
    if (ok) {
        char sink[4096];
        shutdown(fd, SHUT_WR);
        while (read(fd, sink, sizeof sink) > 0) {
        }
    }
    close(fd);
    return ok;
}

static double since(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static void pacedSender(int index, const struct timespec* start) {
    size_t sessions = lineCount / perSession;
    if ((size_t)index >= sessions) return;
    size_t mine = (sessions - (size_t)index + (size_t)senderCount - 1) / (size_t)senderCount;
    const double step = (double)senderCount / rate;
    for (size_t k = 0;; ++k) {
        // The k-th line of this sender is due at k steps, offset so the senders interleave.
        double due = ((double)k + (double)index / senderCount) * step;
        if (due >= seconds) return;
        double wait = due - since(start);
        if (wait > 0) {
            struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
            nanosleep(&t, NULL);
        }
        size_t session = (size_t)index + (k % mine) * (size_t)senderCount;
        size_t line = session * perSession + (k / mine) % perSession;
        if (sendLine(lines[line], lengths[line]))
            atomic_fetch_add(&shared->sent, 1);
        else
            atomic_fetch_add(&shared->refused, 1);
    }
}

static void sender(void) {
    for (;;) {
        size_t session = atomic_fetch_add(&shared->nextSession, 1);
        size_t first = session * perSession;
        if (first >= lineCount) return;
        for (size_t i = first; i < first + perSession && i < lineCount; ++i)
            if (!sendLine(lines[i], lengths[i])) atomic_fetch_add(&shared->refused, 1);
    }
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        fprintf(stderr,
                "usage: hook-burst-sender SOCKET EVENTS-FILE LINES-PER-SESSION SENDERS [RATE SECONDS]\n");
        return 2;
    }
    if (argc == 7) {
        rate = strtod(argv[5], NULL);
        seconds = strtod(argv[6], NULL);
        if (!(rate > 0) || !(seconds > 0)) return 2;
    }
    if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    perSession = (size_t)strtoul(argv[3], NULL, 10);
    int senders = atoi(argv[4]);
    senderCount = senders;
    if (perSession == 0 || senders < 1 || senders > 1024) return 2;
    shared = mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 2;
    FILE* file = fopen(argv[2], "r");
    if (!file) return 2;
    size_t capacity = 1024;
    lines = malloc(capacity * sizeof *lines);
    lengths = malloc(capacity * sizeof *lengths);
    char* line = NULL;
    size_t size = 0;
    ssize_t got;
    while ((got = getline(&line, &size, file)) > 0) {
        if (lineCount == capacity) {
            capacity *= 2;
            lines = realloc(lines, capacity * sizeof *lines);
            lengths = realloc(lengths, capacity * sizeof *lengths);
        }
        lines[lineCount] = malloc((size_t)got);
        memcpy(lines[lineCount], line, (size_t)got);
        lengths[lineCount++] = (size_t)got;
    }
    free(line);
    fclose(file);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < senders; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            if (rate > 0)
                pacedSender(i, &start);
            else
                sender();
            _exit(0);
        }
        if (pid < 0) {
            perror("fork");
            return 1;
        }
    }
    while (wait(NULL) > 0) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    size_t count = rate > 0 ? (size_t)atomic_load(&shared->sent) : lineCount;
    printf("%zu %zu %.6f\n", count, (size_t)atomic_load(&shared->refused),
           (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}
