#include "core/library/ocr/OCRService.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "platform/common/Error.h"
#include "platform/posix/LoadedSymbol.h"
#include "platform/posix/ThreadProcessorTime.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tessary {

namespace {

// Tesseract's LSTM spreads each line over OpenMP threads, which about triples the CPU time for little
// or no gain in wall time on screenshots. Unless the user set a thread limit, recognition stays on the
// calling thread. OMP_THREAD_LIMIT cannot be set from here: the OpenMP runtime reads its environment
// once, when it is loaded, before main. The active-levels setting that serialises parallel regions
// belongs to the calling thread, so it is set around each recognition and put back afterwards. The
// runtime is looked up rather than linked, so a Tesseract built without OpenMP needs nothing.
class SingleThreadedOpenMP {
public:
    SingleThreadedOpenMP()
    {
        static const Runtime runtime = Runtime::find();
        if (!runtime.usable())
            return;
        m_runtime = &runtime;
        m_previousLevels = runtime.getMaxActiveLevels();
        runtime.setMaxActiveLevels(0);
    }
    ~SingleThreadedOpenMP()
    {
        if (m_runtime)
            m_runtime->setMaxActiveLevels(m_previousLevels);
    }
    SingleThreadedOpenMP(const SingleThreadedOpenMP&) = delete;
    SingleThreadedOpenMP& operator=(const SingleThreadedOpenMP&) = delete;

private:
    struct Runtime {
        int (*getMaxActiveLevels)() = nullptr;
        void (*setMaxActiveLevels)(int) = nullptr;

        bool usable() const { return getMaxActiveLevels && setMaxActiveLevels; }

        static Runtime find()
        {
            Runtime runtime;
            if (std::getenv("OMP_THREAD_LIMIT"))
                return runtime;
            runtime.getMaxActiveLevels =
                reinterpret_cast<int (*)()>(loadedSymbol("omp_get_max_active_levels"));
            runtime.setMaxActiveLevels =
                reinterpret_cast<void (*)(int)>(loadedSymbol("omp_set_max_active_levels"));
            return runtime;
        }
    };

    const Runtime* m_runtime = nullptr;
    int m_previousLevels = 0;
};

// Tesseract and Leptonica, its image library, print warnings and errors on standard error, each
// through one process-wide setting; the program writes no log, so both are switched off once, before
// any engine works. Failures still reach the caller through return values.
void silenceTesseractOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
        setMsgSeverity(L_SEVERITY_NONE);
    });
}

// Eight-bit grey, which Tesseract reads at least as well as colour. Transparent parts become white,
// as most images with transparency are drawn on a light page; black would hide dark text entirely.
QImage greyPixels(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flattened(image.size(), QImage::Format_RGB32);
    flattened.fill(Qt::white);
    {
        QPainter painter(&flattened);
        painter.drawImage(QRect(QPoint(0, 0), image.size()), image);
    }
    return flattened.convertToFormat(QImage::Format_Grayscale8);
}

// The image at most OCRService::kMaxRecognisedPixels in size, its proportions kept.
QImage withinRecognisedSize(const QImage& image)
{
    const qint64 pixels = qint64(image.width()) * image.height();
    if (pixels <= OCRService::kMaxRecognisedPixels)
        return image;
    const double scale = std::sqrt(double(OCRService::kMaxRecognisedPixels) / double(pixels));
    return image.scaled(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Light text on dark ground (dark sidebars, selected rows, dark themes) is read far better as dark
// text on light ground, and page analysis then no longer cuts the labels at a panel's edge. Each
// pixel is inverted where the square around it, 91 pixels wide, is dark on average.
QImage darkTextOnLightGround(const QImage& grey)
{
    constexpr int radius = 45;
    const int width = grey.width();
    const int height = grey.height();
    QImage result(width, height, QImage::Format_Grayscale8);
    // Sums of each column over the rows [top, bottom) of the current square.
    std::vector<quint32> columnSums(size_t(width), 0);
    int top = 0;
    int bottom = 0;
    for (int y = 0; y < height; ++y) {
        for (; bottom < std::min(height, y + radius + 1); ++bottom) {
            const uchar* row = grey.constScanLine(bottom);
            for (int x = 0; x < width; ++x)
                columnSums[size_t(x)] += row[x];
        }
        for (; top < y - radius; ++top) {
            const uchar* row = grey.constScanLine(top);
            for (int x = 0; x < width; ++x)
                columnSums[size_t(x)] -= row[x];
        }
        const quint64 rows = quint64(bottom - top);
        const uchar* in = grey.constScanLine(y);
        uchar* out = result.scanLine(y);
        quint64 sum = 0;
        int left = 0;
        int right = 0;
        for (int x = 0; x < width; ++x) {
            for (; right < std::min(width, x + radius + 1); ++right)
                sum += columnSums[size_t(right)];
            for (; left < x - radius; ++left)
                sum -= columnSums[size_t(left)];
            const quint64 count = quint64(right - left) * rows;
            out[x] = sum < count * 128 ? uchar(255 - in[x]) : in[x];
        }
    }
    return result;
}

// Tesseract asks this before each word whether to go on.
struct RecognitionWatch {
    std::stop_token stop;
    // On the recognising thread's processor clock, so a busy machine does not fail a plain screenshot.
    std::chrono::nanoseconds deadline;
    const std::function<void()>& whileRecognising;
    bool timedOut = false;

    static bool shouldStop(void* context, int)
    {
        auto* watch = static_cast<RecognitionWatch*>(context);
        if (watch->stop.stop_requested())
            return true;
        if (watch->whileRecognising)
            watch->whileRecognising();
        if (threadProcessorTime() >= watch->deadline)
            watch->timedOut = true;
        return watch->timedOut;
    }
};

// Drops the page and its results, keeping the loaded model for the next call.
class EnginePage {
public:
    explicit EnginePage(tesseract::TessBaseAPI& api)
        : m_api(api)
    {}
    ~EnginePage() { m_api.Clear(); }
    EnginePage(const EnginePage&) = delete;
    EnginePage& operator=(const EnginePage&) = delete;

private:
    tesseract::TessBaseAPI& m_api;
};

} // namespace

std::chrono::milliseconds OCRService::recognitionTimeLimit(QSize size)
{
    const qint64 pixels = qint64(std::max(size.width(), 0)) * std::max(size.height(), 0);
    return std::chrono::milliseconds(15'000 + pixels * 5'000 / 1'000'000);
}

OCRService::OCRService()
    : OCRService(Options{})
{}

OCRService::OCRService(Options options)
    : m_options(std::move(options))
{
    silenceTesseractOnce();
}

OCRService::~OCRService() = default;

QString OCRService::recognizeText(const QByteArray& imageData, std::stop_token stop)
{
    throwIfStopped(stop);
    std::lock_guard lock(m_mutex);
    throwIfStopped(stop);
    const QString text = recognizeLocked(ImageCodec::decode(imageData), stop, {});
    throwIfStopped(stop);
    return text;
}

QString OCRService::recognizeText(const QString& filePath, std::stop_token stop,
                                  const std::function<void()>& whileRecognising)
{
    throwIfStopped(stop);
    std::lock_guard lock(m_mutex);
    throwIfStopped(stop);
    const QString text =
        recognizeLocked(ImageCodec::decode(ImageFile::read(filePath)), stop, whileRecognising);
    throwIfStopped(stop);
    return text;
}

tesseract::TessBaseAPI& OCRService::engine()
{
    if (!m_engine) {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw Error(QStringLiteral("Tesseract could not load its English language data."));
        // Screenshots are mostly short labels in panels side by side; sparse text finds more of them
        // than page layout analysis and keeps neighbouring panels out of one another's lines.
        api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        m_engine = std::move(api);
    }
    return *m_engine;
}

QString OCRService::recognizeLocked(const QImage& original, std::stop_token stop,
                                    const std::function<void()>& whileRecognising)
{
    const QImage image = withinRecognisedSize(original);
    throwIfStopped(stop);
    const auto limit =
        m_options.timeLimit ? m_options.timeLimit(image.size()) : recognitionTimeLimit(image.size());
    RecognitionWatch watch{
        .stop = stop, .deadline = threadProcessorTime() + limit, .whileRecognising = whileRecognising};
    const QImage grey = darkTextOnLightGround(greyPixels(image));
    throwIfStopped(stop);
    tesseract::TessBaseAPI& api = engine();
    const SingleThreadedOpenMP singleThreaded;
    const EnginePage page(api);
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &RecognitionWatch::shouldStop;
    monitor.cancel_this = &watch;
    if (m_options.recognitionStarting)
        m_options.recognitionStarting();
    if (whileRecognising)
        whileRecognising();
    const int status = api.Recognize(&monitor);
    throwIfStopped(stop);
    if (watch.timedOut) {
        throw Error(
            QStringLiteral("Text recognition was stopped after %1 seconds: the image has more to read "
                           "than a screenshot.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    if (status != 0)
        throw Error(QStringLiteral("Tesseract could not recognise the text of the image."));

    QStringList lines;
    const std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (iterator) {
        do {
            if (iterator->Empty(tesseract::RIL_TEXTLINE))
                continue;
            const std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            // Tesseract ends each line with its own line breaks; the lines are joined here instead.
            QString line = QString::fromUtf8(text.get());
            while (line.endsWith(QLatin1Char('\n')))
                line.chop(1);
            if (line.trimmed().isEmpty())
                continue;
            lines.append(line);
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tessary
