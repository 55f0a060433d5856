/*
 * Makes one request to the helper over the "shims.sock" socket in a given folder and returns its
 * one reply. secret() loads the key that ask() needs for the handshake, which must succeed before
 * the request is sent. ask() opens a new connection each time and keeps no state between calls;
 * ping() is ask() with a fixed verb and a stricter look at the reply.
 */
#include "velmor_helper/door/ShimClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "shared/link/ShimHandshake.h"
#include "shared/link/SocketChannel.h"
#include "shared/link/SocketTransport.h"

namespace velmor {

std::optional<SessionSecret> ShimClient::secret(const std::string& keyFile) {
    // O_NOFOLLOW makes the open fail if the key file is itself a symbolic link.
    int fd = ::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[80];
    // One read of at most 80 bytes; an empty file or a failed read gives no secret. The whitespace
    // trimmed below lets a key file end with a newline.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 1) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return SessionSecret::fromHex(text);
}

WireResult<HelperFrame> ShimClient::ask(const std::string& folder, const std::string& session,
                                        const SessionSecret& secret, const std::string& verb,
                                        const std::optional<std::string>& payload, double wait) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    SocketTransport transport(folder + "/shims.sock");
    auto dialled = transport.dialSocket();
    if (!dialled) return dialled.failure();
    auto channel = dialled.value();
    // The wait bounds the whole exchange, handshake included: a helper that takes the connection
    // and then says nothing is given up on when the wait is over. No thread watches the time, so
    // the guard hook, which asks before every tool call, starts none.
    channel->limit(deadline);
    // Used for failures once the channel exists, so the connection is shut down before the error
    // goes back. A failed dial returns earlier, with no channel to close.
    auto fail = [&](HelperWire::Failure failure) -> WireResult<HelperFrame> {
        channel->shutDown();
        return failure;
    };
    if (auto paired = ShimHandshake::dial(*channel, session, secret.bytes()); !paired)
        return fail(paired.failure());
    HelperFrame request;
    request.kind = "request";
    request.id = 1;
    request.verb = verb;
    request.payload = payload;
    if (auto sent = channel->send(request); !sent) return fail(sent.failure());
    auto answer = channel->receive(wait);
    if (!answer) return fail(answer.failure());
    // The request went out with id 1, so only a "reply" with that same id counts. Anything else
    // becomes a refusal with the helper's reason, or "no" if it gave none.
    if (answer->kind != "reply" || answer->id != std::optional<std::int64_t>(1))
        return fail(HelperWire::Failure::refused(answer->why.value_or("no")));
    channel->shutDown();
    return answer;
}

WireResult<void> ShimClient::ping(const std::string& folder, const std::string& session,
                                  const SessionSecret& secret) {
    auto answer = ask(folder, session, secret, "ping", std::nullopt, kPingWait);
    if (!answer) return answer.failure();
    // ask() does not look at ok, so its other callers must. Here a missing ok differs from true
    // and counts as a refusal, just like false.
    if (answer->ok != std::optional<bool>(true))
        return HelperWire::Failure::refused(answer->why.value_or("no"));
    return {};
}

}  // namespace velmor
