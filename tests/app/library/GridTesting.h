#pragma once

#include "app/library/CaptureCollectionCoordinator.h"
#include "app/library/CardPreviewSource.h"
#include "app/library/TessaryCollectionView.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryList.h"
#include "app/model/LibrarySelection.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tessary::test {

// Stands in for the shared thumbnail cache: keeps each request until the test delivers it, and counts
// what was asked and what was cancelled.
class RecordingPreviewSource final : public CardPreviewSource {
public:
    CardPreviewRequest request(const QString& filePath, std::function<void(QImage)> done) override
    {
        const int token = ++m_next;
        m_pending.emplace(token, Pending{filePath, std::move(done)});
        ++requests[filePath];
        return CardPreviewRequest([this, token, filePath] {
            if (m_pending.erase(token))
                ++cancellations[filePath];
        });
    }

    // Delivers every pending request of the file; answers how many there were.
    int deliver(const QString& filePath, const QImage& image)
    {
        std::vector<std::function<void(QImage)>> callbacks;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.path == filePath) {
                callbacks.push_back(std::move(it->second.done));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& done : callbacks)
            done(image);
        return int(callbacks.size());
    }

    int totalRequests() const
    {
        int total = 0;
        for (int count : requests)
            total += count;
        return total;
    }
    size_t pendingCount() const { return m_pending.size(); }

    QHash<QString, int> requests;
    QHash<QString, int> cancellations;

private:
    struct Pending {
        QString path;
        std::function<void(QImage)> done;
    };
    int m_next = 0;
    std::map<int, Pending> m_pending;
};

// 2024-06-14 15:00 UTC, a Friday afternoon.
inline constexpr Timestamp kGridNow = Timestamp::fromUnixSeconds(1'718'377'200);

inline QString gridID(int index)
{
    return QStringLiteral("00000000-0000-0000-0000-%1").arg(index, 12, 10, QLatin1Char('0'));
}

// A screenshot taken hoursAgo before kGridNow, with a file of its own.
inline LibraryItem gridItem(int index, double hoursAgo = 0)
{
    LibraryItem item{.id = gridID(index), .title = QStringLiteral("Capture %1").arg(index)};
    item.url = QStringLiteral("/library/%1.png").arg(index);
    item.revisionID = gridID(100000 + index);
    item.createdAt = kGridNow + -hoursAgo * 3600;
    item.category = QStringLiteral("Other");
    return item;
}

// count screenshots a minute apart, newest first, all of today.
inline QList<LibraryItem> gridItems(int count)
{
    QList<LibraryItem> items;
    for (int index = 0; index < count; ++index)
        items.append(gridItem(index, index / 60.0 / 100.0));
    return items;
}

// A grid on its own coordinator over a list and a selection held by the test, with the arrangement and
// the actions held by the test too, in a window of the given size on the offscreen platform.
class GridFixture : public ::testing::Test {
protected:
    RecordingPreviewSource previews;
    Timestamp now = kGridNow;
    QTimeZone zone = QTimeZone::utc();
    LibrarySelection selection;
    GridArrangement arrangement;
    CaptureGridOptions options{.deletes = true, .copies = true};
    // The entries the list's rows refer to.
    QList<LibraryItem> owned;
    LibraryList list;
    QList<LibraryItem> opened;
    QList<QList<LibraryItem>> deleted;
    QList<LibraryItem> copied;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::unique_ptr<CaptureCollectionCoordinator> coordinator;
    TessaryCollectionView* grid = nullptr;

    // A whole new list of these items (a reset), as an owner makes for a new query.
    void setItems(QList<LibraryItem> items)
    {
        owned = std::move(items);
        list.resetEntries(LibraryRows(owned), nullptr);
    }

    // Builds the grid whose viewport is width × height over the items and fills it.
    void show(QList<LibraryItem> items, int width = 1000, int height = 800)
    {
        coordinator.reset();
        delete grid;
        owned = std::move(items);
        list.resetEntries(LibraryRows(owned), nullptr);
        grid = new TessaryCollectionView(window.get());
        coordinator = std::make_unique<CaptureCollectionCoordinator>(
            *grid, list, selection, previews,
            GridCalendar{.now = [this] { return now; }, .timeZone = [this] { return zone; }},
            [this] { return arrangement; }, options);
        QObject::connect(coordinator.get(), &CaptureCollectionCoordinator::openRequested,
                         [this](const LibraryItem& item) { opened.append(item); });
        QObject::connect(coordinator.get(), &CaptureCollectionCoordinator::deleteRequested,
                         [this](const QList<LibraryItem>& items) { deleted.append(items); });
        QObject::connect(coordinator.get(), &CaptureCollectionCoordinator::copyRequested,
                         [this](const LibraryItem& item) { copied.append(item); });
        const int scrollBar = grid->verticalScrollBar()->sizeHint().width();
        grid->setGeometry(0, 0, width + scrollBar, height);
        window->resize(width + scrollBar, height);
        grid->show();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(grid->viewport()->width(), width);
        coordinator->rearrange();
    }

    TessaryScreenshotCard* card(int section, qsizetype item) const { return grid->cardAt({section, item}); }

    // The centre of a card in the viewport's coordinates.
    QPoint centre(IndexPath path) const
    {
        return grid->layout().itemRect(path).center() - QPoint(0, grid->verticalScrollBar()->value());
    }
    void click(IndexPath path, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, centre(path));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key(key), modifiers);
    }

    QSet<QString> idsOf(std::initializer_list<int> indices) const
    {
        QSet<QString> ids;
        for (int index : indices)
            ids.insert(gridID(index));
        return ids;
    }
};

} // namespace tessary::test
