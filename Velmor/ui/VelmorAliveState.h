#pragma once
// The four states of a piece of work and how every view shows them.

#include <optional>
#include <string_view>

#include <QColor>
#include <QString>

#include "Velmor/character/VelmorMood.h"

namespace velmor {

enum class VelmorAliveState { Working, Done, Failed, Needs };

struct VelmorAliveStates {
    static constexpr VelmorAliveState all[] = {VelmorAliveState::Working, VelmorAliveState::Done,
                                               VelmorAliveState::Failed, VelmorAliveState::Needs};
    static QString rawValue(VelmorAliveState s);
    // Only the exact lower-case words give a state.
    static std::optional<VelmorAliveState> fromRaw(std::string_view raw);
    static QString label(VelmorAliveState s);
    static QColor color(VelmorAliveState s);
    static QString markSymbol(VelmorAliveState s);  // empty for working, which draws an arc
    static QString lineSymbol(VelmorAliveState s);
    static VelmorMood mood(VelmorAliveState s);
};

}  // namespace velmor
