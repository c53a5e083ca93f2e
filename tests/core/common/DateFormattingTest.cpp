/*
 * Formats one fixed moment in different locales and zones, and on several threads, and compares
 * the text with what a reader there would expect. Two process-wide settings decide the output:
 * Qt's default locale, which the fixture sets around each test, and ICU's default time zone, which
 * one test changes and puts back. The tests alternate these settings or start threads at different
 * days, so a formatter reused under the wrong settings would give a visibly wrong date.
 */
#include "core/common/DateFormatting.h"

#include <QLocale>
#include <QTimeZone>
#include <unicode/ucal.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessary;

namespace {

// 2024-01-05 23:30 UTC: still the 5th in London, already the 6th in Tokyo.
constexpr Timestamp kLateEvening = Timestamp::fromUnixSeconds(1'704'497'400);

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

class DateFormattingTest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process, so it is set before and after each test;
    // otherwise the German cases could leak into later tests.
    void SetUp() override { QLocale::setDefault(kEnglish); }
    void TearDown() override { QLocale::setDefault(kEnglish); }
};

TEST_F(DateFormattingTest, EachCallFollowsTheCurrentLocaleAndTheGivenZone)
{
    const QTimeZone utc = QTimeZone::utc();
    const QTimeZone tokyo("Asia/Tokyo");
    ASSERT_TRUE(tokyo.isValid());
    // Tokyo is nine hours ahead of UTC, so 23:30 on the 5th becomes 08:30 on the 6th. The English
    // times have U+202F, a narrow no-break space, before AM or PM; an ordinary space would not
    // compare equal.
    struct Case {
        const char* name;
        QLocale locale;
        QTimeZone zone;
        QString longDate;
        QString shortTime;
    };
    // Back and forth, so a formatter kept from an earlier call would show here.
    const Case cases[] = {
        {"English, UTC", kEnglish, utc, "January 5, 2024", QString::fromUtf8("11:30\u202fPM")},
        {"English, Tokyo", kEnglish, tokyo, "January 6, 2024", QString::fromUtf8("8:30\u202fAM")},
        {"German, UTC", kGerman, utc, "5. Januar 2024", "23:30"},
        {"German, Tokyo", kGerman, tokyo, "6. Januar 2024", "08:30"},
        {"English, UTC again", kEnglish, utc, "January 5, 2024", QString::fromUtf8("11:30\u202fPM")},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QLocale::setDefault(c.locale);
            EXPECT_EQ(DateFormatting::longDate(kLateEvening, c.zone), c.longDate);
            EXPECT_EQ(DateFormatting::shortTime(kLateEvening, c.zone), c.shortTime);
        }
    }
}

TEST_F(DateFormattingTest, TheLocalZoneIsReadAtEachCall)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar saved[128];
    const int32_t savedLength = ucal_getDefaultTimeZone(saved, 128, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU and Qt both use 16-bit units, so the buffer is read in place, with the length ICU
    // returned.
    const QString original(reinterpret_cast<const QChar*>(saved), savedLength);
    auto setDefaultZone = [](const QString& id) {
        UErrorCode error = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(reinterpret_cast<const UChar*>(id.utf16()), &error);
        return U_SUCCESS(error);
    };

    ASSERT_TRUE(setDefaultZone("UTC"));
    const QString inUtc = DateFormatting::abbreviatedDateShortTime(kLateEvening);
    ASSERT_TRUE(setDefaultZone("Asia/Tokyo"));
    const QString inTokyo = DateFormatting::abbreviatedDateShortTime(kLateEvening);
    // The original zone goes back before the texts are checked, so a wrong date does not leave
    // Tokyo set for later tests.
    ASSERT_TRUE(setDefaultZone(original));
    EXPECT_TRUE(inUtc.startsWith("Jan 5, 2024")) << inUtc.toStdString();
    EXPECT_TRUE(inTokyo.startsWith("Jan 6, 2024")) << inTokyo.toStdString();
}

TEST_F(DateFormattingTest, ThreadsFormattingAtOnceEachGetTheirOwnDates)
{
    const QTimeZone utc = QTimeZone::utc();
    // A day apart each, so a formatter shared between threads would mix their dates up.
    std::vector<QString> expected;
    for (int day = 0; day < 400; ++day)
        expected.push_back(DateFormatting::longDate(kLateEvening + day * 86400.0, utc));
    // Each thread counts in its own element and only reads the expected texts, so no lock is
    // needed.
    std::vector<int> mistakes(4, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < 5; ++round) {
                for (int day = 0; day < 400; ++day) {
                    // Threads start 100 days apart and wrap around: thread 3 at day 350 checks day
                    // (350 + 300) % 400 = 250.
                    const int shifted = (day + index * 100) % 400;
                    if (DateFormatting::longDate(kLateEvening + shifted * 86400.0, utc) !=
                        expected[size_t(shifted)])
                        ++mistakes[size_t(index)];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(mistakes[size_t(index)], 0) << "thread " << index;
}

} // namespace
