#pragma once

#include "core/capture/SourceApplication.h"

#include <optional>

namespace tessary::test {

// An application as the capture notes it: its name, and its desktop identifier when it has one.
inline SourceApplication app(const char* name, const char* bundleIdentifier = nullptr)
{
    SourceApplication application{QString::fromUtf8(name), std::nullopt};
    if (bundleIdentifier)
        application.bundleIdentifier = QString::fromUtf8(bundleIdentifier);
    return application;
}

} // namespace tessary::test
