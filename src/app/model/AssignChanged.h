#pragma once

#include <utility>

namespace tessary {

// Takes a new value only when it differs, so that a setter announces real changes alone.
template <typename T> bool assignChanged(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace tessary
