#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class ImageCodecErrorCode { invalidImage, encodingFailed, jpegEncodingFailed };

// Bytes that are not one complete image, or an image that cannot be written.
class ImageCodecError : public ErrorCases<ImageCodecError, ImageCodecErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
