/*
 * Holds the words shown for each of the image store's errors and maps codec errors onto the
 * store's own cases.
 */
#include "core/library/store/ImageStoreError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString ImageStoreError::messageFor(Code code)
{
    // The table is keyed by case, so a case added to the enum needs its row here as well.
    static constexpr auto messages = rawValues<ImageStoreErrorCode>({
        {ImageStoreErrorCode::invalidImage, u"The file is incomplete or could not be decoded as an image."},
        {ImageStoreErrorCode::encodingFailed, u"The screenshot could not be encoded as PNG."},
        {ImageStoreErrorCode::overlappingFolders,
         u"Choose an input folder outside the Tessary image folder to prevent import loops."},
        {ImageStoreErrorCode::fileOutsideLibrary,
         u"The library names a file outside its own folder, so the file was not used."},
    });
    return messages.text(code);
}

// Only encodingFailed keeps its meaning; every other codec error becomes invalidImage.
ImageStoreError ImageStoreError::fromCodec(const ImageCodecError& error)
{
    return ImageStoreError(error.code() == ImageCodecError::Code::encodingFailed ? Code::encodingFailed
                                                                                 : Code::invalidImage);
}

} // namespace tessary
