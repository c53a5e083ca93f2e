#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <optional>
#include <type_traits>
#include <utility>

namespace tessary {

// An optional value that copies share: it costs one pointer when absent and when copied, where a
// std::optional holds the whole value in every copy. The value never changes once made; assigning
// replaces it, so a copy never sees another copy's assignment. Read as a std::optional is read.
template <class T> class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(T value)
        : m_value(new Box(std::move(value)))
    {}
    SharedOptional(std::optional<T> value)
        : m_value(value ? new Box(std::move(*value)) : nullptr)
    {}
    // For a value convertible to T, such as a string literal for a QString.
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, SharedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) SharedOptional(U&& value)
        : SharedOptional(T(std::forward<U>(value)))
    {}

    bool has_value() const { return m_value.data() != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return m_value->value; }
    const T* operator->() const { return &m_value->value; }
    const T& value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return m_value->value;
    }
    template <class U> T value_or(U&& fallback) const
    {
        return m_value ? m_value->value : T(std::forward<U>(fallback));
    }
    void reset() { m_value.reset(); }
    std::optional<T> toOptional() const { return m_value ? std::optional<T>(m_value->value) : std::nullopt; }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b)
    {
        if (a.m_value.data() == b.m_value.data())
            return true;
        return a.m_value && b.m_value && a.m_value->value == b.m_value->value;
    }
    friend bool operator==(const SharedOptional& a, const T& b) { return a.m_value && a.m_value->value == b; }
    friend bool operator==(const SharedOptional& a, const std::optional<T>& b)
    {
        return b ? a == *b : !a.m_value;
    }
    friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.m_value; }
    // Against anything the value compares with, such as a string literal for a QString.
    template <class U>
    requires(!std::is_same_v<U, T> && !std::is_same_v<U, SharedOptional> &&
             !std::is_same_v<U, std::optional<T>> && !std::is_same_v<U, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; }) friend bool
    operator==(const SharedOptional& a, const U& b)
    {
        return a.m_value && a.m_value->value == b;
    }

private:
    // One count in the block itself, so the handle is a single pointer.
    struct Box : QSharedData {
        explicit Box(T v)
            : value(std::move(v))
        {}
        const T value;
    };
    QExplicitlySharedDataPointer<Box> m_value;
};

} // namespace tessary
