#pragma once

#include <QString>

namespace tessary {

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
