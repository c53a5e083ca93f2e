#pragma once

#include <QString>

namespace tessary {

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
