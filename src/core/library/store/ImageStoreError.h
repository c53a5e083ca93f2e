#pragma once

#include "core/image/ImageCodecError.h"
#include "platform/common/Error.h"

namespace tessary {

enum class ImageStoreErrorCode { invalidImage, encodingFailed, overlappingFolders, fileOutsideLibrary };

// The image store's own errors.
class ImageStoreError : public ErrorCases<ImageStoreError, ImageStoreErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
    // The store's own case for a codec failure, with the same words.
    static ImageStoreError fromCodec(const ImageCodecError& error);
};

// Runs a codec call for the store, so that its callers meet the store's own error.
template <class Call> auto throughStore(Call&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const ImageCodecError& error) {
        throw ImageStoreError::fromCodec(error);
    }
}

} // namespace tessary
