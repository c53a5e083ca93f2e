#include "app/media/MediaBackend.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>

namespace tessary {

void chooseMediaBackend()
{
    // The FFmpeg backend decodes H.264 and AAC by itself; this Qt's GStreamer backend needs plugins that
    // are packaged apart and stalls without a sound server.
    static const bool chosen = [] {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        // That backend announces its codec list and its hardware-decoder probing as plain debug
        // messages: noise on a user's terminal. Warnings still show; QT_LOGGING_RULES turns it back on.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        return true;
    }();
    Q_UNUSED(chosen);
}

} // namespace tessary
