#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// What one analysis asks of a vision model.
struct AnalysisRequest {
    QString revisionID;
    // The encoded image sent to the model, of type mimeType ("image/jpeg", or "image/png" for the test).
    QByteArray image;
    QString mimeType;
    // The revision's recognised text, possibly empty.
    QString ocr;
    QString model;
    // The user's instructions, or defaultInstructions(); the request builder adds its format rules after
    // them.
    QString instructions;

    // The description format asked for. There is one; a request cannot ask for another.
    qint64 schemaVersion() const { return 1; }

    // Used whenever the user has saved no instructions of their own.
    static QString defaultInstructions();

    friend bool operator==(const AnalysisRequest&, const AnalysisRequest&) = default;
};

} // namespace tessary
