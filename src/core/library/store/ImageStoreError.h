#pragma once

#include "platform/common/Error.h"

namespace tessary {

// The image store's own errors, each with its complete user-facing message. Two values are equal
// when they are the same case.
class ImageStoreError : public Error {
public:
    enum class Code { invalidImage, encodingFailed, overlappingFolders };

    explicit ImageStoreError(Code code);

    Code code() const noexcept { return m_code; }

    friend bool operator==(const ImageStoreError& a, const ImageStoreError& b) noexcept
    {
        return a.m_code == b.m_code;
    }

private:
    Code m_code;
};

} // namespace tessary
