/*
 * Tests an X display by connecting: xcb_connect hands back an object even on failure, so its error
 * state decides.
 */
#include <xcb/xcb.h>

#include "platform/display/PlatformChoice.h"

namespace velmor {

bool xDisplayOpens(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool opens = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return opens;
}

}  // namespace velmor
