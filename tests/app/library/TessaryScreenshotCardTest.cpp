#include "app/library/GridTesting.h"

#include "app/library/CardPreviewPainting.h"
#include "app/widgets/WidgetColors.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QPainter>

#include <cstdlib>

namespace tessary::test {
namespace {

class Card : public ::testing::Test {
protected:
    RecordingPreviewSource previews;
    TessaryScreenshotCard card;
    QTimeZone zone = QTimeZone::utc();

    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        card.resize(321, 238);
    }
    void configure(const LibraryItem& item, const std::optional<LibrarySearchResult>& match = {},
                   Timestamp now = kGridNow)
    {
        card.configureCard(item, match, CardPreviews{.shared = &previews}, now, zone);
    }
};

TEST_F(Card, TheDetailsLineNamesOriginDateAndKind)
{
    LibraryItem fromApp = gridItem(1, 2);
    fromApp.captureSource = CaptureSource(
        CaptureSource::Kind::window,
        {SourceApplication{.name = QStringLiteral("Firefox"), .bundleIdentifier = std::nullopt}});
    LibraryItem recording = gridItem(2, 30);
    recording.mediaKind = MediaKind::video;
    recording.posterURL = QStringLiteral("/library/2-poster.png");
    LibraryItem sample = LibraryItem::samples().constFirst();

    struct DetailsCase {
        const char* name;
        LibraryItem item;
        Timestamp now;
        QString details;
        QString openTitle;
        QString label;
    };
    const DetailsCase cases[] = {
        {"today: the time", fromApp, kGridNow, QString::fromUtf8("Firefox · 1:00\u202fPM"), "Open Screenshot",
         "Capture 1, screenshot"},
        {"a day later: the date", fromApp, kGridNow + 86400.0, QString::fromUtf8("Firefox · Jun 14, 2024"),
         "Open Screenshot", "Capture 1, screenshot"},
        {"no source application: the category", recording, kGridNow,
         QString::fromUtf8("Other · Jun 13, 2024 · Recording"), "Open Recording", "Capture 2, recording"},
        {"sample", sample, kGridNow, sample.category + QString::fromUtf8(" · Sample"), "Open Screenshot",
         sample.title + ", sample fixture"},
    };
    for (const DetailsCase& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.item, {}, c.now);
        EXPECT_EQ(card.details(), c.details);
        EXPECT_EQ(card.openTitle(), c.openTitle);
        EXPECT_EQ(card.accessibilityLabel(), c.label);
    }
}

TEST_F(Card, ASearchHitShowsTheMatchedFieldsAndExcerpt)
{
    const LibraryItem item = gridItem(3);
    using Field = LibrarySearchResult::Field;
    configure(item, LibrarySearchResult(item.id, item.revisionID.text(), {Field::title, Field::visibleText},
                                        QStringLiteral("…the quarterly plan…")));
    EXPECT_EQ(card.fields(), "Matched: Title, Visible text");
    EXPECT_EQ(card.excerpt(), "…the quarterly plan…");
    configure(item);
    EXPECT_EQ(card.fields(), "");
    EXPECT_EQ(card.excerpt(), "");
}

TEST_F(Card, ThePreviewLoadsAgainOnlyWhenWhatItShowsChanges)
{
    LibraryItem item = gridItem(4);
    configure(item);
    ASSERT_EQ(previews.requests.value(*item.url), 1);
    previews.deliver(*item.url, QImage(4, 4, QImage::Format_RGB32));
    ASSERT_FALSE(card.previewImage().isNull());

    item.favorite = true;
    configure(item);
    EXPECT_TRUE(card.showsFavorite());
    EXPECT_EQ(previews.requests.value(*item.url), 1) << "a favourite does not reload the preview";
    EXPECT_FALSE(card.previewImage().isNull());

    item.revisionID = gridID(777);
    configure(item);
    EXPECT_EQ(previews.requests.value(*item.url), 2) << "an edit reloads it";
    EXPECT_TRUE(card.previewImage().isNull());

    // A card reused for another capture stops the old load; a late answer for it changes nothing.
    const LibraryItem other = gridItem(5);
    configure(other);
    EXPECT_EQ(previews.cancellations.value(*item.url), 1);
    EXPECT_EQ(previews.deliver(*item.url, QImage(4, 4, QImage::Format_RGB32)), 0);
    EXPECT_TRUE(card.previewImage().isNull());
    EXPECT_EQ(previews.deliver(*other.url, QImage()), 1);
    EXPECT_TRUE(card.previewImage().isNull()) << "no thumbnail: the empty preview stays";
}

QImage solid(QColor colour)
{
    // The preview's own aspect ratio, so the picture fills it.
    QImage image(260, 142, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool near(QRgb pixel, QColor expected)
{
    return std::abs(qRed(pixel) - expected.red()) <= 6 && std::abs(qGreen(pixel) - expected.green()) <= 6 &&
           std::abs(qBlue(pixel) - expected.blue()) <= 6;
}

// What the card shows once the preview it is making (off the main thread) has arrived; a load the test
// has not answered yet stays as it is.
QImage settledShot(TessaryScreenshotCard& card)
{
    card.grab(); // a paint asks for whatever preview is missing
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.previewLoading() || card.showsFinishedPreview(); }));
    return card.grab().toImage();
}

TEST_F(Card, WhatIsPaintedFollowsThePictureTheSizeAndTheSelection)
{
    const QColor red(220, 30, 30);
    const QColor blue(30, 60, 220);
    const QColor selectedGreen(52, 199, 89);
    LibraryItem item = gridItem(8);
    configure(item);
    auto shot = [&] { return settledShot(card); };
    auto previewCentre = [&] { return card.previewRect().center(); };

    QImage before = shot();
    EXPECT_FALSE(near(before.pixel(previewCentre()), red));
    previews.deliver(*item.url, solid(red));
    EXPECT_TRUE(near(shot().pixel(previewCentre()), red)) << "the picture that arrived is shown";
    const int renders = card.previewRenderCount();
    shot();
    EXPECT_EQ(card.previewRenderCount(), renders) << "an unchanged card paints its kept preview";

    // An edit of the same capture: the new picture replaces the kept one.
    item.revisionID = gridID(888);
    configure(item);
    previews.deliver(*item.url, solid(blue));
    EXPECT_TRUE(near(shot().pixel(previewCentre()), blue));

    // Wider and so taller: the picture covers the new preview, beyond where the old one ended.
    const QRect oldPreview = card.previewRect();
    card.resize(420, 300);
    const QRect newPreview = card.previewRect();
    ASSERT_GT(newPreview.height(), oldPreview.height());
    const QImage wider = shot();
    EXPECT_TRUE(near(wider.pixel(newPreview.right() - 20, newPreview.bottom() - 20), blue));
    EXPECT_TRUE(near(wider.pixel(previewCentre()), blue));

    card.setSelected(true);
    EXPECT_TRUE(near(shot().pixel(1, newPreview.center().y()), selectedGreen)) << "the selection's border";
    card.setSelected(false);
    EXPECT_TRUE(near(shot().pixel(1, newPreview.center().y()), blue)) << "a thin border again";

    // Reused for a sample: the drawn sample, not the last capture's picture.
    configure(LibraryItem::samples().constFirst());
    EXPECT_FALSE(near(shot().pixel(previewCentre()), blue));
}

// A picture whose every pixel differs from its neighbours, so a preview scaled for another size cannot
// pass for the one made at this size.
QImage detailed()
{
    QImage image(640, 350, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x + y) * 5 % 256));
    }
    return image;
}

// The preview's inside, away from the border and the rounded corners.
QImage previewInside(const QImage& shot, QRect preview)
{
    return shot.copy(preview.adjusted(10, 10, -10, -10)).convertToFormat(QImage::Format_RGB32);
}

TEST_F(Card, APreviewMadeForAnOldSizeOrPictureIsNeverTheFinishedOne)
{
    LibraryItem item = gridItem(10);
    configure(item);
    const QImage picture = detailed();
    const QColor ground = withOpacity(card.palette().color(QPalette::WindowText), 0.1 * 0.1);
    auto madeAtSize = [&](const QImage& image) {
        const QRect preview = card.previewRect();
        QImage expected(card.size(), QImage::Format_RGB32);
        expected.fill(card.palette().color(QPalette::Window)); // what the card is grabbed over
        QPainter painter(&expected);
        painter.drawImage(preview.topLeft(),
                          CardPreviewPainting::roundedPicture(preview.size(), 1.0, ground, image));
        painter.end();
        return previewInside(expected, preview);
    };

    // The picture arrives and the card is resized before its preview is made: the preview made for the
    // old size may be stretched meanwhile but is not taken as finished, and the one made for the new
    // size follows.
    previews.deliver(*item.url, picture);
    card.resize(420, 300);
    EXPECT_FALSE(card.showsFinishedPreview());
    EXPECT_EQ(previewInside(settledShot(card), card.previewRect()), madeAtSize(picture));
    ASSERT_TRUE(card.showsFinishedPreview());

    // Resized again once the preview was there: stretched until the new size's preview comes.
    const int renders = card.previewRenderCount();
    card.resize(360, 260);
    card.grab();
    EXPECT_FALSE(card.showsFinishedPreview());
    EXPECT_EQ(previewInside(settledShot(card), card.previewRect()), madeAtSize(picture));
    EXPECT_EQ(card.previewRenderCount(), renders + 1);

    // An edit whose picture comes while the last one's preview is still being made: the new picture.
    const QImage mirrored = picture.mirrored(true, false);
    item.revisionID = gridID(999);
    configure(item);
    previews.deliver(*item.url, mirrored);
    card.resize(380, 280);
    item.revisionID = gridID(1000);
    configure(item);
    previews.deliver(*item.url, picture);
    EXPECT_EQ(previewInside(settledShot(card), card.previewRect()), madeAtSize(picture));
    QTest::qWait(50);
    EXPECT_EQ(previewInside(card.grab().toImage(), card.previewRect()), madeAtSize(picture))
        << "a late preview of the replaced picture changes nothing";

    // Reused for another capture whose picture has not come: the empty ground, not the last picture.
    configure(gridItem(11));
    EXPECT_EQ(previewInside(settledShot(card), card.previewRect()), madeAtSize(QImage()));
}

TEST_F(Card, AFileThatGivesNoPictureIsSignedOnItsPreview)
{
    LibraryItem item = gridItem(12);
    configure(item);
    const QImage loading = previewInside(settledShot(card), card.previewRect());
    EXPECT_FALSE(card.showsMissingFile()) << "not while it loads";

    previews.deliver(*item.url, QImage());
    EXPECT_TRUE(card.showsMissingFile());
    EXPECT_NE(previewInside(settledShot(card), card.previewRect()), loading)
        << "the sign is painted over the empty preview";

    // The next revision's picture takes the sign away.
    item.revisionID = gridID(1200);
    configure(item);
    EXPECT_FALSE(card.showsMissingFile());
    previews.deliver(*item.url, solid(QColor(220, 30, 30)));
    EXPECT_FALSE(card.showsMissingFile());

    // A recording's poster frame that gives nothing says nothing about the recording's file.
    LibraryItem recording = gridItem(13);
    recording.mediaKind = MediaKind::video;
    recording.posterURL = QStringLiteral("/library/13-poster.png");
    configure(recording);
    previews.deliver(*recording.posterURL, QImage());
    EXPECT_FALSE(card.showsMissingFile());
    EXPECT_EQ(previewInside(settledShot(card), card.previewRect()), loading);
}

TEST_F(Card, TheTitleRowShowsTheCurrentTitleAtTheCurrentWidth)
{
    LibraryItem item = gridItem(9);
    item.title = QStringLiteral("Quarterly planning notes from the design review and the follow-up");
    configure(item);
    auto titleRow = [&] { return card.grab(QRect(0, card.previewRect().bottom() + 9, 299, 18)).toImage(); };
    const QImage longTitle = titleRow();

    item.title = QStringLiteral("Receipt");
    configure(item);
    const QImage shortTitle = titleRow();
    EXPECT_NE(shortTitle, longTitle) << "a new title is painted";

    item.title = QStringLiteral("Quarterly planning notes from the design review and the follow-up");
    configure(item);
    EXPECT_EQ(titleRow(), longTitle);
    // Wider, the long title is cut later: the same first 299 pixels read differently.
    card.resize(520, 300);
    EXPECT_NE(titleRow(), longTitle);
}

TEST_F(Card, SamplesAndCapturesWithoutAPictureLoadNothing)
{
    configure(LibraryItem::samples().constFirst());
    EXPECT_TRUE(card.showsFixture());
    LibraryItem recording = gridItem(6);
    recording.mediaKind = MediaKind::video;
    configure(recording);
    EXPECT_FALSE(card.showsFixture());
    EXPECT_EQ(previews.totalRequests(), 0) << "a recording without a poster frame has no preview";
}

TEST_F(Card, AssistiveTechnologySeesAButtonThatSelectsAndOpens)
{
    LibraryItem recording = gridItem(7);
    recording.mediaKind = MediaKind::video;
    configure(recording);
    int selects = 0;
    int opens = 0;
    QObject::connect(&card, &TessaryScreenshotCard::selectRequested, [&] { ++selects; });
    QObject::connect(&card, &TessaryScreenshotCard::openRequested, [&] { ++opens; });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Capture 7, recording");
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains("Open Recording"));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(opens, 0);
    actions->doAction("Open Recording");
    EXPECT_EQ(opens, 1);
}

TEST_F(Card, AResetCardAsksNothingAndOffersRestoreOnlyForItsCapture)
{
    LibraryItem trashed = gridItem(3);
    trashed.trashedAt = kGridNow;
    configure(trashed);
    card.offerRestore(true);
    int opens = 0;
    int selects = 0;
    int restores = 0;
    QObject::connect(&card, &TessaryScreenshotCard::openRequested, [&] { ++opens; });
    QObject::connect(&card, &TessaryScreenshotCard::selectRequested, [&] { ++selects; });
    QObject::connect(&card, &TessaryScreenshotCard::restoreRequested, [&] { ++restores; });
    const auto menuTexts = [this] {
        std::unique_ptr<QMenu> menu(card.makeMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts.append(action->text());
        return texts;
    };
    EXPECT_EQ(menuTexts(), (QStringList{QStringLiteral("Open Screenshot"), QStringLiteral("Restore")}));
    {
        // A menu opened before the card moved on to another capture restores nothing.
        std::unique_ptr<QMenu> menu(card.makeMenu());
        configure(gridItem(4));
        card.offerRestore(false);
        menu->actions().at(1)->trigger();
        EXPECT_EQ(restores, 0);
    }
    EXPECT_EQ(menuTexts(), QStringList{QStringLiteral("Open Screenshot")});

    // Once the grid is torn down the card no longer speaks for any capture.
    card.reset();
    card.openFromMenu();
    card.accessibilityPerformPress();
    card.accessibilityOpen();
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(selects, 0);
    EXPECT_FALSE(card.showsCapture());
}

} // namespace
} // namespace tessary::test
