#pragma once

#include "core/common/Timestamp.h"

#include <QLatin1Char>
#include <QLocale>
#include <QString>

// Values that the tests of several subsystems share, written once.
namespace tessary::test {

// Lengths of time in seconds, as a Timestamp adds them.
inline constexpr double kMinute = 60;
inline constexpr double kDay = 86400;

// The locale whose words and dates the tests read.
inline const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A capture time: 2024-05-06 12:53:20 UTC.
inline constexpr Timestamp kMay2024 = Timestamp::fromUnixSeconds(1715000000);

// Capture and revision ids whose text order is their number's order, so "the smaller id" is easy to read in
// a test.
inline QString captureID(int number)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

inline QString revisionID(int number)
{
    return QStringLiteral("10000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

} // namespace tessary::test
