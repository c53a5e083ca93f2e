#include "app/model/LibraryPreferences.h"
#include "app/model/WatchedFolders.h"
#include "app/shell/CaptureIntakeFixture.h"
#include "core/capture/ClipboardService.h"
#include "core/image/ImageCodec.h"
#include "platform/inotify/InotifyFolderEventSource.h"
#include "support/ImageStoreTestFiles.h"

#include <QDir>
#include <QSet>

using namespace tessary;
using namespace tessary::test;

namespace {

// A clipboard that takes nothing, as one whose owner stopped answering.
class ClosedClipboard final : public Clipboard {
public:
    qint64 changeCount() const override { return 0; }
    bool ownsContent() const override { return false; }
    std::optional<QByteArray> data(const QString&) override { return std::nullopt; }
    bool write(const ClipboardItem&) override { return false; }
    void clearContents() override {}
};

// The automatic import of the system's screenshots on a capturing model: the kernel's folder events on the
// test's Screenshots folder, the real clipboard and preview on the tests' X server.
class SystemScreenshotIntakeTest : public CaptureIntakeFixture {
protected:
    InotifyFolderEventSource events;

    // The real clipboard unless a test gives another.
    void makeWatchingModel(std::unique_ptr<Clipboard> clipboard = nullptr)
    {
        makeCapturingModel(std::move(clipboard), &events);
        start(*model);
        ASSERT_TRUE(QDir().mkpath(model->watchedFolders().screenshotFolder()));
        model->watchedFolders().startAutomaticScreenshotImport(true);
        ASSERT_TRUE(waitUntil([&] { return model->imports().screenshotImportRunning(); }))
            << model->imports().screenshotImportError().value_or(QString()).toStdString();
    }

    // Saves a screenshot as the desktop's screenshot tool names it.
    QByteArray dropScreenshot(const QString& name, QRgb color)
    {
        const QByteArray png = pngOf(48, 32, color);
        writeFile(model->watchedFolders().screenshotFolder() + QLatin1Char('/') + name, png);
        return png;
    }

    QStringList itemIDs() const
    {
        QStringList ids;
        for (const LibraryItem& item : model->items())
            ids.append(item.id);
        return ids;
    }

    // Waits for the one capture that is not among before to be listed, the test's clock moving on meanwhile
    // so the file settles and its import's batch runs; then lets any later batch run too.
    QString waitForNewItem(const QStringList& before)
    {
        QString added;
        EXPECT_TRUE(waitUntil([&] {
            clock.advance(std::chrono::milliseconds(50));
            for (const QString& id : itemIDs())
                if (!before.contains(id))
                    added = id;
            return !added.isEmpty();
        }));
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
        return added;
    }
};

} // namespace

TEST_F(SystemScreenshotIntakeTest, ANewScreenshotIsListedCopiedAndPreviewedUnlessCopyingIsOff)
{
    makeWatchingModel();
    xclip::copyText("copied before", systemClipboard);

    const QStringList before = itemIDs();
    const QByteArray png =
        dropScreenshot(QStringLiteral("Screenshot from 2026-12-18 07-20-00.png"), qRgb(200, 40, 60));
    const QString id = waitForNewItem(before);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(model->feedback().status(), QStringLiteral("System screenshot saved & copied"));
    EXPECT_EQ(itemIDs().count(id), 1);
    const std::optional<QByteArray> pasted = xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(ImageCodec::decode(*pasted).convertToFormat(QImage::Format_RGB32),
              ImageCodec::decode(png).convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(previewShown());

    // Copying off: imported and listed, the clipboard and the preview left alone.
    model->preferences().setAutomaticallyCopyMacOSScreenshots(false);
    intake->preview().close();
    xclip::copyText("kept on the clipboard", systemClipboard);
    const QStringList withFirst = itemIDs();
    dropScreenshot(QStringLiteral("Screenshot from 2026-12-18 07-21-00.png"), qRgb(30, 160, 90));
    const QString second = waitForNewItem(withFirst);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(itemIDs().count(second), 1);
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("System screenshot imported \u2022 clipboard unchanged"));
    EXPECT_EQ(xclip::paste(QStringLiteral("UTF8_STRING")), QByteArray("kept on the clipboard"));
    EXPECT_FALSE(previewShown());
}

TEST_F(SystemScreenshotIntakeTest, AScreenshotTheClipboardRefusesIsStillListedAndPreviewed)
{
    makeWatchingModel(std::make_unique<ClosedClipboard>());
    const QStringList before = itemIDs();
    dropScreenshot(QStringLiteral("Screenshot from 2026-12-18 07-22-00.png"), qRgb(90, 90, 200));
    const QString id = waitForNewItem(before);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("System screenshot saved \u2022 clipboard copy failed"));
    EXPECT_EQ(itemIDs().count(id), 1);
    EXPECT_TRUE(previewShown());
}
