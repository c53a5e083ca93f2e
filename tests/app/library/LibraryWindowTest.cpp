/*
 * Drives the library window through its sidebar, content column, inspector, viewer sheet, menus
 * and alerts, and checks that widgets and model agree. A typical test stores captures first, then
 * calls open() for the model and showWindow() for the window, acts by mouse, key or model call,
 * and compares the result. Where captures are trashed or deleted, the store is read as well, so
 * that a change made in memory alone would not pass. Work that finishes later is awaited with
 * waitUntil before its result is checked. The recording banner is also tested alone, without a
 * model.
 */
#include "app/inspector/InspectorHeader.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/CaptureCollectionCoordinator.h"
#include "app/library/CaptureSearchToolbar.h"
#include "app/library/FiltersPopover.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryWindowFixture.h"
#include "app/library/RecordingBanner.h"
#include "app/library/TessaryDateHeader.h"
#include "app/library/TimeZoneWatcher.h"
#include "app/viewer/ScreenshotViewerView.h"
#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace tessary::test {
namespace {

// Reads the store rather than the model, so it shows what was really saved. The ids come back
// sorted, so a caller must sort its expected list too, or the comparison would depend on creation
// order.
QStringList trashedIDs(ImageStore& store)
{
    QStringList ids;
    for (const StoredImage& image : store.loadAll()) {
        if (image.trashedAt)
            ids.append(image.id);
    }
    ids.sort();
    return ids;
}

// Presses the button with this text in the next modal message box, once it is shown.
void answerNextMessageBox(const QString& buttonText)
{
    // Must be called before the action that opens the box, because that action does not return
    // until the box is closed. The timer fires inside the box's own event loop, every 10 ms, and
    // keeps polling until a box with the wanted button turns up.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, buttonText] {
        // With no modal widget, or one that is not a message box, the cast gives null and the next
        // tick tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == buttonText) {
                // The timer is stopped before the click so that no further tick can press a button
                // in a later box. deleteLater rather than delete, because this lambda and the text
                // it captured belong to the timer's connection and are still in use.
                timer->deleteLater();
                timer->stop();
                button->click();
                return;
            }
        }
    });
    timer->start(10);
}

class LibraryWindowTest : public LibraryWindowFixture {
protected:
    QAbstractButton* section(const QString& title) const { return window->sidebar()->sectionButton(title); }
    QAbstractButton* category(const QString& title) const { return window->sidebar()->categoryButton(title); }
};

TEST_F(LibraryWindowTest, TheStatusLineNamesTheLibraryAndCountsItsSampleFixtures)
{
    open();
    showWindow();
    // An empty left means that the left label must be hidden, not that its text is empty.
    struct Case {
        const char* name;
        QList<LibraryItem> items;
        QString section;
        std::optional<QString> left;
        QString right;
    };
    const QList<LibraryItem> samples = LibraryItem::samples();
    // The cases share one window and run in this order, so each must set items, section and status
    // afresh. The count follows the items handed to the model: three give "3 sample fixtures", and
    // none leaves the bare library name. In Protected the right label shows the encryption
    // sentence although the status is still "Indexed".
    const Case cases[] = {
        {"three sample fixtures", samples.mid(0, 3), "All captures",
         QStringLiteral("Local library \u00b7 3 sample fixtures"), QStringLiteral("Indexed")},
        {"one sample fixture", samples.mid(0, 1), "Trash",
         QStringLiteral("Local library \u00b7 1 sample fixtures"), QStringLiteral("Indexed")},
        {"no fixtures", {}, "All captures", QStringLiteral("Local library"), QStringLiteral("Indexed")},
        {"the Protected section", samples.mid(0, 3), "Protected", std::nullopt,
         QStringLiteral("Encrypted on this computer \u00b7 no automatic copy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setItems(c.items);
        model->query().setSection(c.section);
        model->feedback().setStatus(QStringLiteral("Indexed"));
        EXPECT_EQ(window->statusLeft()->isVisible(), c.left.has_value());
        if (c.left) {
            EXPECT_EQ(window->statusLeft()->text(), *c.left);
        }
        EXPECT_EQ(window->statusRight()->text(), c.right);
    }
}

TEST_F(LibraryWindowTest, AnEmptyLibraryAndAFailedSearchEachShowTheirPanel)
{
    open();
    showWindow();
    ASSERT_TRUE(model->items().isEmpty());
    EXPECT_TRUE(content()->statePanel()->isVisible());
    EXPECT_EQ(content()->statePanelTitle()->text(), QStringLiteral("No screenshots found"));
    EXPECT_EQ(content()->statePanelDescription()->text(),
              QStringLiteral("Try a different search, clear your filters, or capture a screenshot."));
    EXPECT_EQ(content()->toolbar()->countLabel()->text(), QStringLiteral("0 captures"));

    // A capture the search would not find, and the search index is gone, so the search fails; while it
    // runs there is no panel at all.
    window.reset();
    // The window is dropped before the model it shows, and the capture is stored before the model
    // is opened again, so that it is there on loading.
    model.reset();
    addCapture(kStart, QStringLiteral("holiday"));
    open();
    showWindow();
    EXPECT_FALSE(content()->statePanel()->isVisible());
    // Renamed after the library has opened, so that loading succeeds with the index intact and
    // only the search that follows runs into the missing table.
    execute(QStringLiteral("ALTER TABLE screenshot_fts RENAME TO screenshot_fts_gone"));
    model->query().setQuery(QStringLiteral("invoice"));
    // The search counts as running as soon as setQuery returns. Without this check the next
    // expectation could pass on a search that had never started.
    ASSERT_TRUE(model->search().searching());
    EXPECT_FALSE(content()->statePanel()->isVisible()) << "no empty state while a search is still running";
    // One setQuery call, so one pending search to let through. The paging test passes 7 for seven
    // typed letters.
    answerSearch(1);
    ASSERT_TRUE(model->search().searchError());
    ASSERT_TRUE(model->visibleItems().isEmpty());
    EXPECT_TRUE(content()->statePanel()->isVisible());
    EXPECT_EQ(content()->statePanelTitle()->text(), QStringLiteral("Search unavailable"));
    // The panel repeats the search's own error text instead of a fixed sentence, so the two are
    // compared with each other.
    EXPECT_EQ(content()->statePanelDescription()->text(), *model->search().searchError());
    EXPECT_TRUE(collection()->isVisible()) << "the grid stays below the panel";
}

TEST_F(LibraryWindowTest, ASectionRowClearsTheKindFiltersAndACategoryRowShowsAllCaptures)
{
    addCapture(kStart, QStringLiteral("plan"));
    open();
    showWindow();
    CaptureSearchToolbar* toolbar = content()->toolbar();

    QTest::mouseClick(section(QStringLiteral("Favorites")), Qt::LeftButton);
    EXPECT_EQ(model->query().section(), QStringLiteral("Favorites"));
    // Filters chosen meanwhile in the popover: favourites only, recordings, a category.
    CaptureSearchFilters filters = model->query().filters();
    // The filters are read, changed and set back as a whole, so whatever is not touched here keeps
    // its value.
    filters.favoritesOnly = true;
    filters.mediaKind = MediaKind::video;
    model->query().setFilters(filters);
    model->query().setCategory(QStringLiteral("Code"));
    EXPECT_TRUE(toolbar->chipRow()->isVisibleTo(window.get()));
    // Three: favourites only, the media kind and the category. The section itself adds nothing to
    // the count.
    EXPECT_EQ(toolbar->activeFilterCount(), 3);

    QTest::mouseClick(section(QStringLiteral("Screenshots")), Qt::LeftButton);
    EXPECT_EQ(model->query().section(), QStringLiteral("Screenshots"));
    // "All" is the category value that stands for no category filter, which is why the count below
    // drops from 3 to 0.
    EXPECT_EQ(model->query().category(), QStringLiteral("All"));
    EXPECT_FALSE(model->query().filters().favoritesOnly);
    EXPECT_EQ(model->query().filters().mediaKind, std::nullopt);
    EXPECT_FALSE(toolbar->chipRow()->isVisibleTo(window.get()));
    EXPECT_EQ(toolbar->activeFilterCount(), 0);
    EXPECT_TRUE(LibrarySidebar::isHighlighted(section(QStringLiteral("Screenshots"))));
    EXPECT_FALSE(LibrarySidebar::isHighlighted(section(QStringLiteral("Favorites"))));

    // Tags are not the sidebar's: they stay through a change of section.
    filters = model->query().filters();
    // Tags are set after the reset above, so this checks that the sidebar clears its own filters
    // and not the whole filter set.
    filters.tags = {QStringLiteral("work")};
    model->query().setFilters(filters);
    QTest::mouseClick(section(QStringLiteral("Trash")), Qt::LeftButton);
    EXPECT_EQ(model->query().filters().tags, QStringList{QStringLiteral("work")});

    // A category from the Trash shows every capture of that category.
    window->sidebar()->setCategoriesExpanded(true);
    // The category list is closed at first, so it had to be expanded for its row to take a real
    // mouse click.
    QTest::mouseClick(category(QStringLiteral("Web page")), Qt::LeftButton);
    EXPECT_EQ(model->query().section(), QStringLiteral("All captures"));
    EXPECT_EQ(model->query().category(), QStringLiteral("Web page"));
    EXPECT_TRUE(LibrarySidebar::isHighlighted(section(QStringLiteral("All captures"))));
    EXPECT_TRUE(LibrarySidebar::isHighlighted(category(QStringLiteral("Web page"))));
    EXPECT_FALSE(LibrarySidebar::isHighlighted(category(QStringLiteral("Code"))));
    // A category set elsewhere (the search bar) moves the highlight too.
    model->query().setCategory(QStringLiteral("Receipt"));
    // This change comes through the model, not through a click, so the highlight has to follow the
    // query rather than the last row pressed.
    EXPECT_TRUE(LibrarySidebar::isHighlighted(category(QStringLiteral("Receipt"))));
    EXPECT_FALSE(LibrarySidebar::isHighlighted(category(QStringLiteral("Web page"))));
}

TEST_F(LibraryWindowTest, TheInspectorAndTheCategoriesAreAsTheyWereLeftAfterARelaunch)
{
    // Simulates a new start of the application. The settings store is rebuilt from its file, so
    // only what was written to disk can survive. The model refers to the settings, so it and the
    // window must be gone before the old store is replaced.
    const auto relaunch = [&] {
        window.reset();
        model.reset();
        settings = std::make_unique<SettingsStore>(folder.file(QStringLiteral("config/defaults.json")));
        open();
        showWindow();
    };
    open();
    showWindow();
    EXPECT_FALSE(window->inspector()->isVisible()) << "hidden at first";
    EXPECT_FALSE(window->sidebar()->categoriesList()->isVisible()) << "closed at first";

    QTest::mouseClick(window->inspectorToggle(), Qt::LeftButton);
    QTest::mouseClick(window->sidebar()->categoriesToggle(), Qt::LeftButton);
    EXPECT_TRUE(window->inspector()->isVisible());
    EXPECT_TRUE(window->sidebar()->categoriesList()->isVisible());

    relaunch();
    EXPECT_TRUE(window->inspector()->isVisible());
    // The width is checked as well as the visibility, since a column restored as visible could
    // still come back with the wrong size.
    EXPECT_EQ(window->inspector()->width(), LibraryWindow::kInspectorWidth);
    EXPECT_TRUE(window->sidebar()->categoriesList()->isVisible());
    EXPECT_EQ(window->inspector()->item(), std::nullopt) << "nothing selected: the inspector's empty state";

    // The Protected section has no inspector column, whatever the setting says; leaving brings it back.
    model->query().setSection(QStringLiteral("Protected"));
    // Entering Protected hides the column without changing the stored choice. If it did change it,
    // the return through Trash below would leave the inspector hidden.
    EXPECT_FALSE(window->inspector()->isVisible());
    EXPECT_FALSE(window->inspectorDivider()->isVisible());
    EXPECT_FALSE(content()->isVisible());
    model->query().setSection(QStringLiteral("Trash"));
    EXPECT_TRUE(window->inspector()->isVisible());
    EXPECT_TRUE(window->inspectorDivider()->isVisible());

    // Both are closed again and relaunched, because an open state that survives does not prove
    // that a closed one is saved over it.
    QTest::mouseClick(window->inspectorToggle(), Qt::LeftButton);
    QTest::mouseClick(window->sidebar()->categoriesToggle(), Qt::LeftButton);
    relaunch();
    EXPECT_FALSE(window->inspector()->isVisible());
    EXPECT_FALSE(window->sidebar()->categoriesList()->isVisible());
}

TEST_F(LibraryWindowTest, DeleteMovesExactlyTheThreeSelectedCardsToTheTrash)
{
    QStringList ids;
    // Each capture is a minute older than the one before, so the order of ids is also the
    // newest-first order of the grid. The card at position 2 is then ids[2].
    for (int index = 0; index < 5; ++index)
        ids.append(addCapture(kStart + -kMinute * index, QStringLiteral("capture %1").arg(index)).id);
    open();
    showWindow();
    ASSERT_EQ(model->visibleItems().size(), 5);
    // The card positions clicked below stand for ids only as long as this order holds.
    ASSERT_EQ(idsOf(model->visibleItems()), ids) << "newest first";

    clickCard({0, 0});
    EXPECT_FALSE(content()->selectionBar()->isVisible()) << "one selected capture shows no bar";
    // Control adds a card to the selection, where a plain click would replace it. The bar appears
    // from the second selected card on.
    clickCard({0, 2}, Qt::ControlModifier);
    EXPECT_TRUE(content()->selectionBar()->isVisible());
    EXPECT_EQ(content()->selectionCount()->text(), QStringLiteral("2 selected"));
    clickCard({0, 4}, Qt::ControlModifier);
    EXPECT_EQ(content()->selectionCount()->text(), QStringLiteral("3 selected"));
    EXPECT_TRUE(content()->moveSelectionToTrash()->isEnabled());

    // Delete is a key of the focused view, so the grid gets the focus explicitly.
    gridView()->setFocus();
    QTest::keyClick(gridView(), Qt::Key_Delete);
    // The move finishes after the key press returns. Both the status text and the list are
    // awaited, since either may change before the other: five captures less three leave two.
    ASSERT_TRUE(waitUntil([&] {
        return window->statusRight()->text() ==
                   QStringLiteral("Moved 3 to Trash \u2022 restore from the sidebar") &&
               model->visibleItems().size() == 2;
    })) << window->statusRight()->text().toStdString();

    QStringList expected{ids[0], ids[2], ids[4]};
    expected.sort();
    // The store must hold exactly cards 0, 2 and 4 as trashed. A count alone would miss a
    // neighbour being moved by mistake.
    EXPECT_EQ(trashedIDs(seed()), expected);
    EXPECT_EQ(idsOf(model->visibleItems()), (QStringList{ids[1], ids[3]}));
    EXPECT_FALSE(content()->selectionBar()->isVisible());
}

TEST_F(LibraryWindowTest, MoveToTrashIsEnabledWhileASelectedCaptureIsShownThroughEditsAndFilters)
{
    QStringList ids;
    for (int index = 0; index < 3; ++index)
        ids.append(addCapture(kStart + -kMinute * index).id);
    open();
    showWindow();
    QPushButton* button = content()->moveSelectionToTrash();
    // Clears whatever selection opening the window may have left, so that the disabled state is a
    // known start.
    model->selection().setSelectedID(std::nullopt);
    EXPECT_FALSE(button->isEnabled());
    model->selection().setSelectedID(ids[2]);
    EXPECT_TRUE(button->isEnabled());
    // Replacing an item's data must not be taken for its removal from the list, which would drop
    // the button's state.
    model->updateItem(*model->item(ids[2]),
                      [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); });
    EXPECT_TRUE(button->isEnabled()) << "an edit in place keeps it";
    // Favourites shows none of them, so the selected capture is no longer shown.
    model->query().setSection(QStringLiteral("Favorites"));
    // The button depends on the selection and the visible list together, so a change of section
    // alone can disable it.
    EXPECT_FALSE(button->isEnabled());
    model->query().setSection(QStringLiteral("All captures"));
    model->selection().setSelectedIDs({ids[0], ids[1]});
    EXPECT_TRUE(button->isEnabled());
    // Setting trashedAt takes the item out of All captures. With ids[0] gone, ids[1] still keeps
    // the button enabled; once ids[1] follows, no selected capture is shown.
    model->updateItem(*model->item(ids[0]), [&](LibraryItem& item) { item.trashedAt = clock.now(); });
    EXPECT_TRUE(button->isEnabled()) << "the other selected capture is still shown";
    model->updateItem(*model->item(ids[1]), [&](LibraryItem& item) { item.trashedAt = clock.now(); });
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(LibraryWindowTest, TheContentColumnOpensTheSelectionAndTrashesItWithItsKeys)
{
    QStringList ids;
    for (int index = 0; index < 3; ++index)
        ids.append(addCapture(kStart + -kMinute * index).id);
    open();
    showWindow();
    model->selection().setSelectedID(std::nullopt);

    content()->setFocus();
    QTest::keyClick(content(), Qt::Key_Space);
    EXPECT_EQ(window->viewerItem(), std::nullopt) << "nothing selected: the key does nothing";

    // Looks for real viewer widgets under the window, so the tests see whether the sheet exists
    // and not just what the window reports as its item.
    const auto openViewers = [&] { return window->window()->findChildren<ScreenshotViewerView*>(); };
    // The sheet goes some time after Escape, so its disappearance is awaited. An ASSERT in here
    // leaves only this lambda, not the test.
    const auto closeViewer = [&] {
        ASSERT_EQ(openViewers().size(), 1);
        QTest::keyClick(openViewers().first(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return openViewers().isEmpty(); }));
        EXPECT_EQ(window->viewerItem(), std::nullopt);
    };
    model->selection().setSelectedID(ids[1]);
    // Space and Return must both open the viewer at the selected capture. The sheet is closed
    // after Space but left open after Return, because the next step needs an open viewer.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClick(content(), key);
        ASSERT_TRUE(window->viewerItem());
        EXPECT_EQ(window->viewerItem()->id, ids[1]);
        EXPECT_FALSE(window->viewerStartsEditing());
        EXPECT_EQ(window->viewerIDs(), ids) << "the visible captures, in their order";
        ASSERT_EQ(openViewers().size(), 1) << "the viewer sheet is shown";
        EXPECT_EQ(openViewers().first()->currentID(), ids[1]);
        if (key == Qt::Key_Space)
            closeViewer();
    }

    // The viewer keeps the ids it opened with while the list changes.
    const StoredImage later =
        seed().saveImage(pngOf(6, 4), QStringLiteral("png"), kStart + 10.0, std::nullopt);
    // Dated ten seconds after the newest capture, so it joins the front of the visible list, now
    // four long. The viewer's three ids must not shift under the user.
    model->insertSavedItem(later);
    ASSERT_EQ(model->visibleItems().size(), 4);
    EXPECT_EQ(window->viewerIDs(), ids);

    // Two selected: Delete on the column moves both, as the selection bar's button would.
    closeViewer();
    // As the window manager does when the sheet over the window goes.
    window->activateWindow();
    // The key presses below need an active window with the focus on the column, so the test stops
    // here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(content()->hasFocus()) << "the keyboard returns to the column";
    model->selection().setSelectedIDs({ids[0], ids[2]});
    QTest::keyClick(content(), Qt::Key_Delete);
    // Four captures are visible by now, the inserted one included, and two of them are moved,
    // which leaves two.
    ASSERT_TRUE(waitUntil([&] { return model->visibleItems().size() == 2; }));
    QStringList expected{ids[0], ids[2]};
    expected.sort();
    EXPECT_EQ(trashedIDs(seed()), expected);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Moved 2 to Trash \u2022 restore from the sidebar"));
}

TEST_F(LibraryWindowTest, EmptyTrashDeletesForGoodOnlyWhenConfirmed)
{
    const StoredImage first = addCapture(kStart);
    const StoredImage second = addCapture(kStart + -kMinute);
    const StoredImage kept = addCapture(kStart + -2 * kMinute);
    // Trashed in the store before open(), so the model loads them as trashed and nothing has to be
    // moved through the window.
    seed().setTrashed(first.id, true);
    seed().setTrashed(second.id, true);
    open();
    showWindow();
    EXPECT_FALSE(content()->emptyTrashButton()->isVisibleTo(window.get())) << "only in the Trash";
    QTest::mouseClick(section(QStringLiteral("Trash")), Qt::LeftButton);
    ASSERT_EQ(model->visibleItems().size(), 2);
    QAbstractButton* emptyTrash = content()->emptyTrashButton();
    EXPECT_TRUE(emptyTrash->isVisible());
    EXPECT_TRUE(emptyTrash->isEnabled());

    model->feedback().setBackingUp(true);
    EXPECT_FALSE(emptyTrash->isEnabled()) << "not during a backup";
    model->feedback().setBackingUp(false);

    // The answer is arranged before the click, because click() returns only once the confirmation
    // box is closed.
    answerNextMessageBox(QStringLiteral("Cancel"));
    emptyTrash->click();
    // The box has been answered by now, so a cleanup started in spite of Cancel would show here or
    // in the store count below.
    EXPECT_FALSE(model->cleanup().cleaningLibrary());
    EXPECT_EQ(seed().loadAll().size(), 3u) << "cancelled: nothing deleted";

    answerNextMessageBox(QStringLiteral("Delete Permanently"));
    emptyTrash->click();
    // Deleting runs on after the click. The end of the cleanup is awaited together with the empty
    // list, so that the store is not read halfway through.
    ASSERT_TRUE(
        waitUntil([&] { return !model->cleanup().cleaningLibrary() && model->visibleItems().isEmpty(); }));
    const std::vector<StoredImage> left = seed().loadAll();
    ASSERT_EQ(left.size(), 1u);
    // The survivor is the capture that was never trashed, so emptying the Trash may not reach
    // beyond it.
    EXPECT_EQ(left[0].id, kept.id);
    EXPECT_FALSE(emptyTrash->isEnabled()) << "an empty Trash";
    EXPECT_EQ(model->feedback().error(), std::nullopt);
}

TEST_F(LibraryWindowTest, LoadMoreResultsIsOfferedExactlyWhileTheSearchHasMorePages)
{
    // One more than the 200 results of the first page, so that exactly one result is left for a
    // second page.
    for (int index = 0; index < 201; ++index)
        addCapture(kStart + -kMinute * index, QStringLiteral("invoice %1").arg(index));
    open();
    showWindow();
    QAbstractButton* loadMore = content()->loadMoreButton();
    EXPECT_FALSE(loadMore->isVisible());

    // Each keystroke restarts the search; the last of the seven is the one that runs.
    QTest::keyClicks(content()->toolbar()->searchField(), QStringLiteral("invoice"));
    answerSearch(7);
    ASSERT_TRUE(model->search().searchHasMore());
    EXPECT_TRUE(loadMore->isVisible());
    EXPECT_TRUE(loadMore->isEnabled());
    // The plus sign says that more pages exist and the total is not yet known. It goes once the
    // last page is in, when the count reads 201.
    EXPECT_EQ(content()->toolbar()->countLabel()->text(), QStringLiteral("200+ results"));

    QTest::mouseClick(loadMore, Qt::LeftButton);
    // Loading a page counts as searching from the click on, and the button is disabled for that
    // time so that the same page cannot be asked for twice.
    ASSERT_TRUE(model->search().searching());
    EXPECT_FALSE(loadMore->isEnabled()) << "disabled while the page loads";
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_FALSE(loadMore->isVisible());
    EXPECT_EQ(content()->toolbar()->countLabel()->text(), QStringLiteral("201 results"));
}

TEST_F(LibraryWindowTest, TheCaptureMenuWaitsWhileBusyAndAnAcceptedQuitDisablesEverything)
{
    open();
    showWindow();
    QToolButton* capture = window->captureButton();
    EXPECT_EQ(capture->text(), QStringLiteral("Capture"));
    EXPECT_TRUE(capture->isEnabled());
    QStringList entries;
    QStringList enabled;
    // Two lists are built: every entry by name, and those that can be triggered. Separators have
    // no name to compare and are skipped.
    for (QAction* action : window->captureMenu()->actions()) {
        if (action->isSeparator())
            continue;
        entries.append(action->text());
        // A row that opens a submenu is not an action of its own, so it stays out of the enabled
        // list whatever its state.
        if (action->isEnabled() && !action->menu())
            enabled.append(action->text());
    }
    EXPECT_EQ(entries, (QStringList{"Capture Region\u2026", "Capture Window\u2026", "Capture Display",
                                    "Save to Protected", "Record Region\u2026", "Record Window\u2026",
                                    "Record Display\u2026", "Import Images\u2026", "Import from Clipboard",
                                    "Quit Tessary"}));
    // This test sets up no recorder, so the three Record rows appear in the first list and are
    // missing from this one.
    EXPECT_EQ(enabled, (QStringList{"Capture Region\u2026", "Capture Window\u2026", "Capture Display",
                                    "Import Images\u2026", "Import from Clipboard", "Quit Tessary"}));

    // Busy is a passing state: the button changes its text and is disabled, and both must come
    // back when it ends.
    model->feedback().setBusy(true);
    EXPECT_EQ(capture->text(), QStringLiteral("Working\u2026"));
    EXPECT_FALSE(capture->isEnabled());
    model->feedback().setBusy(false);
    EXPECT_EQ(capture->text(), QStringLiteral("Capture"));
    EXPECT_TRUE(capture->isEnabled());

    // No value returned means that the quit was accepted. It comes last in this test because the
    // checks above need a window that still reacts.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    EXPECT_FALSE(capture->isEnabled());
    QTest::mouseClick(section(QStringLiteral("Trash")), Qt::LeftButton);
    EXPECT_EQ(model->query().section(), QStringLiteral("All captures")) << "the sidebar no longer reacts";
    EXPECT_FALSE(gridView()->isEnabled());
    EXPECT_FALSE(content()->toolbar()->searchField()->isEnabled());
}

TEST_F(LibraryWindowTest, TheErrorAlertClearsTheErrorAndItsSettingsButtonOpensTheSettings)
{
    open();
    int settingsOpened = 0;
    showWindow();
    // The connection is kept so that it can be cut further down, where the alert is tried with
    // nobody listening for the settings request.
    const QMetaObject::Connection settings =
        QObject::connect(window.get(), &LibraryWindow::settingsRequested, [&] { ++settingsOpened; });
    struct Case {
        const char* button;
        int settingsOpened;
    };
    // OK must leave the counter at 0 and Settings must raise it to 1. The counter is reset for
    // each case, so the second does not inherit from the first.
    for (const Case& c : {Case{"OK", 0}, Case{"Settings", 1}}) {
        SCOPED_TRACE(c.button);
        settingsOpened = 0;
        model->feedback().setError(QStringLiteral("Could not save screenshot details: disk full"));
        QMessageBox* alert = window->errorAlert();
        ASSERT_NE(alert, nullptr);
        // The alert exists as soon as the error is set but may be shown a little later, so its
        // visibility is awaited.
        ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Tessary"));
        EXPECT_EQ(alert->text(), QStringLiteral("Could not save screenshot details: disk full"));
        QStringList buttons;
        for (QAbstractButton* button : alert->buttons())
            buttons.append(button->text());
        // Sorted because the order of buttons in a message box depends on the platform's style.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"OK", "Settings"}));
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QLatin1String(c.button))
                button->click();
        }
        EXPECT_EQ(model->feedback().error(), std::nullopt);
        EXPECT_EQ(settingsOpened, c.settingsOpened);
        // The window must let go of the closed alert, or the next error would find an old one in
        // its place.
        EXPECT_EQ(window->errorAlert(), nullptr);
    }

    // Closed by Esc, the error is gone too; without a settings action nothing else happens.
    QObject::disconnect(settings);
    model->feedback().setError(QStringLiteral("Could not copy file"));
    ASSERT_NE(window->errorAlert(), nullptr);
    // Escape presses neither of the two buttons directly, yet the error has to be cleared on this
    // path as well.
    QTest::keyClick(window->errorAlert(), Qt::Key_Escape);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
}

TEST_F(LibraryWindowTest, ANewTimeZoneRefreshesTheVisibleCapturesOnce)
{
    addCapture(kStart);
    open();
    QByteArray zone = "Europe/Berlin";
    // The window gets a function that reads the local variable by reference, so assigning to zone
    // later acts as a change of the system's time zone.
    showWindow([&] { return zone; });
    qint64 generation = model->catalog().list().generation();
    // check() is called directly instead of waiting for the watcher's timer. The list's generation
    // rises by one with a refresh, which makes a missing or repeated refresh visible.
    window->timeZoneWatcher().check();
    EXPECT_EQ(model->catalog().list().generation(), generation) << "the same zone changes nothing";

    zone = "America/New_York";
    window->timeZoneWatcher().check();
    EXPECT_EQ(model->catalog().list().generation(), generation + 1);
    window->timeZoneWatcher().check();
    EXPECT_EQ(model->catalog().list().generation(), generation + 1) << "once per change";
    // The direct calls must leave the timer running, since outside the tests it is what triggers
    // the check.
    EXPECT_TRUE(window->timeZoneWatcher().timer().isActive());
}

TEST_F(LibraryWindowTest, MidnightWithTheWindowOpenRefreshesTheVisibleCapturesOnce)
{
    // Five seconds before midnight, UTC.
    const double secondsToMidnight = 86400.0 - std::fmod(kStart.unixSeconds, 86400.0);
    // The remainder by 86400 is the time since midnight UTC. For a start at 10:00 that is 36000 s,
    // leaving 50400 s, so the clock moves on 50395 s to 23:59:55.
    clock.advance(std::chrono::milliseconds(qint64(secondsToMidnight * 1000) - 5000));
    addCapture(clock.now());
    open();
    showWindow();
    const std::optional<Timestamp> midnight = model->nextCalendarRefresh();
    ASSERT_TRUE(midnight);
    int refreshes = 0;
    // Connected after the window is shown, so that refreshes from loading are not counted.
    QObject::connect(&model->catalog(), &LibraryCatalog::visibleItemsChanged, [&] { ++refreshes; });
    // Six seconds from 23:59:55 lands one second past midnight, just enough for the planned
    // refresh to be due.
    clock.advance(std::chrono::seconds(6));
    ASSERT_TRUE(waitUntil([&] { return model->nextCalendarRefresh() != midnight; }));
    // The wait gives a second, unwanted refresh time to arrive before the count is read.
    QTest::qWait(300);
    EXPECT_EQ(refreshes, 1);
    // After the refresh the next one is planned a full day later; a repeat of the old time would
    // refresh again at once.
    EXPECT_EQ(model->nextCalendarRefresh(), *midnight + 86400.0);
}

TEST_F(LibraryWindowTest, AWakeAfterSleepingPastMidnightMovesTheDaysCapturesUnderYesterday)
{
    addCapture(clock.now());
    open();
    showWindow();
    // Collects the day titles from the coordinator, one for each section of the grid.
    const auto titles = [&] {
        QStringList list;
        for (const auto& section : collection()->coordinator().sections())
            list.append(section.title);
        return list;
    };
    ASSERT_EQ(titles(), QStringList{"Today"});

    // Asleep until the next morning, UTC: the wall clock moved on, the model's timer did not.
    const double secondsToMidnight = 86400.0 - std::fmod(clock.now().unixSeconds, 86400.0);
    // Only the wall clock is set, so no timer comes due. From 10:00 the step would be 50400 +
    // 28800 = 79200 s, which gives 08:00 the next day.
    clock.setWallClock(clock.now() + (secondsToMidnight + 8 * 3600));
    // The titles are read straight after this call, so waking has to regroup the captures before
    // it returns.
    model->didWake();
    EXPECT_EQ(titles(), QStringList{"Yesterday"});
    ASSERT_NE(gridView()->headerAt(0), nullptr);
    // The header on screen is checked apart from the section data, since a reused header could
    // still show the old title.
    EXPECT_EQ(gridView()->headerAt(0)->label()->text(), "Yesterday");
}

TEST_F(LibraryWindowTest, TheRecordingBannerFollowsThePhase)
{
    RecordingBanner banner;
    banner.show();
    struct Case {
        QString phase;
        qint64 elapsed;
        bool shown;
        QString title;
        std::optional<QString> button;
    };
    // Elapsed time is in seconds, shown as minutes and two-digit seconds: 75 gives 1:15, 7 gives
    // 0:07 and 754 gives 12:34. Saving has no button, while an idle banner is hidden but still
    // takes its title.
    const Case cases[] = {
        {"idle", 0, false, "idle", "Cancel"},
        {"Starting in 3\u2026", 0, true, "Starting in 3\u2026", "Cancel"},
        {"recording", 75, true, "Recording \u00b7 1:15", "Stop Recording"},
        {"recording", 7, true, "Recording \u00b7 0:07", "Stop Recording"},
        {"recording", 754, true, "Recording \u00b7 12:34", "Stop Recording"},
        {"saving", 80, true, "Saving recording\u2026", std::nullopt},
        {"cancelling", 0, true, "cancelling", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase.toStdString() + " " + std::to_string(c.elapsed));
        banner.setState(c.phase, c.elapsed);
        EXPECT_EQ(banner.isVisible(), c.shown);
        EXPECT_EQ(banner.titleLabel()->text(), c.title);
        // The button of a hidden banner is not checked, so the "Cancel" in the idle row is never
        // compared.
        if (!c.shown)
            continue;
        EXPECT_EQ(banner.button()->isVisible(), c.button.has_value());
        if (c.button) {
            EXPECT_EQ(banner.button()->text(), *c.button);
        }
    }

    int stops = 0;
    int cancels = 0;
    QObject::connect(&banner, &RecordingBanner::stopRequested, [&] { ++stops; });
    QObject::connect(&banner, &RecordingBanner::cancelRequested, [&] { ++cancels; });
    banner.activateWindow();
    // Escape works here as a shortcut, which needs an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&banner));
    banner.setState(QStringLiteral("Starting in 2\u2026"), 0);
    // Sent to the window handle rather than to a widget, so that the key takes the normal path
    // through shortcut handling.
    QTest::keyClick(banner.windowHandle(), Qt::Key_Escape);
    // A key equivalent presses the button the way a click looks: the click lands a moment later.
    EXPECT_TRUE(waitUntil([&] { return cancels == 1; }, std::chrono::seconds(5)))
        << "Esc cancels the countdown";
    banner.setState(QStringLiteral("recording"), 3);
    QTest::keyClick(banner.windowHandle(), Qt::Key_Escape);
    // A click caused by the key would land with a delay, so the test waits before it looks. The
    // sum stays at 1, the earlier cancel, and would also catch a stop.
    QTest::qWait(500);
    EXPECT_EQ(stops + cancels, 1) << "Esc means nothing while recording";
    banner.button()->click();
    EXPECT_EQ(stops, 1);
}

} // namespace
} // namespace tessary::test

namespace tessary::test {
namespace {

// Finds an entry by its exact text, in this menu only and not in its submenus. Null means there is
// none, and the restore test relies on that to show that an entry is absent.
QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

TEST_F(LibraryWindowTest, CtrlQAndTheQuitEntryAskTheApplicationToQuit)
{
    open();
    showWindow();
    int asked = 0;
    QObject::connect(window.get(), &LibraryWindow::quitRequested, [&] { ++asked; });
    QAction* quit = actionNamed(*window->captureMenu(), QStringLiteral("Quit Tessary"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The shortcut works with the menu closed, from whatever has the focus, and while captures wait.
    model->feedback().setBusy(true);
    content()->toolbar()->searchField()->setFocus();
    // The key goes to whichever widget has the focus, here the search field, to show that text
    // entry does not swallow the shortcut.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    // The menu entry raises the same signal as the shortcut, so the count goes from 1 to 2.
    quit->trigger();
    EXPECT_EQ(asked, 2);
    model->feedback().setBusy(false);
}

TEST_F(LibraryWindowTest, ATrashedCaptureIsRestoredFromTheInspectorAndFromItsCardMenu)
{
    const StoredImage kept = addCapture(kStart, QStringLiteral("kept"));
    const StoredImage first = addCapture(kStart + -kMinute, QStringLiteral("first"));
    const StoredImage second = addCapture(kStart + -2 * kMinute, QStringLiteral("second"));
    seed().setTrashed(first.id, true);
    seed().setTrashed(second.id, true);
    open();
    showWindow();
    QTest::mouseClick(section(QStringLiteral("Trash")), Qt::LeftButton);
    // Both trashed captures must be listed newest first, since the card at index 1 is taken below
    // to be the second one.
    ASSERT_TRUE(waitUntil([&] { return idsOf(model->visibleItems()) == QStringList{first.id, second.id}; }));
    collection()->updateGrid();

    // A card in the Trash offers Restore; the menu of a card outside it does not (checked below).
    TessaryScreenshotCard* card = gridView()->cardAt({0, 1});
    ASSERT_NE(card, nullptr);
    // The card owns its menu; it may go with the card.
    QPointer<QMenu> cardMenu = card->makeMenu();
    QAction* restoreCard = actionNamed(*cardMenu, QStringLiteral("Restore"));
    ASSERT_NE(restoreCard, nullptr);
    restoreCard->trigger();
    ASSERT_TRUE(waitUntil([&] { return idsOf(model->visibleItems()) == QStringList{first.id}; }));
    EXPECT_EQ(window->statusRight()->text(), QStringLiteral("Restored to library"));
    delete cardMenu;

    model->selection().setSelectedID(first.id);
    InspectorHeader* header = nullptr;
    // The inspector follows the selection with a delay. Its header is fetched anew on each try and
    // accepted only once the inspector shows the selected capture.
    ASSERT_TRUE(waitUntil([&] {
        header = window->inspector()->parts().header;
        return header != nullptr && window->inspector()->item() &&
               window->inspector()->item()->id == first.id;
    }));
    // The menu is filled again for the capture now shown, before its Restore entry is looked up.
    header->refillMenu();
    QAction* restoreInspector = actionNamed(*header->moreButton()->menu(), QStringLiteral("Restore"));
    ASSERT_NE(restoreInspector, nullptr);
    EXPECT_TRUE(restoreInspector->isEnabled());
    restoreInspector->trigger();
    ASSERT_TRUE(waitUntil([&] { return model->visibleItems().isEmpty(); }));
    // The model's list is empty already; this checks that the store has no trashed capture left
    // either.
    EXPECT_EQ(trashedIDs(seed()), QStringList{});

    // Back in the library, in their day beside the capture that never left.
    QTest::mouseClick(section(QStringLiteral("All captures")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return idsOf(model->visibleItems()) == (QStringList{kept.id, first.id, second.id});
    }));
    collection()->updateGrid();
    // All three fall on the same day, so they share one section. A restored capture must not get a
    // section of its own.
    EXPECT_EQ(gridView()->layout().numberOfSections(), 1);
    EXPECT_EQ(gridView()->layout().numberOfItems(0), 3);
    TessaryScreenshotCard* restored = gridView()->cardAt({0, 1});
    ASSERT_NE(restored, nullptr);
    QPointer<QMenu> restoredMenu = restored->makeMenu();
    // The card at index 1 is the first restored capture, now outside the Trash, so its menu must
    // no longer offer Restore.
    EXPECT_EQ(actionNamed(*restoredMenu, QStringLiteral("Restore")), nullptr);
    delete restoredMenu;
}

} // namespace
} // namespace tessary::test
