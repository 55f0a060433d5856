#pragma once
// A value or a HelperWire::Failure: the result of every call of the link's transport, seal and
// handshakes. WireResult<void> is success or a failure.

#include <optional>
#include <utility>
#include <variant>

#include "shared/link/HelperWire.h"

namespace velmor {

template <typename T>
class WireResult {
public:
    WireResult(T value) : m_value(std::move(value)) {}                             // NOLINT: implicit by design
    WireResult(HelperWire::Failure failure) : m_value(std::move(failure)) {}      // NOLINT: implicit by design

    bool isOk() const { return m_value.index() == 0; }
    explicit operator bool() const { return isOk(); }
    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const HelperWire::Failure& failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, HelperWire::Failure> m_value;
};

template <>
class WireResult<void> {
public:
    WireResult() = default;
    WireResult(HelperWire::Failure failure) : m_failure(std::move(failure)) {}  // NOLINT: implicit by design

    bool isOk() const { return !m_failure.has_value(); }
    explicit operator bool() const { return isOk(); }
    const HelperWire::Failure& failure() const { return *m_failure; }

private:
    std::optional<HelperWire::Failure> m_failure;
};

}  // namespace velmor
