/*
 * Checks that data offered lazily on the system clipboard is announced at once, produced on the
 * first paste and then reused. Each source counts its runs per type, so the counts tell offering,
 * first paste and repeated paste apart.
 */
#include "platform/qt/SystemClipboard.h"

#include "app/capture/ClipboardPrograms.h"

#include <QHash>
#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(SystemClipboardTest, DeferredDataIsOfferedAtOnceAndMadeOnceWhenFirstPasted)
{
    SystemClipboard clipboard;
    test::xclip::copyText("before", clipboard);
    QHash<QString, int> made;
    const auto source = [&made](const QString& type, const QByteArray& data) {
        // type and data are captured by value, because the source runs long after this call has
        // returned. Only the counts are shared by reference.
        return [&made, type, data] {
            ++made[type];
            return data;
        };
    };
    const QString first = QStringLiteral("application/x-tessary-first");
    const QString second = QStringLiteral("application/x-tessary-second");
    ASSERT_TRUE(clipboard.writeDeferred({{first, source(first, "one")}, {second, source(second, "two")}}));
    EXPECT_TRUE(clipboard.ownsContent());

    // Another program sees both types before any data exists.
    const QStringList offered = test::xclip::targets();
    EXPECT_TRUE(offered.contains(first)) << offered.join(' ').toStdString();
    EXPECT_TRUE(offered.contains(second)) << offered.join(' ').toStdString();
    EXPECT_TRUE(made.isEmpty());

    // Pasted twice, by another program and by this one: made once.
    EXPECT_EQ(test::xclip::paste(first), std::optional<QByteArray>("one"));
    EXPECT_EQ(test::xclip::paste(first), std::optional<QByteArray>("one"));
    EXPECT_EQ(clipboard.data(first), std::optional<QByteArray>("one"));
    EXPECT_EQ(made.value(first), 1);
    // Pasting the first type must not produce the second, which is made when it is asked for
    // itself.
    EXPECT_EQ(made.value(second), 0);
    EXPECT_EQ(clipboard.data(second), std::optional<QByteArray>("two"));
    EXPECT_EQ(made.value(second), 1);
}

} // namespace
} // namespace tessary
