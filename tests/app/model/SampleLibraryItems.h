#pragma once

#include "app/model/LibraryItem.h"
#include "core/common/Timestamp.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <functional>

// Library entries made in memory for model tests: letters for ids, days relative to a fixed today.
namespace tessary::sample {

inline const QTimeZone kZone(2 * 3600);
inline const QDate kToday(2024, 5, 15);

inline Timestamp at(QDate day, QTime time = QTime(12, 0), const QTimeZone& zone = kZone)
{
    return Timestamp::fromDateTime(QDateTime(day, time, zone));
}

inline QString uid(char letter)
{
    return QString(8, QLatin1Char(letter)) + QStringLiteral("-0000-4000-8000-000000000000");
}

// Capture <letter>, in the category Work, with a revision of its own (its lower-case letter), changed as
// the test asks.
inline LibraryItem capture(char letter, Timestamp createdAt,
                           const std::function<void(LibraryItem&)>& change = {})
{
    LibraryItem item{.id = uid(letter), .title = QStringLiteral("Capture %1").arg(QLatin1Char(letter))};
    item.createdAt = createdAt;
    item.category = QStringLiteral("Work");
    item.revisionID = uid(char(letter + 32));
    if (change)
        change(item);
    return item;
}

} // namespace tessary::sample
