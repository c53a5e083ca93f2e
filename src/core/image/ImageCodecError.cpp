/*
 * Gives the message for an image codec error code by looking it up in a constant table, which has
 * one row for each of the three codes.
 */
#include "core/image/ImageCodecError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString ImageCodecError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<ImageCodecErrorCode>({
        {ImageCodecErrorCode::invalidImage, u"The file is incomplete or could not be decoded as an image."},
        {ImageCodecErrorCode::encodingFailed, u"The screenshot could not be encoded as PNG."},
        {ImageCodecErrorCode::jpegEncodingFailed, u"The screenshot could not be encoded as JPEG."},
    });
    return messages.text(code);
}

} // namespace tessary
