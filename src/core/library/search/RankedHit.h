#pragma once

#include <QString>

#include <cstddef>

namespace tessary {

// Candidates checked against the search view and the filter in one statement, at least and at most.
inline constexpr size_t kSmallestCheck = 64;
inline constexpr size_t kLargestCheck = 16384;
// The share of checked candidates expected to pass a filter before any is checked, and the least share
// the size of a later batch assumes.
inline constexpr double kFirstPassShare = 0.5;
inline constexpr double kLeastPassShare = 0.02;

// A match of the full-text index, with its bm25 score when the order needs it.
struct RankedCandidate {
    qint64 rowid;
    double score;
};

// A match that is in the search view and passes the filter, with what the page order needs; the ids
// are left empty where the page reads them with its details.
struct RankedHit {
    qint64 rowid;
    double score;
    double createdAt;
    QString screenshotID;
    QString activeRevisionID;
};

} // namespace tessary
