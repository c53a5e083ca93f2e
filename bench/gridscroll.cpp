// The capture grid over 100,000 captures, scrolled from top to bottom in steps of three quarters of a
// screen, each step painted at once, as a scrolling user sees it. Prints the main-thread time per step
// (scroll, cards moved, reused and filled, and the viewport painted) as percentiles, beside a floor
// measured in the same run: painting one screenful of plain rectangles of the same cards' sizes. Also
// the first fill of the grid (grouping 100,000 captures into days) and how many cards were ever made.
// Previews answer on the next turn of the event loop from one prepared image, as a warm cache does.
#include "app/library/CaptureCollectionCoordinator.h"
#include "app/library/CardPreviewSource.h"
#include "app/library/TessaryCollectionView.h"
#include "core/common/Uuid.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tessary;

namespace {

constexpr int kCaptures = 100000;
constexpr int kWidth = 1000;
constexpr int kHeight = 800;
const Timestamp kNow = Timestamp::fromUnixSeconds(1'718'377'200);

class WarmCache final : public CardPreviewSource {
public:
    WarmCache()
        : m_image(320, 175, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(QColor(60, 120, 180));
    }
    CardPreviewRequest request(const QString&, std::function<void(QImage)> done) override
    {
        auto live = std::make_shared<bool>(true);
        QTimer::singleShot(0, qApp, [live, done = std::move(done), image = m_image] {
            if (*live)
                done(image);
        });
        return CardPreviewRequest([live] { *live = false; });
    }

private:
    QImage m_image;
};

// One screenful of plain card-sized rectangles.
class Rectangles final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 3; ++column)
                painter.fillRect(QRect(column * 339, row * 260, 321, 238), QColor(60, 120, 180));
        }
    }
};

QList<LibraryItem> captures()
{
    QList<LibraryItem> items;
    items.reserve(kCaptures);
    for (int index = 0; index < kCaptures; ++index) {
        LibraryItem item{.id = Uuid::newText(), .title = QStringLiteral("Capture %1").arg(index)};
        item.url = QStringLiteral("/library/Originals/%1.png").arg(item.id);
        item.revisionID = Uuid::newText();
        // About 40 a day over seven years, newest first.
        item.createdAt = kNow + -index * 1500.0;
        item.category = QStringLiteral("Other");
        item.favorite = index % 11 == 0;
        if (index % 9 == 0)
            item.mediaKind = QStringLiteral("video");
        items.append(item);
    }
    return items;
}

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void printPercentiles(const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    auto at = [&](double fraction) {
        return times[std::min(times.size() - 1, size_t(fraction * double(times.size())))];
    };
    std::printf("%-28s steps %6zu  p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name,
                times.size(), at(0.5), at(0.9), at(0.99), times.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QList<LibraryItem> items = captures();

    WarmCache cache;
    CaptureCollectionView value{
        .items = items,
        .generation = 1,
        .filter = {QStringLiteral("All captures")},
        .groupByDate = true,
        .hasSearch = false,
        .selectedID = {.get = [] { return std::optional<QString>(); }, .set = [](std::optional<QString>) {}},
        .selectedIDs = std::nullopt,
        .match = {},
        .thumbnail = {},
        .select = {},
        .open = [](const LibraryItem&) {},
        .deleteItems = {},
        .copy = {},
    };
    CaptureCollectionView::Coordinator coordinator(
        value, cache, GridCalendar{.now = [] { return kNow; }, .timeZone = [] { return QTimeZone::utc(); }});
    QWidget window;
    TessaryCollectionView* grid = coordinator.makeView(&window);
    grid->setGeometry(0, 0, kWidth + grid->verticalScrollBar()->sizeHint().width(), kHeight);
    window.resize(grid->size());
    window.show();
    QApplication::processEvents();

    const auto fillStarted = Clock::now();
    coordinator.updateView(value);
    grid->viewport()->repaint();
    const double firstFill = milliseconds(Clock::now() - fillStarted);

    QScrollBar* bar = grid->verticalScrollBar();
    const int step = kHeight * 3 / 4;
    std::vector<double> steps;
    steps.reserve(size_t(bar->maximum() / step + 2));
    for (int position = 0;; position = std::min(position + step, bar->maximum())) {
        const auto started = Clock::now();
        bar->setValue(position);
        // The previews of the cards that came in arrive, then the screen is painted.
        QApplication::processEvents();
        grid->viewport()->repaint();
        steps.push_back(milliseconds(Clock::now() - started));
        if (position == bar->maximum())
            break;
    }

    Rectangles floor;
    floor.resize(kWidth, kHeight);
    floor.show();
    QApplication::processEvents();
    std::vector<double> floorSteps;
    for (size_t run = 0; run < std::min<size_t>(steps.size(), 2000); ++run) {
        const auto started = Clock::now();
        floor.repaint();
        floorSteps.push_back(milliseconds(Clock::now() - started));
    }

    std::printf("grid of %d captures in %lld day sections, %d x %d\n", kCaptures,
                qlonglong(coordinator.sections().size()), kWidth, kHeight);
    std::printf("first fill (grouping and first screen): %.1f ms\n", firstFill);
    printPercentiles("scroll step (grid)", steps);
    printPercentiles("floor (plain rectangles)", floorSteps);
    std::printf("cards made: %d (cards on screen at the end: %zu)\n", grid->cardsCreated(),
                grid->indexPathsForVisibleItems().size());
    return 0;
}
