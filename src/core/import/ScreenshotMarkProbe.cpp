#include "core/import/ScreenshotMarkProbe.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <array>

namespace tessary {

namespace {

// The default file names of the common screenshot tools, with the counters some of them add when a
// name is taken already.
constexpr std::array<const char*, 9> kScreenshotNames = {
    // GNOME Shell and gnome-screenshot: "Screenshot from 2024-05-06 12-53-07.png" (older: 12:53:07)
    R"(Screenshot from \d{4}-\d{2}-\d{2} \d{2}[-:]\d{2}[-:]\d{2}(-\d+)?\.png)",
    // MATE: "Screenshot at 2024-05-06 12-53-07.png"
    R"(Screenshot at \d{4}-\d{2}-\d{2} \d{2}[-:]\d{2}[-:]\d{2}(-\d+)?\.png)",
    // KDE Spectacle: "Screenshot_20240506_125307.png"
    R"(Screenshot_\d{8}_\d{6}(-\d+)?\.(png|jpe?g))",
    // Xfce: "Screenshot_2024-05-06_12-53-07.png"
    R"(Screenshot_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d+)?\.png)",
    // Flameshot: "2024-05-06_12-53.png", "2024-05-06_12-53_1.png"
    R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}(-\d{2})?(_\d+)?\.png)",
    // scrot: "2024-05-06-125307_1920x1080_scrot.png"
    R"(\d{4}-\d{2}-\d{2}-\d{6}_\d+x\d+_scrot(_\d+)?\.png)",
    // grim: "20240506_12h53m07s_grim.png"
    R"(\d{8}_\d{2}h\d{2}m\d{2}s_grim\.png)",
    // Deepin: "Deepin Screenshot_select area_20240506125307.png"
    R"(Deepin Screenshot_.*_\d{14}\.png)",
    // ksnip: "ksnip_20240506-125307.png"
    R"(ksnip_\d{8}-\d{6}(_\d+)?\.png)",
};

const QRegularExpression& screenshotNamePattern()
{
    static const QRegularExpression pattern = [] {
        QStringList alternatives;
        for (const char* name : kScreenshotNames)
            alternatives << QStringLiteral("(?:%1)").arg(QLatin1String(name));
        return QRegularExpression(QRegularExpression::anchoredPattern(alternatives.join(QLatin1Char('|'))));
    }();
    return pattern;
}

} // namespace

bool ScreenshotMarkProbe::hasScreenshotMark(const QString& path)
{
    return screenshotNamePattern().match(QFileInfo(path).fileName()).hasMatch();
}

} // namespace tessary
