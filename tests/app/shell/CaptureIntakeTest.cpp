/*
 * Takes captures through the intake on a real library and follows each result into the model, the
 * database, the image files, the clipboard and the preview. A test builds the model and intake
 * with makeCapturingModel, starts the model, and then captures, cancels, blocks or fails. A second
 * store reads the stored rows back and another program pastes the clipboard, so these checks do
 * not rest on the model's word alone. The model's delays run on the test's clock and are ended by
 * hand.
 */
#include "app/shell/CaptureIntakeFixture.h"

#include "app/capture/RegionSelector.h"
#include "app/capture/SelectionView.h"
#include "core/capture/ClipboardService.h"
#include "core/image/ImageCodec.h"
#include "support/QtPrinting.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// Seen here after a failed capture: the message goes to the error and the status falls back to
// this text.
const QString kReady = QStringLiteral("Ready \u2022 captures stay on this computer");
const QString kCancelled = QStringLiteral("Capture cancelled \u2022 nothing saved or copied");

// Brings each picture to the pixel format of the fixture's screen image, so that PNG and TIFF data
// can be compared with it.
QImage decoded(const QByteArray& data)
{
    return ImageCodec::decode(data).convertToFormat(QImage::Format_RGB32);
}

// A clipboard that refuses every write, as a clipboard owned by a program that stopped answering does.
class RefusingClipboard final : public Clipboard {
public:
    int writes = 0;
    qint64 changeCount() const override { return 0; }
    bool ownsContent() const override { return false; }
    std::optional<QByteArray> data(const QString&) override { return std::nullopt; }
    bool write(const ClipboardItem&) override
    {
        ++writes;
        return false;
    }
    void clearContents() override {}
};

// Files of this process larger than the limit cannot be written, as on a disk that is full: a write
// past it fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    // Holds for the whole process while the object lives, so its scope should cover just the step
    // that is to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignored before the limit drops, because the signal's default action would end the
        // process at the first write past the limit.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // Goes back last, once no write can hit the lowered limit any more.
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

class CaptureIntakeTest : public CaptureIntakeFixture {};

} // namespace

TEST_F(CaptureIntakeTest, ADisplayCaptureIsSavedSelectedCopiedPreviewedAndItsTextFound)
{
    makeCapturingModel();
    start(*model);

    captureAndWait(CaptureService::Mode::display);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Saved & copied"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_EQ(libraryOpened, 0);

    // One row, one file, holding exactly the screen.
    ASSERT_EQ(model->items().size(), 1);
    // A copy, since the model's list changes when the recognised text arrives further down.
    const LibraryItem item = model->items().constFirst();
    EXPECT_EQ(storedRows(), 1u);
    ASSERT_TRUE(item.url.has_value());
    ASSERT_EQ(originals(), QStringList{*item.url});
    QFile file(*item.url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(firstDifference(decoded(file.readAll()), screen), QString());
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(item.id));
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{item.id});
    ASSERT_TRUE(item.captureSource.has_value());
    EXPECT_EQ(item.captureSource->kind(), CaptureSource::Kind::display);

    // Another program pastes it as PNG or TIFF.
    const QStringList offered = xclip::targets();
    EXPECT_TRUE(offered.contains(ClipboardService::pngType)) << offered.join(' ').toStdString();
    EXPECT_TRUE(offered.contains(ClipboardService::tiffType)) << offered.join(' ').toStdString();
    for (const QString& type : {ClipboardService::pngType, ClipboardService::tiffType}) {
        const std::optional<QByteArray> pasted = xclip::paste(type);
        ASSERT_TRUE(pasted.has_value()) << type.toStdString();
        EXPECT_EQ(firstDifference(decoded(*pasted), screen), QString()) << type.toStdString();
    }

    EXPECT_TRUE(previewShown());
    EXPECT_EQ(intake->preview().variant(), CapturePreviewController::Variant::capture);
    EXPECT_TRUE(intake->preview().isCopied());

    // Recognition reads the screen's text once the idle queue looks again, and a search finds the
    // capture by it.
    const size_t pauses = pausesOf(LibraryModel::kChangeBatchDelay);
    // If the clock moved before the queue slept, the queue would start its pause afterwards and
    // wait for time that never comes.
    ASSERT_TRUE(clock.waitUntilAsleep(OCRQueue::kIdlePause));
    clock.advance(OCRQueue::kIdlePause);
    endPause(LibraryModel::kChangeBatchDelay, pauses + 1);
    ASSERT_TRUE(waitUntil([&] { return !model->item(item.id)->text.isEmpty(); }));
    EXPECT_TRUE(model->item(item.id)->text.contains(QStringLiteral("invoice"), Qt::CaseInsensitive))
        << model->item(item.id)->text.toStdString();
    const size_t searchPauses = pausesOf(LibrarySearch::kSearchDelay);
    model->query().setQuery(QStringLiteral("reminder"));
    endPause(LibrarySearch::kSearchDelay, searchPauses + 1);
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    ASSERT_EQ(model->search().searchResults().size(), 1);
    EXPECT_EQ(model->search().searchResults().constFirst().id(), item.id);
    // The match must come from the recognised text and not from a title or another field that
    // happens to hold the word.
    EXPECT_TRUE(model->search().searchResults().constFirst().matchedFields().contains(
        LibrarySearchResult::Field::visibleText));
    EXPECT_EQ(idsOf(model->visibleItems()), QStringList{item.id});
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Saved & copied"));
}

TEST_F(CaptureIntakeTest, ACancelledRegionSelectionSavesCopiesAndPreviewsNothing)
{
    makeCapturingModel();
    start(*model);
    // A finished capture comes first, so there is a file, a clipboard content and a preview that
    // the cancelled one could disturb.
    captureAndWait(CaptureService::Mode::display);
    ASSERT_TRUE(previewShown());
    const QStringList files = originals();
    const std::optional<QByteArray> copied = xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(copied.has_value());

    intake->capture(CaptureService::Mode::region);
    // The last capture's preview goes as the new capture begins.
    EXPECT_FALSE(previewShown());
    ASSERT_TRUE(waitUntil([&] { return intake->captureService().regionSelector().panel() != nullptr; }));
    EXPECT_TRUE(model->feedback().busy());
    QTest::keyClick(intake->captureService().regionSelector().panel(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !model->feedback().busy(); }));

    EXPECT_EQ(model->feedback().status(), kCancelled);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_EQ(libraryOpened, 0);
    EXPECT_EQ(model->items().size(), 1);
    EXPECT_EQ(storedRows(), 1u);
    EXPECT_EQ(originals(), files);
    EXPECT_EQ(xclip::paste(ClipboardService::pngType), copied);
    EXPECT_FALSE(previewShown());
}

TEST_F(CaptureIntakeTest, ASaveThatCannotBeWrittenInsertsCopiesAndPreviewsNothing)
{
    makeCapturingModel();
    start(*model);
    // Gives the clipboard a known text, so the paste further down can show that the failed capture
    // did not replace it.
    xclip::copyText("copied before", systemClipboard);

    {
        // The journal fits; the screen's PNG does not.
        const FileSizeLimit full(4096);
        // The limit covers the whole capture, its wait included, and is lifted at the end of this
        // block, before the library is read again.
        captureAndWait(CaptureService::Mode::display);
    }
    ASSERT_TRUE(model->feedback().error().has_value());
    // The store's own text: the staged copy of the image could not be written.
    EXPECT_TRUE(model->feedback().error()->startsWith(QStringLiteral("Could not write \u201c") + imageRoot() +
                                                      QStringLiteral("/Staging/")))
        << model->feedback().error()->toStdString();
    // EFBIG is the system's answer to a write past the limit, so its text ties the failure to the
    // limit and not to another cause.
    EXPECT_TRUE(model->feedback().error()->endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << model->feedback().error()->toStdString();
    // A failure asks for the library window, where a saved or cancelled capture does not.
    EXPECT_EQ(libraryOpened, 1);
    EXPECT_EQ(model->feedback().status(), kReady);
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_EQ(model->selection().selectedID(), std::nullopt);
    EXPECT_EQ(xclip::paste(QStringLiteral("UTF8_STRING")), std::optional<QByteArray>("copied before"));
    EXPECT_FALSE(previewShown());

    // Opened again, the library holds nothing of it.
    EXPECT_EQ(storedRows(), 0u);
    EXPECT_EQ(originals(), QStringList());
}

TEST_F(CaptureIntakeTest, WhileBusyQuittingOrRecordingACaptureIsRefusedWithoutAMessage)
{
    makeCapturingModel();
    start(*model);
    captureAndWait(CaptureService::Mode::display);
    ASSERT_TRUE(previewShown());
    const QList<LibraryItem> before = model->items();
    const QByteArray copied = xclip::paste(ClipboardService::pngType).value_or(QByteArray());
    ASSERT_FALSE(copied.isEmpty());
    int statusChanges = 0;
    int errorChanges = 0;
    int busyChanges = 0;
    // Connected after the first capture, so its own changes are not counted and the counts start
    // at 0.
    QObject::connect(&model->feedback(), &LibraryFeedback::statusChanged, [&] { ++statusChanges; });
    QObject::connect(&model->feedback(), &LibraryFeedback::errorChanged, [&] { ++errorChanges; });
    QObject::connect(&model->feedback(), &LibraryFeedback::busyChanged, [&] { ++busyChanges; });

    const struct {
        std::string label;
        std::function<void()> block;
        std::function<void()> unblock;
    } cases[] = {
        {"busy", [&] { model->feedback().setBusy(true); }, [&] { model->feedback().setBusy(false); }},
        {"quit accepted", [&] { ASSERT_EQ(activity.requestQuit(), std::nullopt); },
         [&] { activity.cancelQuit(); }},
        {"recording", [&] { recording = true; }, [&] { recording = false; }},
    };
    for (const auto& c : cases) {
        c.block();
        ASSERT_TRUE(model->captureBlocked()) << c.label;
        // Read after the block, because the busy case changes the flag itself: if that brought the
        // count to 1, it must still be 1 after the refused capture.
        const int busyBefore = busyChanges;
        intake->capture(CaptureService::Mode::display);
        EXPECT_EQ(busyChanges, busyBefore) << c.label;
        EXPECT_EQ(intake->captureService().regionSelector().panel(), nullptr) << c.label;
        // Nothing starts later either.
        QTest::qWait(200);
        EXPECT_EQ(busyChanges, busyBefore) << c.label;
        // Lifted before the checks, so they also see a capture that was held back and set off by
        // the unblocking.
        c.unblock();
        EXPECT_EQ(statusChanges, 0) << c.label;
        EXPECT_EQ(errorChanges, 0) << c.label;
        EXPECT_EQ(model->feedback().status(), QStringLiteral("Saved & copied")) << c.label;
        EXPECT_EQ(idsOf(model->items()), idsOf(before)) << c.label;
        EXPECT_EQ(storedRows(), 1u) << c.label;
        // A capture that begins takes the last preview away, so a preview still shown means that
        // none began.
        EXPECT_TRUE(previewShown()) << c.label;
        EXPECT_EQ(xclip::paste(ClipboardService::pngType), std::optional<QByteArray>(copied)) << c.label;
    }
    EXPECT_EQ(libraryOpened, 0);
}

TEST_F(CaptureIntakeTest, ARefusedClipboardStillSavesSelectsAndPreviewsTheCapture)
{
    // Ownership moves into the platform, so the reference is taken first; it stays good until
    // TearDown drops the platform.
    auto owned = std::make_unique<RefusingClipboard>();
    RefusingClipboard& refusing = *owned;
    makeCapturingModel(std::move(owned));
    start(*model);

    captureAndWait(CaptureService::Mode::display);
    // The copy is tried once and not repeated, and its refusal changes the status without raising
    // an error.
    EXPECT_EQ(refusing.writes, 1);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Saved \u2022 clipboard copy failed"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    ASSERT_EQ(model->items().size(), 1);
    EXPECT_EQ(storedRows(), 1u);
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(model->items().constFirst().id));
    EXPECT_TRUE(previewShown());
    EXPECT_FALSE(intake->preview().isCopied());
}

TEST_F(CaptureIntakeTest, AFailedCaptureShowsItsTextAndOpensTheLibrary)
{
    makeCapturingModel();
    start(*model);

    // No window of another program is on the screen.
    captureAndWait(CaptureService::Mode::window);
    EXPECT_EQ(model->feedback().error(),
              std::optional<QString>(
                  QStringLiteral("No app windows are available to capture. Open a window in another "
                                 "app, then try again.")));
    EXPECT_EQ(libraryOpened, 1);
    EXPECT_EQ(model->feedback().status(), kReady);
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(previewShown());
}

TEST_F(CaptureIntakeTest, ThePreviewShowsTheCaptureInTheLibrary)
{
    // One hour, 3600 seconds, before the fixture's start, so it is listed behind the new capture.
    const StoredImage older = addCapture(kStart + -3600.0, QStringLiteral("invoice from before"));
    markRecognised();
    makeCapturingModel();
    start(*model);
    captureAndWait(CaptureService::Mode::display);
    const QString id = *model->selection().selectedID();
    ASSERT_NE(id, older.id);

    // Holds a pointer to each preview action, so both go through the same checks.
    const struct {
        std::string label;
        void (CapturePreviewController::*action)();
        QString section;
        // Whether the capture is then named for the editor.
        bool edits;
    } cases[] = {
        {"open in library", &CapturePreviewController::openLibrary, QStringLiteral("All screenshots"), false},
        {"edit", &CapturePreviewController::edit, QStringLiteral("All captures"), true},
    };
    for (const auto& c : cases) {
        // From here to the selection, the state points away from the new capture: another section,
        // a category, a query and the older item selected. The action has to undo all of it.
        model->setEditingItem(std::nullopt);
        model->query().setSection(QStringLiteral("Trash"));
        model->query().setCategory(QStringLiteral("Receipt"));
        model->query().setQuery(QStringLiteral("invoice"));
        model->selection().setSelectedID(older.id);
        // Taken for each case, as the count runs on: 0 to 1 in the first, 1 to 2 in the second.
        const int opened = libraryOpened;
        (intake->preview().*c.action)();
        // In the second case the preview was already closed by the first, and its action still
        // finds the same capture.
        EXPECT_FALSE(previewShown()) << c.label;
        EXPECT_EQ(model->query().section(), c.section) << c.label;
        EXPECT_EQ(model->query().category(), QStringLiteral("All")) << c.label;
        EXPECT_EQ(model->query().query(), QString()) << c.label;
        EXPECT_FALSE(model->search().searching()) << c.label;
        EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(id)) << c.label;
        EXPECT_EQ(libraryOpened, opened + 1) << c.label;
        // Newest first, and both are listed again, which shows that the filters are gone.
        EXPECT_EQ(idsOf(model->visibleItems()), (QStringList{id, older.id})) << c.label;
        // ASSERT, because the id is read from the optional below.
        ASSERT_EQ(model->editingItem().has_value(), c.edits) << c.label;
        if (c.edits) {
            EXPECT_EQ(model->editingItem()->id, id);
        }
    }
}

TEST_F(CaptureIntakeTest, ThePreviewMovesExactlyItsCaptureToTheTrashOnce)
{
    const StoredImage older = addCapture(kStart + -3600.0);
    markRecognised();
    makeCapturingModel();
    start(*model);
    captureAndWait(CaptureService::Mode::display);
    const QString id = *model->selection().selectedID();

    intake->preview().moveToTrash();
    EXPECT_FALSE(previewShown());
    const QString moved = QStringLiteral("Moved 1 to Trash \u2022 restore from the sidebar");
    // Waits for the operations to end as well as for the status, so that the second store reads
    // the library after the move.
    ASSERT_TRUE(
        waitUntil([&] { return model->feedback().status() == moved && activity.operations().isEmpty(); }));
    EXPECT_TRUE(model->item(id)->trashedAt.has_value());
    EXPECT_TRUE(seed().loadImage(id)->trashedAt.has_value());
    EXPECT_FALSE(seed().loadImage(older.id)->trashedAt.has_value());
    // The capture left the visible list, and focus went to what is left.
    EXPECT_EQ(idsOf(model->visibleItems()), QStringList{older.id});
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(older.id));

    // Its action again, for a capture no longer listed outside the Trash: nothing happens.
    model->feedback().setStatus(QStringLiteral("unchanged"));
    // The status holds a text of the test's own by now, so any message from this second call would
    // show.
    intake->preview().moveToTrash();
    EXPECT_TRUE(activity.operations().isEmpty());
    QTest::qWait(100);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("unchanged"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
}

TEST_F(CaptureIntakeTest, AFlushClosesThePreviewOnlyOnceEverythingIsWritten)
{
    makeCapturingModel();
    start(*model);
    captureAndWait(CaptureService::Mode::display);
    const QString id = *model->selection().selectedID();
    ASSERT_TRUE(previewShown());
    // Returns true when the flush failed; the callback gets a null pointer on success. The wait is
    // inside because the callback writes to this function's locals.
    const auto flush = [&] {
        bool finished = false;
        std::exception_ptr failure;
        model->detailWrites().flushPendingWrites([&](std::exception_ptr error) {
            finished = true;
            failure = error;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return failure != nullptr;
    };

    // A title that cannot be written keeps the application, and so the preview, open.
    execute(QStringLiteral("CREATE TRIGGER refuse_titles BEFORE UPDATE OF title ON screenshots "
                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    model->updateItem(*model->item(id), [](LibraryItem& item) { item.title = QStringLiteral("renamed"); });
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    // The first attempt has to run into the trigger before the flush, so that the flush meets a
    // title already refused once.
    ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    EXPECT_TRUE(flush());
    EXPECT_TRUE(previewShown());

    execute(QStringLiteral("DROP TRIGGER refuse_titles"));
    // No new edit is made after the trigger is dropped, so the title stored below shows that the
    // refused write was kept and tried again.
    EXPECT_FALSE(flush());
    EXPECT_FALSE(previewShown());
    EXPECT_EQ(seed().loadImage(id)->title, QStringLiteral("renamed"));
}
