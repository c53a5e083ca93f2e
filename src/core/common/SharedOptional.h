#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace tessary {

// An optional value that copies share: it costs one pointer when absent and when copied, where a
// std::optional holds the whole value in every copy. The value never changes once made; assigning
// replaces it. Read as a std::optional is read.
template <class T> class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(T value)
        : m_value(std::make_shared<const T>(std::move(value)))
    {}
    SharedOptional(std::optional<T> value)
        : m_value(value ? std::make_shared<const T>(std::move(*value)) : nullptr)
    {}

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value.get(); }
    const T& value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    void reset() { m_value.reset(); }
    std::optional<T> toOptional() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b)
    {
        if (a.m_value == b.m_value)
            return true;
        return a.m_value && b.m_value && *a.m_value == *b.m_value;
    }
    friend bool operator==(const SharedOptional& a, const T& b) { return a.m_value && *a.m_value == b; }
    friend bool operator==(const SharedOptional& a, const std::optional<T>& b)
    {
        return b ? a == *b : !a.m_value;
    }
    friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.m_value; }

private:
    std::shared_ptr<const T> m_value;
};

} // namespace tessary
