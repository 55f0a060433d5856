#pragma once
// The models keep text as UTF-8 in std::string; views hand it to Qt with this one short call.

#include <QString>

#include <string>

namespace velmor {

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace velmor
