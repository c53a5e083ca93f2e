/*
 * Gives capture tests a known screen and a way to collect what a capture answers. SetUp paints a
 * test pattern as the root background and puts a red window over part of it; a test then calls
 * makeService, starts a capture with a CaptureAnswer's callback, drives the panel it gets from
 * overlay or chooser, and waits for the answer. makeService has to come before overlay and
 * chooser, since both dereference the service. The waiting helpers poll through waitUntil and
 * report a timeout by their return value.
 */
#pragma once

#include "app/capture/CaptureService.h"
#include "app/capture/RegionSelector.h"
#include "app/capture/SelectionView.h"
#include "app/capture/WindowChooserPanel.h"
#include "app/capture/WindowSelector.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace tessary::test {

using CaptureOutcome = Outcome<std::optional<CaptureService::Result>>;

// Records what a capture answers.
struct CaptureAnswer {
    // wait is satisfied by one or more calls, so a test that cares about a completion being called
    // twice has to compare this count itself.
    int calls = 0;
    std::optional<CaptureOutcome> outcome;

    // The lambda holds this object's address, so the CaptureAnswer must stay alive and in place
    // until the capture has answered.
    CaptureService::Completion callback()
    {
        return [this](CaptureOutcome answered) {
            ++calls;
            // A second answer replaces the first one here, while the count still goes up.
            outcome.emplace(std::move(answered));
        };
    }
    bool wait()
    {
        return waitUntil([this] { return calls > 0; });
    }
    // The result, or nothing for a cancelled capture; a failure throws.
    std::optional<CaptureService::Result> result() const { return outcome->value(); }
    // Needs a finished capture that was not cancelled. A failure throws from value(), and the
    // conversion to RGB32 leaves out alpha, so comparisons are about colour.
    QImage image() const
    {
        return QImage::fromData(outcome->value()->data, "PNG").convertToFormat(QImage::Format_RGB32);
    }
    // Gets the message by letting value() throw. An empty string means the capture succeeded or
    // was cancelled; the outcome must already be there.
    QString failure() const
    {
        try {
            outcome->value();
        } catch (const Error& error) {
            return error.message();
        }
        return {};
    }
};

// The shared server with the test pattern as its background, this application's own window over part
// of it, and the service; the desktop entries come from an empty folder, so other windows are named by
// their WM_CLASS.
class CaptureServiceFixture : public ::testing::Test {
public:
    // The client and the pattern are initialised from this reference, so it has to stay declared
    // before them.
    XServer& server = *XServer::shared();
    XClient client{server.display()};
    QImage pattern = testPattern(QSize(server.width(), server.height()), 3);
    TemporaryFolder applicationsFolder;
    std::unique_ptr<QWidget> ownWindow;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<CaptureService> service;

    void SetUp() override
    {
        client.setRootBackground(pattern);
        ownWindow = std::make_unique<QWidget>();
        ownWindow->setWindowTitle(QStringLiteral("Tessary library"));
        QPalette red;
        red.setColor(QPalette::Window, Qt::red);
        ownWindow->setPalette(red);
        ownWindow->setAutoFillBackground(true);
        ownWindow->setGeometry(200, 200, 300, 200);
        ownWindow->show();
        // A failed assertion in SetUp keeps the test body from running, so tests can count on the
        // window being exposed.
        ASSERT_TRUE(waitUntil([&] { return ownWindow->windowHandle()->isExposed(); }));
        // Puts the pointer outside the own window, which covers x 200 to 499 and y 200 to 399.
        QCursor::setPos(640, 400);
    }

    // On the session's display (the test server) unless another is named.
    void makeService(const QString& display = {})
    {
        // The old service was built from the old platform's screen and windows, so it goes before
        // that platform is replaced. The member order gives the same sequence at destruction.
        service.reset();
        platform = std::make_unique<PlatformServices>(PlatformServices::Parts{.display = display});
        service = std::make_unique<CaptureService>(platform->screen(), platform->windows(),
                                                   DesktopApplications({applicationsFolder.path()}));
    }

    // For example, class name "Editor" gives the title "Editor window" and the instance name
    // "editor". Without content the window is filled with dark cyan at the size of its geometry.
    FixtureWindowSpec named(QRect geometry, QByteArray className, QImage content = {})
    {
        return FixtureWindowSpec{.geometry = geometry,
                                 .content = content.isNull() ? solid(geometry.size(), Qt::darkCyan) : content,
                                 .title = QString::fromLatin1(className) + QStringLiteral(" window"),
                                 .instanceName = className.toLower(),
                                 .className = className};
    }

    // Null when no panel appeared in time, so callers check the result before using it.
    SelectionView* overlay() const
    {
        return waitUntil([&] { return service->regionSelector().panel() != nullptr; })
                   ? service->regionSelector().panel()
                   : nullptr;
    }
    WindowChooserPanel* chooser() const
    {
        return waitUntil([&] { return service->windowSelector().panel() != nullptr; })
                   ? service->windowSelector().panel()
                   : nullptr;
    }

    // Both points are in the view's own coordinates. The move to the end point comes before the
    // release, so the view sees the pointer travel with the button down.
    static void drag(QWidget* view, QPoint from, QPoint to)
    {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }

    // Only this application's own window is on screen again.
    bool onlyOwnWindowShown() const
    {
        // Hidden widgets can still be listed as top-level ones, so visibility is what counts.
        return waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget != ownWindow.get())
                    return false;
            return ownWindow->isVisible();
        });
    }
};

inline QStringList names(const CaptureSource& source)
{
    QStringList out;
    for (const SourceApplication& application : source.applications())
        out.append(application.name);
    return out;
}

} // namespace tessary::test
