/*
 * Binds the address of a C++ object to an SQL parameter and compares what a custom function and
 * plain SQL each see of it. The function records its findings in a local struct while the
 * statement steps, so they are read after step().
 */
#include "platform/sqlite/SqliteConnection.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace tessary;

// An object bound for the program's own functions reaches them only as its own type; SQL sees NULL.
TEST(SqlValueTest, ABoundObjectReachesAFunctionOnlyAsItsOwnType)
{
    test::TemporaryFolder folder;
    SqliteConnection connection(folder.file("test.sqlite"), SqliteConnection::Mode::ReadWrite);
    struct Seen {
        const double* asDouble = nullptr;
        const qint64* asInteger = nullptr;
        bool null = false;
    } seen;
    connection.createFunction(QStringLiteral("look"), 1, false, false,
                              [&](std::span<const SqlValue> arguments) {
                                  seen.asDouble = arguments[0].pointer<double>();
                                  seen.asInteger = arguments[0].pointer<qint64>();
                                  seen.null = arguments[0].type == SqlValue::Type::Null;
                                  return SqlValue::null();
                              });
    const double value = 2.5;
    SqliteStatement statement = connection.prepare(QStringLiteral("SELECT look(?1), ?1 IS NULL"));
    // Only the address is bound: the value has to stay alive until the statement has stepped, and
    // the function gets this very object, not a copy.
    statement.bindPointer(1, &value);
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(seen.asDouble, &value);
    EXPECT_EQ(seen.asInteger, nullptr);
    EXPECT_TRUE(seen.null);
    // Result columns count from 0 and parameters from 1, so this is the IS NULL column.
    EXPECT_TRUE(statement.boolean(1));

    // An ordinary value is no object of any type.
    SqliteStatement plain = connection.prepare(QStringLiteral("SELECT look(?1)"));
    // Even a qint64 sent as an ordinary integer does not come back through pointer<qint64>().
    plain.bind(1, qint64(7));
    ASSERT_TRUE(plain.step());
    EXPECT_EQ(seen.asDouble, nullptr);
    EXPECT_EQ(seen.asInteger, nullptr);
    EXPECT_FALSE(seen.null);
}
