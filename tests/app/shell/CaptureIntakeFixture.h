#pragma once

#include "app/capture/CapturePreviewController.h"
#include "app/capture/CapturePreviewTesting.h"
#include "app/capture/ClipboardPrograms.h"
#include "app/intake/CaptureIntake.h"
#include "app/model/LibraryModelFixture.h"
#include "platform/FolderEventSource.h"
#include "platform/PlatformServices.h"
#include "platform/qt/SystemClipboard.h"
#include "platform/x11/X11Fixture.h"
#include "support/XServer.h"

#include <QDirIterator>
#include <QFont>
#include <QPainter>
#include <QWidget>

namespace tessary::test {

// A capture intake and its model on a real library, under the tests' own X server whose screen shows a
// page of text, copying to the real clipboard (unless a test gives another) and showing the real preview.
class CaptureIntakeFixture : public LibraryModelFixture {
protected:
    XServer& server = *XServer::shared();
    XClient client{server.display()};
    // The real clipboard, which the platform of a capturing model takes over unless a test gives another.
    std::unique_ptr<SystemClipboard> ownClipboard = std::make_unique<SystemClipboard>();
    SystemClipboard& systemClipboard = *ownClipboard;
    QImage screen = textPage(QSize(server.width(), server.height()));
    bool recording = false;
    int libraryOpened = 0;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<CaptureIntake> intake;

    void SetUp() override
    {
        keepOffTheSessionBus();
        client.setRootBackground(screen);
    }

    void TearDown() override
    {
        // The preview's window goes before the X connection of the test.
        intake.reset();
        model.reset();
        platform.reset();
    }

    static QImage textPage(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 26));
        painter.drawText(60, 120, QStringLiteral("Quarterly invoice overview"));
        painter.drawText(60, 190, QStringLiteral("Payment reminder"));
        return image;
    }

    // The test server's screen and windows, the session's file manager; folder events where a test watches
    // folders.
    void makeCapturingModel(std::unique_ptr<Clipboard> clipboard = nullptr,
                            FolderEventSource* folderEvents = nullptr)
    {
        platform = std::make_unique<PlatformServices>(
            PlatformServices::Parts{.clipboard = clipboard ? std::move(clipboard) : std::move(ownClipboard)});
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .recorderActive = [this] { return recording; },
            .timeZone = [] { return QTimeZone::utc(); },
            .folderEvents = folderEvents,
        });
        intake = std::make_unique<CaptureIntake>(*model, *platform);
        QObject::connect(intake.get(), &CaptureIntake::libraryRequested, [this] { ++libraryOpened; });
    }

    // Takes one capture and waits until the model is free again.
    void captureAndWait(CaptureService::Mode mode)
    {
        intake->capture(mode);
        ASSERT_TRUE(model->feedback().busy());
        ASSERT_TRUE(waitUntil([&] { return !model->feedback().busy(); }));
    }

    bool previewShown() const
    {
        return intake->preview().panel() != nullptr && intake->preview().panel()->isVisible();
    }

    // Every file under the library's Originals.
    QStringList originals() const
    {
        QStringList files;
        QDirIterator it(imageRoot() + QStringLiteral("/Originals"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    // The rows of the library as a second store reads them.
    size_t storedRows() { return seed().loadAll().size(); }
};

} // namespace tessary::test
