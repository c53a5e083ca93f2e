// Exporting a video edit of a 60 s 1920 × 1080, 30 fps recording with a tone, beside its floor measured
// in the same run: the ffmpeg command with the same trim/concat/crop/fps filter graph and the same
// encoder settings. Wall time and processor time of each. Also the preview's first picture after a
// change of the recipe (a new composition, its decoding opened and its first picture decoded), beside
// opening the movie and decoding its first picture.
#include "core/editing/VideoEditRecipe.h"
#include "core/editing/VideoEditor.h"
#include "platform/MovieReader.h"
#include "platform/ffmpeg/FfmpegMovieEditor.h"
#include "support/MovieRoles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>

using namespace tessary;

namespace {

struct Cost {
    double wall = 0;
    double processor = 0;
};

double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and processor time of the work; the processor time of this process and of the children it waited for.
Cost measure(const std::function<void()>& work)
{
    const double self = processorSeconds(RUSAGE_SELF);
    const double children = processorSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Cost{wall, processorSeconds(RUSAGE_SELF) - self + processorSeconds(RUSAGE_CHILDREN) - children};
}

void runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
}

// A minute of a moving test picture and a tone, encoded the way a recording is.
const QString& recording()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath("recording.mp4");
        runFfmpeg({"-f",        "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=30:duration=60",
                   "-f",        "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=60",
                   "-c:v",      "libx264", "-preset",  "veryfast",
                   "-g",        "30",      "-pix_fmt", "yuv420p",
                   "-c:a",      "aac",     "-b:a",     "96k",
                   "-shortest", file});
        return file;
    }();
    return path;
}

// The same edit as an ffmpeg filter graph: each kept span trimmed, the spans concatenated, then the
// crop and the frame rate; the sound trimmed and concatenated alike.
QStringList floorArguments(const QString& source, const VideoEditRecipe& recipe, const QString& destination)
{
    const QList<VideoTimeSpan> kept = recipe.keptSegments(60);
    const QRect crop = recipe.validatedCrop(QSizeF(1920, 1080));
    QString graph, videoInputs, audioInputs;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        graph += QStringLiteral("[0:v]trim=start=%1:end=%2,setpts=PTS-STARTPTS[v%3];"
                                "[0:a]atrim=start=%1:end=%2,asetpts=PTS-STARTPTS[a%3];")
                     .arg(kept[i].start)
                     .arg(kept[i].end)
                     .arg(i);
        videoInputs += QStringLiteral("[v%1]").arg(i);
        audioInputs += QStringLiteral("[a%1]").arg(i);
    }
    graph += videoInputs + QStringLiteral("concat=n=%1:v=1:a=0,crop=%2:%3:%4:%5,fps=30,format=yuv420p[v];")
                               .arg(kept.size())
                               .arg(crop.width())
                               .arg(crop.height())
                               .arg(crop.x())
                               .arg(crop.y());
    graph += audioInputs + QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(kept.size());
    return {"-i",
            source,
            "-filter_complex",
            graph,
            "-map",
            "[v]",
            "-map",
            "[a]",
            "-c:v",
            "libx264",
            "-preset",
            FfmpegMovieEditor::kVideoPreset,
            "-crf",
            FfmpegMovieEditor::kVideoQuality,
            "-c:a",
            "aac",
            "-ar",
            QString::number(FfmpegMovieEditor::kAudioRate),
            "-b:a",
            QString::number(FfmpegMovieEditor::kAudioBitRatePerChannel),
            "-movflags",
            "+faststart",
            destination};
}

const VideoEditRecipe kRecipes[] = {
    // Trimmed to 1–9 with two overlapping cuts: 6.5 s kept.
    {1, 9, {{2.5, 3.5}, {3, 4}}, std::nullopt},
    // Most of the minute, cut twice and cropped: 43 s of 1280 × 720 kept.
    {1, 59, {{20, 30}, {25, 40}}, QRectF(320, 180, 1280, 720)},
};

void BM_ExportEdit(benchmark::State& state)
{
    const QString source = recording();
    const VideoEditRecipe& recipe = kRecipes[state.range(0)];
    QTemporaryDir folder;
    Cost ours, floor;
    int rounds = 0;
    for (auto _ : state) {
        const Cost edit = measure([&] {
            VideoEditor::exportMovie(source, recipe, folder.filePath("edited.mp4"), {}, test::movieEditor());
        });
        const Cost command =
            measure([&] { runFfmpeg(floorArguments(source, recipe, folder.filePath("floor.mp4"))); });
        ours.wall += edit.wall;
        ours.processor += edit.processor;
        floor.wall += command.wall;
        floor.processor += command.processor;
        state.SetIterationTime(edit.wall);
        ++rounds;
    }
    state.counters["export_wall_s"] = ours.wall / rounds;
    state.counters["export_cpu_s"] = ours.processor / rounds;
    state.counters["ffmpeg_wall_s"] = floor.wall / rounds;
    state.counters["ffmpeg_cpu_s"] = floor.processor / rounds;
    state.counters["wall_to_floor"] = ours.wall / floor.wall;
    state.counters["cpu_to_floor"] = ours.processor / floor.processor;
}
BENCHMARK(BM_ExportEdit)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PreviewFirstFrame(benchmark::State& state)
{
    const QString source = recording();
    double preview = 0, floor = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Each change starts somewhere else in the minute.
        const double start = double(rounds % 50) + 0.37;
        preview += measure([&] {
                       const VideoEditComposition composition = VideoEditor::makeComposition(
                           source, {start, start + 5, {}, QRectF(0, 0, 1280, 720)}, test::movieEditor());
                       benchmark::DoNotOptimize(
                           VideoEditor::playerItem(composition, test::movieEditor())->nextFrame());
                   }).wall;
        floor += measure([&] {
                     benchmark::DoNotOptimize(test::movieReader().read(source, QSize(1920, 1080)));
                 }).wall;
        state.SetIterationTime(preview / (rounds + 1));
        ++rounds;
    }
    state.counters["first_frame_ms"] = preview / rounds * 1000;
    state.counters["floor_open_and_first_frame_ms"] = floor / rounds * 1000;
    state.counters["to_floor"] = preview / floor;
}
BENCHMARK(BM_PreviewFirstFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
