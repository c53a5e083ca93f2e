/*
 * Checks how the inspector presents a capture's stored source address: which addresses become
 * links, what text stands for them, what a click opens and what the copy button puts on the
 * clipboard. Each address is stored in a new library item, that item is shown, and the row is then
 * worked with the mouse. URL handlers set for the length of a test pass opened addresses to a
 * recorder, so a click can be judged without starting a browser.
 */
#include "app/inspector/InspectorFixture.h"

#include "app/inspector/InspectorSection.h"
#include "app/inspector/InspectorSections.h"
#include "app/inspector/InspectorStyles.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUrl>

using namespace tessary;
using namespace tessary::test;

namespace {

// Stands in for the desktop's URL handler: records what would have been opened.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class SourceSectionTest : public InspectorFixture {
protected:
    void SetUp() override
    {
        InspectorFixture::SetUp();
        // URL handlers are process-wide and call their slot by name, which is why the recorder
        // needs Q_OBJECT. The schemes that must not open are registered too, so a wrongly opened
        // file or ftp address would show up in the list.
        for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &links, "open");
    }
    void TearDown() override
    {
        // links dies with the fixture, so the handlers that point to it have to go first.
        for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        InspectorFixture::TearDown();
    }

    // A capture whose stored source address is the given text, shown in the inspector.
    void showSource(const QString& sourceURL)
    {
        // The first call in a test opens the inspector; later calls add to the same model.
        if (!model)
            open();
        QList<LibraryItem> items = model->items();
        // The list size keeps the ids apart: with 3 items present, the new id ends in
        // 000000000003.
        LibraryItem item{
            .id = QStringLiteral("5E11AB1E-0000-4000-8000-%1").arg(items.size(), 12, 10, QLatin1Char('0')),
            .title = QStringLiteral("Page"),
            .url = folder.file(QStringLiteral("page.png")),
            .createdAt = kStart,
            .width = 10,
            .height = 10,
            .sourceURL = sourceURL};
        items.append(item);
        model->setItems(items);
        show(item.id);
    }

    void clickLink(QLabel* link)
    {
        // One letter in from the left edge lies on the text; the middle of a wide label could lie
        // beyond a short address.
        const QPoint point(link->fontMetrics().horizontalAdvance(QLatin1Char('e')), link->height() / 2);
        QTest::mouseClick(link, Qt::LeftButton, {}, point);
    }

    OpenedLinks links;
};

} // namespace

TEST_F(SourceSectionTest, OnlyAWebAddressWithAHostIsALink)
{
    struct Case {
        QString stored;
        bool shown;
        QString text;
        bool link;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.com/a/b?q=1"), true, QStringLiteral("example.com"), true},
        {QStringLiteral("HTTP://Example.org"), true, QStringLiteral("example.org"), true},
        {QStringLiteral("file:///home/me/page.html"), true, QStringLiteral("file:///home/me/page.html"),
         false},
        {QStringLiteral("javascript:alert(1)"), true, QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://files.example.com/x"), true, QStringLiteral("files.example.com"), false},
        {QStringLiteral("https://"), true, QStringLiteral("https://"), false},
        {QStringLiteral("not a url at all"), false, {}, false},
        {QStringLiteral("http://exa mple.com"), false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        showSource(c.stored);
        InspectorSection* section = view->section(QStringLiteral("Source"));
        ASSERT_EQ(section != nullptr, c.shown);
        if (!c.shown)
            continue;
        SourceLinkRow* row = view->parts().sourceLink;
        EXPECT_EQ(row->isLink(), c.link);
        EXPECT_EQ(row->link()->toolTip(), c.stored);
        EXPECT_TRUE(row->link()->text().contains(c.text.toHtmlEscaped()))
            << row->link()->text().toStdString();
        // The recorder still holds what earlier cases opened.
        links.opened.clear();
        clickLink(row->link());
        if (c.link) {
            ASSERT_EQ(links.opened.size(), 1);
            EXPECT_EQ(links.opened.first(), QUrl(c.stored));
        } else {
            EXPECT_TRUE(links.opened.isEmpty());
        }
    }
}

TEST_F(SourceSectionTest, CopyingTheSourceCopiesTheStoredTextExactly)
{
    // QUrl would lower-case this host, so a copy that had passed through it would no longer equal
    // the stored text.
    const QString stored = QStringLiteral("https://Example.com:443/a%20b/../c#Frag");
    showSource(stored);
    QTest::mouseClick(view->parts().sourceLink->copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), stored);
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("Source URL copied"));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Source URL copied"));
    EXPECT_EQ(view->parts().sourceLink->copyButton()->accessibleName(), QStringLiteral("Copy source URL"));
}

#include "SourceSectionTest.moc"
