#pragma once

#include "core/common/CaptureSizeLimit.h"
#include "core/library/StoredImage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tessary {

class Clipboard;
class Clock;
class ImportChooser;
class LibraryFeedback;
class LibraryQuery;
class LibrarySelection;
class LibraryStorage;
class SerialExecutor;

// Images the user brings into the library by hand: files picked in a dialog, and the image on the
// clipboard. Both are refused silently while a quit is accepted, the library is busy or the recorder is
// active, hold the library busy until they end, leave the clipboard as it was and show no preview. Every
// part outlives the imports.
class ImageImports : public QObject {
    Q_OBJECT

public:
    // Saved files merged into the list at once, so the list is not rebuilt for each file.
    static constexpr qsizetype kMergeBatch = 50;
    // A picked file is taken in up to the size a watched folder's file is; a larger one is never read.
    static constexpr qint64 kMaximumFileBytes = maximumCaptureBytes;
    static const QString kChooseImagesMessage;
    static const QString kFileTooLargeMessage;
    static const QString kClipboardImported;

    struct Parts {
        LibraryStorage& storage;
        LibraryFeedback& feedback;
        LibraryQuery& query;
        LibrarySelection& selection;
        // The time a clipboard image is saved with.
        Clock& clock;
        // Whether a capture or an import may not start now.
        std::function<bool()> blocked;
        // Saved captures joining the list: a batch of files, and the clipboard's one capture.
        std::function<void(QList<StoredImage> batch)> merge;
        std::function<void(const StoredImage& image)> insert;
    };

    explicit ImageImports(Parts parts, QObject* parent = nullptr);
    ~ImageImports() override;

    // The dialogs to ask through; none answers every question with a cancel. Outlives the imports.
    void setChooser(ImportChooser* chooser) { m_chooser = chooser; }

    // Asks for image files, then copies each into the library, one after another away from the main
    // thread. Ends with the count in the status line and one error line for each file that failed, and
    // shows the library on the last capture imported.
    void importImages();
    // The clipboard's image as a new capture. The clipboard must outlive the import.
    void importFromClipboard(Clipboard& clipboard);

signals:
    // The library window should come forward: after a clipboard import, done or failed.
    void libraryRequested();

private:
    struct Run;
    void importNext(std::shared_ptr<Run> run);
    void fileFailed(const std::shared_ptr<Run>& run, const QString& path, const QString& message);
    void finishRun(const std::shared_ptr<Run>& run);
    void merge(QList<StoredImage>& batch);
    // The captures just imported shown in "All screenshots" with nothing that could hide them, the given
    // one selected.
    void showImported(const QString& id);

    Parts m_parts;
    ImportChooser* m_chooser = nullptr;
    // Where the files are read, away from the main thread and from the store's work.
    std::unique_ptr<SerialExecutor> m_reader;
};

} // namespace tessary
