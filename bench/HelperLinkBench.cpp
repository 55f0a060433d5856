// The helper link's costs: sealed request/reply round trips per second over a real socket pair,
// and frame encode+seal and open+verify for 1 KiB and 1 MiB bodies.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <future>
#include <thread>

#include "shared/link/FrameCodec.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/SocketChannel.h"

namespace velmor {
namespace {

// Sizes the payload so that the JSON text with its wrapper comes to bodyBytes. The wrapper is 29
// characters, so 1,024 leaves 995 for the payload. Sizes of 29 or less give an empty payload
// instead of wrapping below zero. The letter p needs no JSON escaping, so the length holds.
HelperFrame frameWithBody(std::size_t bodyBytes) {
    HelperFrame f;
    f.kind = "reply";
    std::size_t wrapper = std::string(R"({"kind":"reply","payload":""})").size();
    f.payload = std::string(bodyBytes > wrapper ? bodyBytes - wrapper : 0, 'p');
    return f;
}

// The seal and frame are built once outside the loop, so key setup is not timed. Throughput counts
// the requested body size, not the bytes on the wire.
void BM_EncodeAndSeal(benchmark::State& state) {
    auto secret = LaunchSecret::generate();
    FrameSeal seal(secret.bytes(), HelperProof::freshNonce(), HelperProof::freshNonce(), true);
    HelperFrame frame = frameWithBody(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = FrameCodec::encode(frame, &seal);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeAndSeal)->Arg(1024)->Arg(1048576);

void BM_OpenAndVerify(benchmark::State& state) {
    auto secret = LaunchSecret::generate();
    Nonce a = HelperProof::freshNonce(), b = HelperProof::freshNonce();
    // Both seals need the same secret and the same nonces in the same order; only the last
    // argument differs between the two ends.
    FrameSeal sender(secret.bytes(), a, b, true);
    FrameSeal receiver(secret.bytes(), a, b, false);
    HelperFrame frame = frameWithBody(static_cast<std::size_t>(state.range(0)));
    // Frames are sealed ahead in batches outside the timing, since each counter opens once.
    std::vector<std::string> batch;
    // Equals the empty batch's size at the start, so the first iteration already fills it.
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            state.PauseTiming();
            batch.clear();
            // Refills after every 64 frames, which holds about 64 MiB for the 1 MiB case. The
            // length prefix is cut off because decode is given the body alone. Frames are opened
            // in the order they were sealed.
            for (int i = 0; i < 64; ++i)
                batch.push_back(FrameCodec::encode(frame, &sender)->substr(HelperFrame::kLengthBytes));
            next = 0;
            state.ResumeTiming();
        }
        auto opened = FrameCodec::decode(batch[next++], &receiver);
        if (!opened) state.SkipWithError("a frame did not open");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndVerify)->Arg(1024)->Arg(1048576);

void BM_SealedRoundTrip(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto helper = std::make_shared<SocketChannel>(fds[0]);
    auto app = std::make_shared<SocketChannel>(fds[1]);
    auto secret = LaunchSecret::generate();
    // Dialling runs on its own thread because the two sides of the handshake have to talk to each
    // other while answer runs here.
    auto dialling =
        std::async(std::launch::async, [&] { return HelperHandshake::dial(*helper, secret, 1, "/h"); });
    if (!HelperHandshake::answer(*app, secret) || !dialling.get()) {
        state.SkipWithError("the link did not pair");
        return;
    }
    // Plays the helper's side until receive gives nothing or a send fails. It uses helper by
    // reference, so it must be joined before this function returns.
    std::thread echo([&] {
        for (;;) {
            auto request = helper->receive(30);
            if (!request) return;
            HelperFrame reply;
            reply.kind = "reply";
            reply.id = request->id;
            reply.ok = true;
            reply.payload = "{}";
            if (!helper->send(reply)) return;
        }
    });
    HelperFrame request;
    request.kind = "request";
    request.verb = "cards";
    std::int64_t id = 0;
    for (auto _ : state) {
        request.id = ++id;
        if (!app->send(request)) state.SkipWithError("send failed");
        auto reply = app->receive(5);
        // Only one request is in flight at a time, so the next frame must carry the id just sent.
        if (!reply || reply->id != id) state.SkipWithError("no reply");
    }
    // Must come before the join: it ends the echo thread's receive, which would otherwise hold the
    // join up until its own timeout.
    app->shutDown();
    echo.join();
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is needed because much of the work happens on the echo thread, which this thread's CPU
// time would leave out.
BENCHMARK(BM_SealedRoundTrip)->UseRealTime();

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
