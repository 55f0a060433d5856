/*
 * Holds an optional string behind one owning pointer, where null means absent and an empty string
 * is still a present value. Copies duplicate the text, while moves hand over the pointer and leave
 * the source absent. The implicit constructors and the conversion at the end let it stand in where
 * std::optional<std::string> is used, and equality compares contents, not pointers.
 */
#pragma once
// An optional text that costs one pointer while absent: the for-you file's entries carry many
// optional texts of which most are missing, and an absent std::optional<std::string> still holds
// a whole string. Reads like std::optional<std::string> and converts to it.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor {

class VelmorOptText {
public:
    VelmorOptText() = default;
    VelmorOptText(std::nullopt_t) {}  // NOLINT: converts like std::optional
    VelmorOptText(std::string text) : m_text(std::make_unique<std::string>(std::move(text))) {}  // NOLINT
    // The pointer must not be null, since a std::string is built from it; absence is written as
    // std::nullopt.
    VelmorOptText(const char* text) : VelmorOptText(std::string(text)) {}                        // NOLINT
    VelmorOptText(const std::optional<std::string>& text) {                                      // NOLINT
        if (text) m_text = std::make_unique<std::string>(*text);
    }
    VelmorOptText(std::optional<std::string>&& text) {  // NOLINT
        if (text) m_text = std::make_unique<std::string>(std::move(*text));
    }
    // get() returns a temporary, so the constructor above takes it and moves its text: one copy of
    // the characters, not two.
    VelmorOptText(const VelmorOptText& other) : VelmorOptText(other.get()) {}
    VelmorOptText(VelmorOptText&&) noexcept = default;
    VelmorOptText& operator=(const VelmorOptText& other) {
        // The new string is complete before the old one is released, so a failed allocation leaves
        // this value as it was.
        if (this != &other) m_text = other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr;
        return *this;
    }
    VelmorOptText& operator=(VelmorOptText&&) noexcept = default;

    bool has_value() const { return m_text != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Unchecked, like `->`: test for presence first, or use value(), which throws when absent.
    const std::string& operator*() const { return *m_text; }
    std::string& operator*() { return *m_text; }
    const std::string* operator->() const { return m_text.get(); }
    std::string* operator->() { return m_text.get(); }
    const std::string& value() const {
        if (!m_text) throw std::bad_optional_access();
        return *m_text;
    }
    template <class U>
    std::string value_or(U&& other) const {
        return m_text ? *m_text : std::string(std::forward<U>(other));
    }
    void reset() { m_text.reset(); }
    // Replaces the string object itself, so references taken from it earlier no longer hold.
    std::string& emplace(std::string text) {
        m_text = std::make_unique<std::string>(std::move(text));
        return *m_text;
    }
    std::optional<std::string> get() const {
        return m_text ? std::optional<std::string>(*m_text) : std::nullopt;
    }
    operator std::optional<std::string>() const { return get(); }  // NOLINT

    friend bool operator==(const VelmorOptText& a, const VelmorOptText& b) {
        // Two absent values are equal, but an absent one differs from "".
        return a.m_text ? b.m_text && *a.m_text == *b.m_text : !b.m_text;
    }
    friend bool operator==(const VelmorOptText& a, std::nullopt_t) { return !a.m_text; }
    friend bool operator==(const VelmorOptText& a, const std::string& b) {
        return a.m_text && *a.m_text == b;
    }
    friend bool operator==(const VelmorOptText& a, std::string_view b) { return a.m_text && *a.m_text == b; }
    // An exact match for literals, which could otherwise convert to both std::string and
    // std::string_view and be ambiguous.
    friend bool operator==(const VelmorOptText& a, const char* b) { return a.m_text && *a.m_text == b; }
    friend bool operator==(const VelmorOptText& a, const std::optional<std::string>& b) {
        return a.m_text ? b && *a.m_text == *b : !b;
    }

private:
    std::unique_ptr<std::string> m_text;
};

}  // namespace velmor
