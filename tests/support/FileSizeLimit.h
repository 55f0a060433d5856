#pragma once
// A full disk, for as long as one of these lives: RLIMIT_FSIZE caps every file this process writes
// at `bytes`, so a write that would pass the cap is cut short and the next one fails with EFBIG,
// as writes on a full file system are. SIGXFSZ, which would end the process, is ignored meanwhile.
// The limit is the whole process's: use it only while no other thread of the test writes a file
// it should not fail.

#include <signal.h>
#include <sys/resource.h>

namespace velmor::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_signal);
        rlimit capped = m_before;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        ::sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    struct sigaction m_signal {};
};

}  // namespace velmor::test
