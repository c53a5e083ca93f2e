/*
 * Turns an FFmpeg error code into an Error whose message joins the failed action and the library's
 * own description of the code.
 */
#include "platform/ffmpeg/FfmpegText.h"

#include "platform/common/Error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tessary {

void throwFfmpegError(const char* action, int code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof reason);
    throw Error(QStringLiteral("The movie could not be written: could not %1 (%2).")
                    .arg(QString::fromUtf8(action), QString::fromUtf8(reason)));
}

} // namespace tessary
