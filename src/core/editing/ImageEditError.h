#pragma once

#include "platform/common/Error.h"

#include <QHashFunctions>

namespace tessary {

enum class ImageEditErrorCode { invalidGeometry, staleRevision };

// Why an image edit could not be drawn or saved.
class ImageEditError : public ErrorCases<ImageEditError, ImageEditErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);

    friend size_t qHash(const ImageEditError& error, size_t seed = 0) noexcept
    {
        return qHash(int(error.code()), seed);
    }
};

} // namespace tessary
