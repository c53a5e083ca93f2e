/*
 * Exercises the settings window's content as a user would: clicking sidebar rows, then checking
 * the selection, the page title and the sections shown. SetUp builds a library with one recognised
 * capture, starts a model on it and makes the view without showing it, so a test that needs
 * visible widgets or mouse clicks calls show() first. The helpers go through the real widgets:
 * click() finds a row by title and clicks its place in the list, and sectionHeaders() reads the
 * current page. Quitting is driven through the activity object shared with the view, which
 * disables and enables the controls.
 */
#include "app/settings/TessarySettingsView.h"

#include "app/model/LibraryModelFixture.h"
#include "app/settings/LoginItemSettings.h"
#include "app/settings/SettingsStyles.h"
#include "app/shell/InProcessHome.h"
#include "core/update/UpdateController.h"
#include "support/QtPrinting.h"
#include "support/WidgetClicks.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleHints>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

// The settings window's content over a real model on a real library, in a home of its own.
class TessarySettingsViewTest : public LibraryModelFixture {
protected:
    // The capture is saved and marked before the model starts, so the model loads a library that
    // already has content. The view stays hidden, which the storage test depends on.
    void SetUp() override
    {
        addCapture(kStart, QStringLiteral("Receipt"));
        markRecognised();
        model = makeModel();
        start(*model);
        view = std::make_unique<TessarySettingsView>(*model, updates, activity, nullptr);
        view->resize(TessarySettingsView::kMinimumSize);
    }

    // A failed assertion here ends this helper and not the calling test, which goes on with its
    // next line.
    void show()
    {
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Gives nullptr for an unknown title, so callers must check before using the item.
    QListWidgetItem* row(const QString& title) const
    {
        const QList<QListWidgetItem*> found = view->sidebar()->findItems(title, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }

    // An item view takes its mouse input on the viewport, and visualItemRect is in viewport
    // coordinates, so the click goes there and not to the list itself.
    void click(const QString& title) const
    {
        QListWidgetItem* item = row(title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        QTest::mouseClick(view->sidebar()->viewport(), Qt::LeftButton, {},
                          view->sidebar()->visualItemRect(item).center(), singleClickDelay());
    }

    QStringList sectionHeaders() const
    {
        QStringList headers;
        // The search goes through nested children too, so sections count however deep the page's
        // layout holds them.
        for (const SettingsSection* section : view->pageContent()->findChildren<SettingsSection*>())
            headers.append(section->header());
        return headers;
    }

    // Members are destroyed in reverse order: the view goes before the model and the updates it
    // was built on, and the home goes last of the four.
    InProcessHome home;
    UpdateController updates{UpdateController::Environment{.bundle = UpdateBundle{}}};
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<TessarySettingsView> view;
};

TEST_F(TessarySettingsViewTest, WithNothingSelectedTheGeneralPageShowsAndNoRowIsHighlighted)
{
    show();
    // No selection is a state of its own: the General page is shown as a fallback, while
    // selection() stays empty and the sidebar has no highlight.
    EXPECT_EQ(view->selection(), std::nullopt);
    EXPECT_TRUE(view->sidebar()->selectedItems().isEmpty());
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("General"));
    EXPECT_EQ(sectionHeaders(), (QStringList{QStringLiteral("Startup"), QStringLiteral("Updates"),
                                             QStringLiteral("Help & feedback")}));
    EXPECT_EQ(view->sidebar()->parentWidget()->width(), TessarySettingsView::kSidebarWidth);
    EXPECT_EQ(view->sidebar()->accessibleName(), QStringLiteral("Settings categories"));
}

TEST_F(TessarySettingsViewTest, EveryPageOfTheSidebarOpensUnderItsGroupWithItsTitle)
{
    QStringList rows;
    for (int i = 0; i < view->sidebar()->count(); ++i)
        rows.append(view->sidebar()->item(i)->text());
    // The thirteen rows are ten pages and three group headers: App over three pages, Library over
    // four and Analysis over three.
    EXPECT_EQ(rows, (QStringList{"App", "General", "Capture & Recording", "Chrome Extension", "Library",
                                 "Images & Storage", "Folder Imports", "Backup & Restore", "Protection",
                                 "Analysis", "Text Recognition", "AI Analysis", "Search"}));
    show();
    click(QStringLiteral("Library"));
    EXPECT_EQ(view->selection(), std::nullopt) << "a group header is no page";

    for (const SettingsPageInfo& info : settingsPages()) {
        SCOPED_TRACE(info.title.toStdString());
        click(info.title);
        EXPECT_EQ(view->selection(), info.page);
        EXPECT_EQ(view->pageTitle()->text(), info.title);
        EXPECT_TRUE(view->pageTitle()->isVisible());
        EXPECT_TRUE(view->pageContent()->isVisible());
        // The items are compared by pointer, so exactly this one row may be highlighted and the
        // previous page's row must have been released.
        EXPECT_EQ(view->sidebar()->selectedItems(), QList<QListWidgetItem*>{row(info.title)});
        // The extension guide and the AI settings are no form; the pages of later work are empty forms.
        const bool form = info.page != SettingsPage::chrome && info.page != SettingsPage::ai;
        // A form page is recognised by its content being a scroll area; the two exceptions must
        // have some other widget there.
        EXPECT_EQ(qobject_cast<QScrollArea*>(view->pageContent()) != nullptr, form);
        // Without registered shortcuts the capture page shows no recorders.
        const QHash<SettingsPage, qsizetype> built{{SettingsPage::general, 3}, {SettingsPage::capture, 2},
                                                   {SettingsPage::images, 2},  {SettingsPage::imports, 2},
                                                   {SettingsPage::backup, 1},  {SettingsPage::ocr, 1},
                                                   {SettingsPage::search, 1}};
        // A page missing from the table is expected to have no sections at all, as with chrome and
        // ai. A page that gains a section needs its number changed here.
        const qsizetype sections = built.value(info.page, 0);
        EXPECT_EQ(sectionHeaders().size(), sections);
    }
}

// Titles serve as the raw values of pages, so case and spaces count: "general" and "Search " with
// a trailing space find nothing, and neither does a null string.
TEST_F(TessarySettingsViewTest, APageIsFoundOnlyByItsExactTitle)
{
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("General")), SettingsPage::general);
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("general")), std::nullopt);
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("Capture & Recording")), SettingsPage::capture);
    EXPECT_EQ(settingsPageFromRawValue(QStringLiteral("Search ")), std::nullopt);
    EXPECT_EQ(settingsPageFromRawValue(QString()), std::nullopt);
}

TEST_F(TessarySettingsViewTest, ComingBackToAPageStartsItAfresh)
{
    // Launch at login fails: the autostart place is a file.
    QFile blocker(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"));
    // Opening a file for writing does not create its folder, so the configuration folder must
    // exist first.
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    show();
    auto* login = view->pageContent()->findChild<LoginItemSettings*>();
    ASSERT_NE(login, nullptr);
    QTest::mouseClick(login->toggle(), Qt::LeftButton, {}, onIndicator(login->toggle()), singleClickDelay());
    // The change is carried out after the click returns, so the error can be read only once
    // updating() is over.
    ASSERT_TRUE(waitUntil([&] { return !login->updating(); }));
    EXPECT_TRUE(login->errorLine()->isVisible());

    click(QStringLiteral("Backup & Restore"));
    click(QStringLiteral("General"));
    // The widget is looked up again after the change of page, because the earlier pointer belongs
    // to the page that was left.
    login = view->pageContent()->findChild<LoginItemSettings*>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->error(), std::nullopt);
    EXPECT_FALSE(login->errorLine()->isVisible());
}

TEST_F(TessarySettingsViewTest, WhileQuittingEveryControlIsDisabled)
{
    show();
    // Looks the controls up anew at each call. The last two live on the General page, so that page
    // must be showing; otherwise findChild gives null and the loops below would dereference it.
    const auto controls = [&] {
        return QList<QWidget*>{view->sidebar(), view->quitRow(),
                               view->pageContent()->findChild<QCheckBox*>(QStringLiteral("launchAtLogin")),
                               view->pageContent()->findChild<QPushButton*>(QStringLiteral("reportBug"))};
    };
    for (QWidget* control : controls())
        EXPECT_TRUE(control->isEnabled());
    // An empty result means the quit was accepted. No event loop runs between this and the next
    // checks, so the controls must change state within the call.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    for (QWidget* control : controls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // A click on the disabled sidebar must not change the page. General therefore stays up, and
    // the lookup after cancelQuit still finds its controls.
    click(QStringLiteral("Search"));
    EXPECT_EQ(view->selection(), std::nullopt);
    activity.cancelQuit();
    for (QWidget* control : controls())
        EXPECT_TRUE(control->isEnabled());
}

TEST_F(TessarySettingsViewTest, TheQuitRowAndCtrlQAskToQuit)
{
    int requests = 0;
    QObject::connect(view.get(), &TessarySettingsView::quitRequested, [&] { ++requests; });
    show();
    EXPECT_EQ(view->quitRow()->text(), QStringLiteral("Quit app"));
    // The point lies 4 pixels from the right edge and 4 from the top, away from the label, so a
    // row that reacted only on its text would miss it.
    QTest::mouseClick(view->quitRow(), Qt::LeftButton, {}, QPoint(view->quitRow()->width() - 4, 4),
                      singleClickDelay());
    EXPECT_EQ(requests, 1) << "the whole row takes the click";
    // A window's shortcuts act while it is active, so activation has to be complete before Ctrl+Q
    // is sent.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return requests == 2; }));
}

TEST_F(TessarySettingsViewTest, StorageIsMeasuredWhenTheWindowComesOnScreen)
{
    // Nothing is measured while the view is hidden, although the model has been running since
    // SetUp.
    EXPECT_EQ(model->storage().storageUsage(), std::nullopt);
    show();
    ASSERT_TRUE(waitUntil([&] { return model->storage().storageUsage().has_value(); }));
    // The capture saved in SetUp takes up space, so a finished measurement cannot be zero.
    EXPECT_GT(model->storage().storageUsage()->totalBytes, 0);
}

} // namespace
