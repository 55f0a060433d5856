/*
 * Derives one key per link from the secret and both nonces, then tags outgoing bodies and checks
 * incoming ones with it. Both ends must pass the nonces dialler first and differ in iDialled,
 * which swaps the two direction words so that one side's sending word is the other's receiving
 * word. Each direction has its own counter, and one lock guards both.
 */
#include "shared/link/FrameSeal.h"

#include <string.h>

#include "shared/link/HelperFrame.h"

namespace velmor {

static_assert(FrameSeal::kKeyLabel.size() == 31);
static_assert(FrameSeal::kDialledWord.size() == 7 && FrameSeal::kAnsweredWord.size() == 8);

FrameSeal::FrameSeal(const SecretBytes& secret, const Nonce& diallerNonce, const Nonce& answererNonce,
                     bool iDialled)
    : m_sending(iDialled ? kDialledWord : kAnsweredWord),
      m_receiving(iDialled ? kAnsweredWord : kDialledWord) {
    Digest32 key = HmacSha256::oneShot(secret.data(), secret.size(),
                                       {kKeyLabel, bytesView(diallerNonce), bytesView(answererNonce)});
    m_key = std::make_unique<HmacSha256>(key.data(), key.size());
    // A plain memset of a dying local may be optimised away; explicit_bzero is not.
    explicit_bzero(key.data(), key.size());
}

Digest32 FrameSeal::mac(std::string_view word, std::uint64_t counter, std::string_view body) const {
    std::uint8_t count[8];
    // Most significant byte first: counter 1 is seven zero bytes and then 1.
    for (int i = 0; i < 8; ++i) count[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return m_key->of({word, bytesView(count, sizeof count), body});
}

Digest32 FrameSeal::sealNext(std::string_view body) {
    // The lock spans tag and increment, so two calls cannot use the same counter value.
    std::lock_guard guard(m_lock);
    Digest32 tag = mac(m_sending, m_sent, body);
    ++m_sent;
    return tag;
}

WireResult<std::string_view> FrameSeal::open(std::string_view framed) {
    // A tag with nothing behind it is refused too: 33 bytes is the shortest input that goes on to
    // the check.
    if (framed.size() <= HelperFrame::kTagBytes) return HelperWire::Failure::proofFailed();
    std::string_view body = framed.substr(HelperFrame::kTagBytes);
    std::lock_guard guard(m_lock);
    Digest32 want = mac(m_receiving, m_received, body);
    if (!HmacSha256::same(reinterpret_cast<const std::uint8_t*>(framed.data()), want.data(), want.size()))
        return HelperWire::Failure::proofFailed();
    ++m_received;
    return body;
}

std::uint64_t FrameSeal::sent() const {
    std::lock_guard guard(m_lock);
    return m_sent;
}

std::uint64_t FrameSeal::received() const {
    std::lock_guard guard(m_lock);
    return m_received;
}

}  // namespace velmor
