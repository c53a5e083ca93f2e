#pragma once

#include "app/inspector/ScreenshotInspectorView.h"
#include "app/model/LibraryModelFixture.h"
#include "platform/qt/SystemClipboard.h"
#include "support/QtPrinting.h"

#include <QLocale>

namespace tessary::test {

// An inspector over a model of a real library in a temporary folder, in an English (US) locale. The
// captures' recognition counts as done before the model opens, so no recognition runs meanwhile.
class InspectorFixture : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        view.reset();
        QLocale::setDefault(m_locale);
    }

    void open()
    {
        markRecognised();
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
    }

    void show(const QString& id, ScreenshotInspectorView::Options options = {})
    {
        if (!view) {
            view =
                std::make_unique<ScreenshotInspectorView>(model->viewParts(), clipboard, std::move(options));
            view->resize(320, 900);
            view->show();
        }
        view->setItem(model->item(id));
    }

    // Lets the inspector follow what the model announced.
    static void settle() { QCoreApplication::processEvents(); }

    // Waits for the writer's pause, lets it pass and waits until the writer has ended.
    void writePass(size_t nth)
    {
        endPause(DetailWrites::kMetadataWriteDelay, nth);
        ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    }

    QString clipboardText()
    {
        return QString::fromUtf8(clipboard.data(QStringLiteral("text/plain")).value_or(""));
    }

    SystemClipboard clipboard;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<ScreenshotInspectorView> view;

private:
    QLocale m_locale;
};

} // namespace tessary::test
