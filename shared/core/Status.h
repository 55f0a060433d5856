#pragma once
// Errors as values at module edges. A Status is either ok or one kind plus one plain English
// sentence; Result<T> carries a value or a Status (or another error type). Any thread may use them; they own
// no state beyond their text.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor {

class Status {
public:
    enum class Code { Ok, NotFound, Corrupt, Io, Denied, Invalid, TooLarge, Closed, TimedOut };

    Status() = default;
    static Status ok() { return {}; }
    static Status notFound(std::string why) { return {Code::NotFound, std::move(why)}; }
    static Status corrupt(std::string why) { return {Code::Corrupt, std::move(why)}; }
    static Status io(std::string why) { return {Code::Io, std::move(why)}; }
    static Status denied(std::string why) { return {Code::Denied, std::move(why)}; }
    static Status invalid(std::string why) { return {Code::Invalid, std::move(why)}; }
    static Status tooLarge(std::string why) { return {Code::TooLarge, std::move(why)}; }
    static Status closed(std::string why) { return {Code::Closed, std::move(why)}; }
    static Status timedOut(std::string why) { return {Code::TimedOut, std::move(why)}; }
    // errno mapped once: ENOENT is notFound, EACCES and EPERM denied, everything else io.
    static Status fromErrno(int err, const std::string& what);

    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return m_code; }
    const std::string& message() const { return m_message; }
    std::string toString() const;
    bool operator==(const Status&) const = default;

private:
    Status(Code code, std::string message) : m_code(code), m_message(std::move(message)) {}

    Code m_code = Code::Ok;
    std::string m_message;
};

// A value or an error. The error is a Status unless a module names its own failure type (the
// helper link's HelperWire::Failure, the settings file's Failure). Result<void, E> is success or
// an error.
template <typename T, typename E = Status>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {  // NOLINT: implicit by design
        // A successful Result<T> still answers status() with ok.
        if constexpr (std::is_same_v<E, Status>) m_error.emplace();
    }
    Result(E error) : m_error(std::move(error)) {  // NOLINT: implicit by design
        if constexpr (std::is_same_v<E, Status>) {
            if (m_error->isOk())
                m_error = Status::invalid("A result was made from an ok status without a value.");
        }
    }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    const E& error() const { return *m_error; }
    const E& status() const { return *m_error; }
    const E& failure() const { return *m_error; }
    T& value() & { return *m_value; }
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    T& operator*() & { return *m_value; }
    const T& operator*() const& { return *m_value; }
    T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }

private:
    std::optional<T> m_value;
    std::optional<E> m_error;
};

template <typename E>
class Result<void, E> {
public:
    Result() = default;
    Result(E error) : m_error(std::move(error)) {}  // NOLINT: implicit by design

    bool isOk() const { return !m_error.has_value(); }
    explicit operator bool() const { return isOk(); }
    const E& error() const { return *m_error; }
    const E& status() const { return *m_error; }
    const E& failure() const { return *m_error; }

private:
    std::optional<E> m_error;
};

}  // namespace velmor
