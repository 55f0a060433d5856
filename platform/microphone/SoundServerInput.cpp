// The sound server's side of microphoneInUse(), through libpulse: the server's default source and
// whether its state is RUNNING, which it is while any program records from it.

#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/microphone/MicrophoneInUse.h"

namespace velmor {
namespace {

// State of one question to the server, passed to the callbacks as their user pointer. `done` ends
// the loop; `running` stays empty when no answer was obtained, which differs from a plain false.
struct Query {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool asked = false;
    bool done = false;
    std::optional<bool> running;

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* q = static_cast<Query*>(self);
        // The end marker comes in a call of its own, after any source. If no source came before
        // it, the answer is false.
        if (eol != 0) {
            q->done = true;
            if (!q->running) q->running = false;
            return;
        }
        if (info) q->running = info->state == PA_SOURCE_RUNNING;
    }

    static void onServer(pa_context* c, const pa_server_info* info, void* self) {
        auto* q = static_cast<Query*>(self);
        if (!info || !info->default_source_name) {
            q->running = false;
            q->done = true;
            return;
        }
        pa_operation* op = pa_context_get_source_info_by_name(c, info->default_source_name, onSource, q);
        // When the request cannot be made, `done` without `running` makes the result none.
        if (op)
            pa_operation_unref(op);
        else
            q->done = true;
    }
};

}  // namespace

// Runs a private main loop on the calling thread, so the callbacks run inside the dispatch below
// and can use the Query on this stack.
std::optional<bool> soundServerInputRunning() {
    Query q;
    q.loop = pa_mainloop_new();
    if (!q.loop) return std::nullopt;
    q.context = pa_context_new(pa_mainloop_get_api(q.loop), "Velmor");
    // Never start a sound server only to ask it whether anyone records.
    if (q.context && pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!q.done) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const pa_context_state_t state = pa_context_get_state(q.context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The context becomes ready only after some turns of the loop, and stays ready in
            // later ones; `asked` keeps the question to one.
            if (state == PA_CONTEXT_READY && !q.asked) {
                q.asked = true;
                pa_operation* op = pa_context_get_server_info(q.context, Query::onServer, &q);
                if (!op) break;
                pa_operation_unref(op);
            }
            // The wait is in microseconds and shrinks each turn: after 200 ms, 300000 are left.
            if (pa_mainloop_prepare(q.loop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(q.loop) < 0 || pa_mainloop_dispatch(q.loop) < 0)
                break;
        }
    }
    const std::optional<bool> answer = q.done ? q.running : std::nullopt;
    // The context uses the loop's API, so it must go before the loop is freed.
    if (q.context) {
        pa_context_disconnect(q.context);
        pa_context_unref(q.context);
    }
    pa_mainloop_free(q.loop);
    return answer;
}

bool microphoneInUse() {
    // The sound cards are looked at both when the server gives no answer and when it says false.
    return soundServerInputRunning().value_or(false) || alsaCaptureRunning();
}

}  // namespace velmor
