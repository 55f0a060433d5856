#pragma once
// The pointer moved through XTest, with the system's libraries found at run time, so a test or a
// benchmark needs no X development files.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmor::test {

class XTestMouse {
public:
    XTestMouse() {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XCloseDisplay"));
        m_sync = reinterpret_cast<int (*)(void*, int)>(dlsym(m_x11, "XSync"));
        m_motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(
            dlsym(m_xtst, "XTestFakeMotionEvent"));
        if (open && m_close && m_sync && m_motion) m_display = open(nullptr);
    }
    ~XTestMouse() {
        if (m_display) m_close(m_display);
    }
    XTestMouse(const XTestMouse&) = delete;
    XTestMouse& operator=(const XTestMouse&) = delete;

    bool ok() const { return m_display != nullptr; }
    // Returns once the server has made the move.
    void put(int x, int y) {
        m_motion(m_display, -1, x, y, 0);
        m_sync(m_display, 0);
        m_x = x;
        m_y = y;
    }
    // A straight glide at 60 Hz in steps of at most 12 points; false when `stop` was set.
    bool glide(int x, int y, const std::atomic<bool>* stop = nullptr) {
        const int steps = std::max(1, std::max(std::abs(x - m_x), std::abs(y - m_y)) / 12);
        const int x0 = m_x, y0 = m_y;
        for (int i = 1; i <= steps; ++i) {
            if (stop && *stop) return false;
            put(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps);
            std::this_thread::sleep_for(std::chrono::microseconds(16'667));
        }
        return true;
    }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    int (*m_close)(void*) = nullptr;
    int (*m_sync)(void*, int) = nullptr;
    int (*m_motion)(void*, int, int, int, unsigned long) = nullptr;
    int m_x = 0, m_y = 0;
};

}  // namespace velmor::test
