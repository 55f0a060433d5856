#pragma once
// The two X requests the desktop facilities share: naming an atom and reading a window property
// of 32-bit values. Blocking round trips on the caller's connection.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmor::xcb {

// XCB_ATOM_NONE when the server has no such atom (with onlyIfExists) or does not answer.
inline xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The first `most` 32-bit values of a window property; empty when it cannot be read.
inline std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                                             xcb_atom_t type, std::uint32_t most) {
    std::vector<std::uint32_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, most), nullptr);
    if (r && r->format == 32) {
        auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

}  // namespace velmor::xcb
