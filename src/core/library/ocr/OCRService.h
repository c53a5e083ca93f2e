#pragma once

#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QByteArray;
class QImage;

namespace tesseract {
class TessBaseAPI;
}

namespace tessary {

// Recognises the visible text of one image with Tesseract (English) on this computer; nothing leaves
// the machine and nothing is written. The result holds one recognised line per line, in Tesseract's
// reading order, joined by single line feeds; an image without text gives the empty string.
//
// Calls on one instance run one at a time (a second call waits for the first); separate instances
// work independently and may run at the same time. A stop requested before or during a call ends it
// with CancelledError: Tesseract is asked to stop at its next word, so nobody waits for a whole page.
// One recognition may take at most timeLimit for its image's size, counted in the processor time of the
// thread that reads it (a loaded machine slows it, it does not make it read more); past it the call fails
// with an Error that says so.
class OCRService {
public:
    struct Options {
        // How long one recognition of an image of the given size may run; recognitionTimeLimit when
        // absent.
        std::function<std::chrono::milliseconds(QSize)> timeLimit = {};
        // Told when Tesseract is about to read a page; lets tests stop a recognition part-way.
        std::function<void()> recognitionStarting = {};
    };

    // Tesseract's page layout cannot be stopped, and on a large image full of detail it runs for tens of
    // seconds; a larger image is read scaled down to this many pixels. Above a 5K screen's, so
    // screenshots of common screens are read as they are.
    static constexpr qint64 kMaxRecognisedPixels = qint64(4096) * 4096;

    // 15 seconds and 5 more for every million pixels: more than ten times what a clean screenshot
    // takes on a slow machine, far less than a page of noise would.
    static std::chrono::milliseconds recognitionTimeLimit(QSize size);

    OCRService();
    explicit OCRService(Options options);
    ~OCRService();
    OCRService(const OCRService&) = delete;
    OCRService& operator=(const OCRService&) = delete;

    // Encoded image bytes (PNG, JPEG, TIFF, HEIF), decoded in memory only. Throws CancelledError,
    // ImageCodecError invalidImage for bytes that are not one complete image, or Error when Tesseract
    // cannot run.
    QString recognizeText(const QByteArray& imageData, std::stop_token stop = {});

    // The image file at filePath. Throws as above, and SystemError when the file cannot be read.
    // whileRecognising, when given, is called on the calling thread before the page is read and then
    // before each word, so the caller can keep up what a long recognition needs (a job's lease); it must not
    // throw.
    QString recognizeText(const QString& filePath, std::stop_token stop = {},
                          const std::function<void()>& whileRecognising = {});

private:
    QString recognizeLocked(const QImage& image, std::stop_token stop,
                            const std::function<void()>& whileRecognising);
    tesseract::TessBaseAPI& engine();

    Options m_options;
    std::mutex m_mutex;
    // Loading the English model takes a noticeable share of a recognition, so each instance keeps
    // one loaded engine; Tesseract handles are not thread-safe, hence one per instance under m_mutex.
    std::unique_ptr<tesseract::TessBaseAPI> m_engine;
};

} // namespace tessary
