#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class ImageStoreErrorCode { invalidImage, encodingFailed, overlappingFolders, fileOutsideLibrary };

// The image store's own errors.
class ImageStoreError : public ErrorCases<ImageStoreError, ImageStoreErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
