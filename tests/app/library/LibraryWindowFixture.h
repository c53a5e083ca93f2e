/*
 * Sets up a complete library window for tests and gives them short ways to reach and operate its
 * parts. A test first adds its captures, then calls open() to build and start the model, then
 * showWindow() to build the window on that model. The accessors and clickCard() go through the
 * window, so they can be used only after that.
 */
#pragma once

#include "app/library/LibraryContentArea.h"
#include "app/library/LibraryDialogBoxes.h"
#include "app/library/LibraryWindow.h"
#include "app/library/ScreenshotCollectionView.h"
#include "app/library/TessaryCollectionView.h"
#include "app/library/ThumbnailCachePreviews.h"
#include "app/media/ThumbnailCache.h"
#include "app/model/LibraryModelFixture.h"
#include "platform/MovieEditor.h"
#include "platform/qt/SystemClipboard.h"
#include "support/EventLoop.h"
#include "support/MovieRoles.h"

#include <QScrollBar>
#include <QTest>

#include <memory>

namespace tessary::test {

// The library window over a model of a real library in a temporary folder, with the real thumbnail
// cache and the system clipboard. Recognition of the seeded captures counts as done, so none runs.
class LibraryWindowFixture : public LibraryModelFixture {
protected:
    void TearDown() override
    {
        // The window was built on a reference to the model, so it has to go while the model still
        // exists.
        window.reset();
        model.reset();
    }

    void open()
    {
        // This comes before the model is made and started, so captures have to be added before
        // open() to be covered by it.
        markRecognised();
        dialogs = &dialogBoxes;
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
    }

    // Needs open() first, because it dereferences the model. The default zone is UTC, so that days
    // fall the same on every machine. A failed ASSERT here leaves only this function, and the
    // calling test goes on.
    void showWindow(std::function<QByteArray()> timeZoneID = [] { return QByteArray("UTC"); })
    {
        window =
            std::make_unique<LibraryWindow>(LibraryWindow::Services{.model = *model,
                                                                    .recorder = windowRecorder,
                                                                    .settings = *settings,
                                                                    .activity = activity,
                                                                    .clipboard = clipboard,
                                                                    .previews = previews,
                                                                    .movieEditor = test::movieEditor(),
                                                                    .timeZoneID = std::move(timeZoneID)});
        window->resize(1160, 780);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        collection()->updateGrid();
    }

    LibraryContentArea* content() const { return window->content(); }
    ScreenshotCollectionView* collection() const { return window->content()->collection(); }
    TessaryCollectionView* gridView() const { return collection()->grid(); }

    void clickCard(IndexPath path, Qt::KeyboardModifiers modifiers = {})
    {
        collection()->updateGrid();
        TessaryCollectionView* view = gridView();
        // The layout gives rectangles in the coordinates of the scrolled content, while the click
        // needs those of the viewport. A card centred at y 900 with the grid scrolled by 600 is
        // clicked at y 300. Nothing is scrolled here, so the card has to be in view already.
        const QPoint at =
            view->layout().itemRect(path).center() - QPoint(0, view->verticalScrollBar()->value());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
    }

    // Lets the delay of the nth search run out and waits for its answer.
    void answerSearch(size_t nth)
    {
        endPause(LibrarySearch::kSearchDelay, nth);
        // The end of the delay only lets the search begin; its answer arrives later through the
        // event loop.
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    }

    SystemClipboard clipboard;
    LibraryDialogBoxes dialogBoxes;
    ThumbnailCachePreviews previews{ThumbnailCache::shared()};
    std::unique_ptr<LibraryModel> model;
    // The recorder the window follows; none unless a test gives one.
    RecordingService* windowRecorder = nullptr;
    // Declared after the services it is given, so it is destroyed before them in any case.
    std::unique_ptr<LibraryWindow> window;
};

} // namespace tessary::test
