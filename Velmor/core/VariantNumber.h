#pragma once
// Stored settings come back as whatever type wrote them; a number may be any of Qt's numeric types.

#include <QMetaType>
#include <QVariant>

namespace velmor {

inline bool isNumericVariant(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

}  // namespace velmor
