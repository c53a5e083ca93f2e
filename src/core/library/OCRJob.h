#pragma once

#include "core/common/RawValues.h"

#include <QString>

namespace tessary {

// Where a job of the text-recognition queue stands. The raw value is the text stored in the ocr_jobs
// table's state column.
enum class OCRJobState { pending, leased, complete, failed, cancelled };

inline constexpr auto ocrJobStateTexts = rawValues<OCRJobState>({
    {OCRJobState::pending, u"pending"},
    {OCRJobState::leased, u"leased"},
    {OCRJobState::complete, u"complete"},
    {OCRJobState::failed, u"failed"},
    {OCRJobState::cancelled, u"cancelled"},
});
inline constexpr auto allOCRJobStates = ocrJobStateTexts.cases();

inline QString ocrJobStateRawValue(OCRJobState state)
{
    return ocrJobStateTexts.text(state);
}
// Exactly one of the five texts, case-sensitive; nothing for any other text.
inline std::optional<OCRJobState> ocrJobStateFromRawValue(QStringView rawValue)
{
    return ocrJobStateTexts.value(rawValue);
}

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
