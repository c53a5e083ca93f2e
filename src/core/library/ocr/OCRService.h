#pragma once

#include <QString>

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
// work independently and may run at the same time. Cancellation is looked at before and after the
// recognition, never during it: a stop requested meanwhile lets Tesseract finish, then the result is
// dropped and CancelledError thrown.
class OCRService {
public:
    OCRService();
    ~OCRService();
    OCRService(const OCRService&) = delete;
    OCRService& operator=(const OCRService&) = delete;

    // Encoded image bytes (PNG, JPEG, TIFF, HEIF), decoded in memory only. Throws CancelledError,
    // ImageStoreError invalidImage for bytes that are not one complete image, or Error when Tesseract
    // cannot run.
    QString recognizeText(const QByteArray& imageData, std::stop_token stop = {});

    // The image file at filePath. Throws as above, and SystemError when the file cannot be read.
    QString recognizeText(const QString& filePath, std::stop_token stop = {});

private:
    QString recognizeLocked(const QImage& image);
    tesseract::TessBaseAPI& engine();

    std::mutex m_mutex;
    // Loading the English model takes a noticeable share of a recognition, so each instance keeps
    // one loaded engine; Tesseract handles are not thread-safe, hence one per instance under m_mutex.
    std::unique_ptr<tesseract::TessBaseAPI> m_engine;
};

} // namespace tessary
