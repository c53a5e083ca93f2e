#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tessary {

// Where a job of the text-recognition queue stands. The raw value is the text stored in the ocr_jobs
// table's state column.
enum class OCRJobState { pending, leased, complete, failed, cancelled };

inline constexpr std::array<OCRJobState, 5> allOCRJobStates{OCRJobState::pending, OCRJobState::leased,
                                                            OCRJobState::complete, OCRJobState::failed,
                                                            OCRJobState::cancelled};

QString ocrJobStateRawValue(OCRJobState state);
// Exactly one of the five texts, case-sensitive; nothing for any other text.
std::optional<OCRJobState> ocrJobStateFromRawValue(QStringView rawValue);

// One leased text-recognition job.
struct OCRJob {
    QString screenshotID;
    QString revisionID;
    QString token;      // fresh for every lease
    QString url;        // the revision's file
    qint64 attempt = 0; // counted from 1

    friend bool operator==(const OCRJob&, const OCRJob&) = default;
};

// Jobs waiting, being read and given up on.
struct OCRQueueStatus {
    qint64 pending = 0;
    qint64 running = 0;
    qint64 failed = 0;

    friend bool operator==(const OCRQueueStatus&, const OCRQueueStatus&) = default;
};

} // namespace tessary
