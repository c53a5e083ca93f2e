/*
 * Opens the real library window at its opening size and measures what is on show: text against the
 * room its label has, controls against the edges of their column, and the wording of counts and
 * cards. Each test seeds captures, opens the model and the window, makes a change, and waits for
 * searches, previews or layout to finish before it measures. That waiting matters, because sizes
 * and labels read too early belong to the earlier state.
 */
#include "app/inspector/InspectorHeader.h"
#include "app/inspector/InspectorSections.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/CaptureSearchToolbar.h"
#include "app/library/FiltersPopover.h"
#include "app/library/LibraryWindowFixture.h"
#include "app/library/TessaryScreenshotCard.h"
#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

namespace tessary::test {
namespace {

// Writes a rectangle for failure messages, for example "(10, 20 300×40)" for x 10, y 20, width 300
// and height 40.
std::string text(const QRect& rect)
{
    return QStringLiteral("(%1, %2 %3×%4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toStdString();
}

// What a user sees of the library window at the size it opens with: nothing cut off, nothing on top
// of anything else.
class LibraryWindowLooksTest : public LibraryWindowFixture {
protected:
    // Lets the window lay itself out after a change.
    static void settle()
    {
        // Handling one round of events can post further layout events, so a single pass may leave
        // nested widgets at their old sizes.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // Moves the clock past every search delay until the search has answered.
    void finishSearch()
    {
        // Each poll looks at the search first and advances the clock only if it is still running.
        // Unlike answerSearch(), this needs no number for the search, and it returns at once when
        // none is pending.
        ASSERT_TRUE(waitUntil([&] {
            if (!model->search().searching())
                return true;
            clock.advance(LibrarySearch::kSearchDelay);
            return false;
        }));
    }

    // The widget's rectangle in the window's coordinates.
    QRect inWindow(const QWidget* widget) const
    {
        // mapTo() needs the window to be an ancestor of the widget.
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    }
};

TEST_F(LibraryWindowLooksTest, EveryEmptyStateShowsItsWholeDescription)
{
    // One capture keeps "All captures" from being empty, so the "invoice" case shows the state for
    // a search without results and not that of an empty library.
    addCapture(kStart, QStringLiteral("holiday"));
    open();
    showWindow();
    ASSERT_EQ(window->size(), QSize(1160, 780)) << "the size the library window opens with";
    struct Case {
        const char* name;
        QString section;
        QString query;
        bool searchFails = false;
    };
    // The failing search has to stay last: it renames the search table, which is not put back, so
    // later searches in this test would fail too.
    const Case cases[] = {
        {"nothing in the favourites", QStringLiteral("Favorites"), {}},
        {"an empty Trash", QStringLiteral("Trash"), {}},
        {"a search that finds nothing", QStringLiteral("All captures"), QStringLiteral("invoice")},
        {"a failed search", QStringLiteral("All captures"), QStringLiteral("receipt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.searchFails)
            execute(QStringLiteral("ALTER TABLE screenshot_fts RENAME TO screenshot_fts_gone"));
        model->query().setSection(c.section);
        model->query().setQuery(c.query);
        finishSearch();
        settle();
        QLabel* description = content()->statePanelDescription();
        ASSERT_TRUE(description->isVisible());
        // An empty text would pass all the size checks below without proving anything.
        ASSERT_FALSE(description->text().isEmpty());
        // Every line the text needs at the label's width has room.
        EXPECT_GE(description->height(), description->heightForWidth(description->width()));
        // Measures the wrapped text a second way, from the font itself, and so also catches text
        // that is placed outside the label's contents although the height is sufficient.
        const QRect needed = description->fontMetrics().boundingRect(
            description->contentsRect(), Qt::TextWordWrap | description->alignment(), description->text());
        EXPECT_TRUE(description->contentsRect().contains(needed))
            << text(needed) << " in " << text(description->contentsRect());
        // And the label itself is not cut by the panel or the column around it.
        const QRect panel = inWindow(content()->statePanel());
        EXPECT_TRUE(panel.contains(inWindow(description)))
            << text(inWindow(description)) << " in " << text(panel);
        EXPECT_TRUE(inWindow(content()).contains(panel));
    }
}

TEST_F(LibraryWindowLooksTest, TheInspectorFitsItsColumnWhenItScrolls)
{
    // A screen's worth of pixels: the footer's size text is as long as a real capture's.
    StoredImage capture = seed().saveImage(pngOf(1280, 800), QStringLiteral("png"), kStart, std::nullopt);
    seed().updateMetadata(capture.id, QStringLiteral("A capture with a title of some length"), false,
                          std::nullopt, std::nullopt, std::nullopt);
    open();
    showWindow();
    window->setShowInspector(true);
    model->selection().setSelectedID(capture.id);
    ScreenshotInspectorView* inspector = window->inspector();
    // The inspector fills in after the selection changes, so wait until it has a header and shows
    // this very capture.
    ASSERT_TRUE(waitUntil([&] {
        return inspector->parts().header != nullptr && inspector->item() &&
               inspector->item()->id == capture.id;
    }));
    settle();
    // The vertical scroll bar takes width from the viewport, which is the tight case this test is
    // about; without it the checks below would prove little.
    ASSERT_TRUE(inspector->verticalScrollBar()->isVisible()) << "the details are taller than the window";
    const QWidget* viewport = inspector->viewport();
    const QWidget* details = inspector->widget();
    EXPECT_LE(details->width(), viewport->width());
    // The width alone could fit while the contents ask for more, so the smallest width they accept
    // is checked as well.
    EXPECT_LE(details->minimumSizeHint().width(), viewport->width());
    // A long copy outcome in the footer is cut, not laid out wider.
    inspector->copyText(QStringLiteral("plan"),
                        QStringLiteral("Copied the recognised text of this capture to the clipboard"));
    settle();
    EXPECT_LE(details->minimumSizeHint().width(), viewport->width());
    EXPECT_LE(details->width(), viewport->width());
    // The controls at the right edge are whole.
    const InspectorHeader* header = inspector->parts().header;
    // Checked before the array below, which calls picker() through this pointer.
    ASSERT_NE(inspector->parts().category, nullptr);
    const QWidget* rightmost[] = {header->favoriteButton(), header->moreButton(),
                                  inspector->parts().category->picker()};
    for (const QWidget* control : rightmost) {
        SCOPED_TRACE(control->metaObject()->className());
        // Mapped to the viewport, not to the details widget, so that a control pushed past the
        // visible edge is noticed even if it fits its parent.
        const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
        // QRect::right() is the last column inside the rectangle, 299 for a width of 300 starting
        // at 0. Both sides use it, so a control that ends exactly at the edge passes.
        EXPECT_LE(shown.right(), viewport->rect().right());
        EXPECT_GE(shown.left(), 0);
    }
}

TEST_F(LibraryWindowLooksTest, TheCountReadsRightForNoneOneAndMore)
{
    addCapture(kStart, QStringLiteral("invoice north"));
    addCapture(kStart + -kMinute, QStringLiteral("invoice south"));
    addCapture(kStart + -2 * kMinute, QStringLiteral("receipt"));
    open();
    showWindow();
    const QLabel* count = content()->toolbar()->countLabel();
    // A copy of the full list, because the cases below replace the model's items with its first
    // few and the list is needed again afterwards.
    const QList<LibraryItem> all = model->items();
    ASSERT_EQ(all.size(), 3);

    struct Case {
        const char* name;
        qsizetype captures;
        QString label;
    };
    // Only exactly one takes the singular; zero reads as a plural.
    const Case withoutSearch[] = {
        {"none", 0, QStringLiteral("0 captures")},
        {"one", 1, QStringLiteral("1 capture")},
        {"two", 2, QStringLiteral("2 captures")},
    };
    for (const Case& c : withoutSearch) {
        SCOPED_TRACE(c.name);
        model->setItems(all.mid(0, c.captures));
        EXPECT_EQ(count->text(), c.label);
    }

    // Puts back all three captures, since the last case above left two.
    model->setItems(all);
    struct SearchCase {
        const char* name;
        QString query;
        QString label;
    };
    // The titles decide the numbers: "receipt" is in one, "invoice" in two and "holiday" in none.
    // While a query is set, the label speaks of results and not of captures.
    const SearchCase searches[] = {
        {"one result", QStringLiteral("receipt"), QStringLiteral("1 result")},
        {"two results", QStringLiteral("invoice"), QStringLiteral("2 results")},
        {"no result", QStringLiteral("holiday"), QStringLiteral("0 results")},
    };
    for (const SearchCase& c : searches) {
        SCOPED_TRACE(c.name);
        model->query().setQuery(c.query);
        finishSearch();
        EXPECT_EQ(count->text(), c.label);
    }
}

TEST_F(LibraryWindowLooksTest, ACardWhoseFileIsGoneSaysSo)
{
    // This capture is a minute newer than the other, which puts it first in the grid, at {0, 0}.
    const StoredImage gone = addCapture(kStart, QStringLiteral("gone"));
    const StoredImage kept = addCapture(kStart + -kMinute, QStringLiteral("kept"));
    // Only the file goes; the library still lists the capture, so a card is made for it.
    ASSERT_TRUE(QFile::remove(gone.url));
    open();
    showWindow();
    TessaryScreenshotCard* goneCard = nullptr;
    TessaryScreenshotCard* keptCard = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The cards are fetched again on every poll, as the grid may not have made them yet. Both
        // previews must have finished loading, since neither a missing file nor an image can be
        // judged before that.
        collection()->updateGrid();
        goneCard = gridView()->cardAt({0, 0});
        keptCard = gridView()->cardAt({0, 1});
        return goneCard && keptCard && !goneCard->previewLoading() && !keptCard->previewLoading();
    }));
    // Confirms the assumed order, so that the checks below are about the right cards.
    ASSERT_EQ(goneCard->title(), QStringLiteral("gone"));
    EXPECT_TRUE(goneCard->showsMissingFile());
    EXPECT_FALSE(keptCard->showsMissingFile());
    // The card with a file must show a real image, which proves that previews do load in this
    // window.
    EXPECT_FALSE(keptCard->previewImage().isNull());
}

} // namespace
} // namespace tessary::test
