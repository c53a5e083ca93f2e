/*
 * Sets FFmpeg's process-wide log level to quiet, once even across threads.
 */
#include "platform/ffmpeg/FfmpegLog.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tessary {

void silenceFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace tessary
