#include "app/media/MediaBackend.h"

#include <QByteArray>
#include <QtGlobal>

namespace tessary {

void chooseMediaBackend()
{
    // The FFmpeg backend decodes H.264 and AAC by itself; this Qt's GStreamer backend needs plugins that
    // are packaged apart and stalls without a sound server.
    static const bool chosen = [] {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    Q_UNUSED(chosen);
}

} // namespace tessary
