#pragma once
// What the link host needs of the project store: the add-on switches. The store itself (grants,
// places, "projects.json") is built elsewhere; the helper reaches it through this interface.

#include <string>

#include "shared/guard/ServerSwitchWire.h"

namespace velmor {

class ProjectStore {
public:
    virtual ~ProjectStore() = default;
    // The add-on servers the store knows, with their ask-each-call flags.
    virtual ServerSwitchList switches() = 0;
    // Records whether calls to that server's tools are asked for each time. Reports no failure.
    virtual void setAsk(const std::string& server, bool askEachCall) = 0;
};

}  // namespace velmor
