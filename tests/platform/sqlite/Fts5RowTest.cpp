#include "platform/sqlite/Fts5Row.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace tessary;

// A size record holds one varint per column, seven bits a byte with the most significant first.
TEST(Fts5RowTest, SizeRecordsAreReadAsOneCountPerColumn)
{
    struct Case {
        QByteArray record;
        int columns;
        std::optional<qint64> tokens;
    };
    const Case cases[] = {
        {QByteArray("\x00\x03\x7f", 3), 3, 130},
        {QByteArray("\x81\x00", 2), 1, 128},
        {QByteArray("\x81\x80\x00\x05", 4), 2, 16384 + 5},
        {QByteArray("\x81\x9c\x20", 3), 1, 20000},
        {QByteArray("\x02\x02", 2), 3, std::nullopt},             // a column short
        {QByteArray("\x02\x02\x02", 3), 2, std::nullopt},         // a byte over
        {QByteArray("\x81", 1), 1, std::nullopt},                 // cut inside a varint
        {QByteArray("\x88\x80\x80\x80\x00", 5), 1, std::nullopt}, // more than an int
        {QByteArray(), 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fts5Row::tokensInSizeRecord(c.record, c.columns), c.tokens)
            << c.record.toHex().toStdString();
}
