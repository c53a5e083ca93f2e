/*
 * Checks that the viewer sheet keeps a minimum size of 760 by 580 with no upper limit, blocks only
 * its parent window, and owns the one content widget it stretches over its whole area.
 */
#include "app/viewer/ResizableViewerSheet.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(ResizableViewerSheet, ResizesFreelyDownToItsMinimum)
{
    QWidget library;
    library.resize(1200, 900);
    library.show();
    ResizableViewerSheet sheet(&library);
    sheet.setContent(new QLabel(QStringLiteral("capture")));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

    // What the window system is told.
    ASSERT_NE(sheet.windowHandle(), nullptr);
    EXPECT_EQ(sheet.windowHandle()->minimumSize(), QSize(760, 580));
    EXPECT_EQ(sheet.windowHandle()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);

    // 500 by 400 lies below the minimum both ways, so the sheet ends at 760 by 580 instead.
    sheet.resize(500, 400);
    EXPECT_EQ(sheet.size(), QSize(760, 580));
    sheet.resize(3000, 2000);
    EXPECT_EQ(sheet.size(), QSize(3000, 2000));
    // The content fills the sheet.
    QApplication::processEvents();
    EXPECT_EQ(sheet.content()->geometry(), sheet.rect());
}

TEST(ResizableViewerSheet, NewContentReplacesTheOld)
{
    ResizableViewerSheet sheet;
    QPointer<QLabel> first = new QLabel(QStringLiteral("first"));
    sheet.setContent(first);
    EXPECT_EQ(first->parentWidget(), &sheet);
    auto* second = new QLabel(QStringLiteral("second"));
    sheet.setContent(second);
    // setContent deletes the old widget before it returns; the QPointer turns null at that moment,
    // so no event loop is needed here.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(sheet.content(), second);
}

} // namespace
} // namespace tessary
