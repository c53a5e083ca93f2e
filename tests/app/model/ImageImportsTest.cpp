/*
 * Runs image imports through a whole LibraryModel and checks what is left behind: the saved
 * captures, the status line and the error text. Each test writes its picked files into the
 * fixture's folder and names them in the chooser, which stands in for the file dialog. The import
 * is then started and the test waits until the feedback is no longer busy before it reads results.
 * The refused and cancelled cases don't wait, since there no run may begin at all.
 */
#include "app/model/ImageImports.h"
#include "app/model/AnsweringChooser.h"
#include "app/model/LibraryModelFixture.h"
#include "platform/Clipboard.h"

#include <QFile>

namespace tessary::test {
namespace {

class ImageImportsTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        model = makeModel();
        start(*model);
        model->imageImports().setChooser(&chooser);
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.file(QStringLiteral("picked/") + name);
        writeFile(path, bytes);
        return path;
    }

    // The busy flag is the sign that a run has ended, so results are read only after it clears. A
    // failed assertion here leaves only this helper: the timeout is recorded and the calling test
    // goes on.
    void importAndWait()
    {
        model->imageImports().importImages();
        ASSERT_TRUE(waitUntil([&] { return !model->feedback().busy(); }));
    }

    // Declared before the model, which is given a pointer to it, so that it is destroyed after the
    // model.
    AnsweringChooser chooser;
    std::unique_ptr<LibraryModel> model;
};

// Counts what is read of it; a refused import reads nothing.
class CountingClipboard final : public Clipboard {
public:
    int reads = 0;
    qint64 changeCount() const override { return 1; }
    bool ownsContent() const override { return false; }
    std::optional<QByteArray> data(const QString&) override
    {
        // Counted before the empty answer, so a count of zero means the clipboard's data was not
        // even asked for.
        ++reads;
        return std::nullopt;
    }
    bool write(const ClipboardItem&) override { return false; }
    void clearContents() override {}
};

TEST_F(ImageImportsTest, ManyFilesJoinTheListInBatchesNotOneByOne)
{
    // One more than two batches of 50, so the last file can only be announced at the end. The
    // widths run from 3 to 7, which makes neighbouring files different pictures.
    for (int i = 0; i < 101; ++i)
        chooser.files.append(file(QStringLiteral("shot-%1.png").arg(i), pngOf(3 + i % 5, 3)));
    int listChanges = 0;
    // Connected after the model has started, so the first load is not counted.
    QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] { ++listChanges; });

    importAndWait();

    EXPECT_EQ(listChanges, 3) << "after 50, after 100 and at the end";
    EXPECT_EQ(model->items().size(), 101);
    EXPECT_EQ(seed().loadAll().size(), 101u);
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("Imported 101 of 101 images \u2022 clipboard unchanged"));
    EXPECT_FALSE(model->feedback().error());
}

TEST_F(ImageImportsTest, EachFailedFileGetsOneLineInTheOrderPickedAndTheRunGoesOn)
{
    // Sparse: takes no room, but reading it whole would take more than an imported image may be.
    const QString large = file(QStringLiteral("huge.png"), pngOf(4, 4));
    {
        // One byte over the limit, with the valid picture still at the front, so the size is what
        // the import has to refuse.
        QFile resize(large);
        ASSERT_TRUE(resize.resize(ImageImports::kMaximumFileBytes + 1));
    }
    const QString missing = file(QStringLiteral("gone.jpg"), pngOf(4, 4));
    chooser.files = {large, file(QStringLiteral("notes.png"), "plain text, no picture"), missing,
                     file(QStringLiteral("fine.png"), pngOf(8, 5))};
    // Removed only after it was picked, like a file that vanishes between the dialog and the read.
    ASSERT_TRUE(QFile::remove(missing));

    importAndWait();

    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("Imported 1 of 4 images \u2022 clipboard unchanged"));
    ASSERT_TRUE(model->feedback().error());
    const QStringList lines = model->feedback().error()->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << model->feedback().error()->toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("huge.png: The file is larger than 64 MB, the largest image the library "
                             "imports."));
    EXPECT_EQ(lines[1],
              QStringLiteral("notes.png: The file is incomplete or could not be decoded as an image."));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("gone.jpg: "))) << lines[2].toStdString();
    // The reason's wording is left open; there only has to be one after the name.
    EXPECT_GT(lines[2].size(), QStringLiteral("gone.jpg: ").size());
    ASSERT_EQ(seed().loadAll().size(), 1u);
    // The width of fine.png, 8 by 5: the one file that succeeded is also the selected capture.
    EXPECT_EQ(model->selectedItem()->width, 8);
}

TEST_F(ImageImportsTest, EveryFileFailingStillCountsThemAll)
{
    chooser.files = {file(QStringLiteral("a.png"), "x"), file(QStringLiteral("b.tiff"), "y")};
    // Clears what the start may have left, so the error read below comes from this import.
    model->feedback().setError(std::nullopt);
    importAndWait();
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("Imported 0 of 2 images \u2022 clipboard unchanged"));
    ASSERT_TRUE(model->feedback().error());
    // One line break means two lines, one for each failed file.
    EXPECT_EQ(model->feedback().error()->count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(seed().loadAll().empty());
}

TEST_F(ImageImportsTest, NothingHappensWhenRefusedOrWhenTheDialogIsCancelled)
{
    const QString status = model->feedback().status();
    CountingClipboard clipboard;

    // Busy with another capture: not even the dialog or the clipboard is asked.
    model->feedback().setBusy(true);
    chooser.files = {file(QStringLiteral("a.png"), pngOf(4, 4))};
    model->imageImports().importImages();
    model->imageImports().importFromClipboard(clipboard);
    EXPECT_EQ(chooser.asked, 0);
    EXPECT_EQ(clipboard.reads, 0);
    model->feedback().setBusy(false);

    // The dialog cancelled: nothing runs.
    chooser.files.clear();
    // Listening starts after the test has cleared the busy flag itself, so its own changes are not
    // counted.
    int busyChanges = 0;
    QObject::connect(&model->feedback(), &LibraryFeedback::busyChanged, [&] { ++busyChanges; });
    model->imageImports().importImages();
    EXPECT_EQ(chooser.asked, 1);
    EXPECT_EQ(busyChanges, 0);
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_TRUE(seed().loadAll().empty());
}

} // namespace
} // namespace tessary::test
