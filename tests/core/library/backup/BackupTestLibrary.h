#pragma once

#include "core/capture/CaptureSource.h"
#include "core/common/Uuid.h"
#include "core/library/StoredImage.h"
#include "core/library/backup/BackupManifest.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary::test {

// The SHA-256 of a file as sha256sum prints it, computed apart from the code under test.
inline QString sha256sumOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Every file below folder (relative path to digest), leaving out the database and its companions.
inline QMap<QString, QString> fileDigests(const QString& folder)
{
    QMap<QString, QString> digests;
    for (const QString& file : filesBelow(folder)) {
        if (!file.startsWith("library.sqlite"))
            digests.insert(file, sha256sumOf(folder + "/" + file));
    }
    return digests;
}

// The schema and every row of every table of a database, each row as text, sorted: two databases
// with equal dumps hold the same data.
inline QStringList databaseDump(const QString& path)
{
    SqliteConnection connection(path, SqliteConnection::Mode::ReadWrite);
    QStringList dump;
    QStringList tables;
    SqliteStatement schema =
        connection.prepare("SELECT type, name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name");
    while (schema.step()) {
        dump.append(schema.text(0) + " " + schema.text(1) + ": " + schema.text(2));
        if (schema.text(0) == "table")
            tables.append(schema.text(1));
    }
    for (const QString& table : tables) {
        QStringList rows;
        SqliteStatement statement = connection.prepare("SELECT * FROM \"" + table + "\"");
        while (statement.step()) {
            QStringList values;
            for (int i = 0; i < statement.columnCount(); ++i)
                values.append(statement.isNull(i) ? "<null>"
                                                  : QString::fromLatin1(statement.blob(i).toHex()));
            rows.append(table + "|" + values.join(","));
        }
        rows.sort();
        dump.append(rows);
    }
    return dump;
}

// Names in folder that start with a work-folder prefix of backup or restore.
inline QStringList workFoldersIn(const QString& folder)
{
    return QDir(folder).entryList({".tessary-backup-*", ".tessary-restore-*"},
                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

inline void runSql(ImageStore& store, const QString& text, const QStringList& arguments = {})
{
    store.prepare().database().write([&](SqliteConnection& c) {
        SqliteStatement s = c.prepare(text);
        for (int i = 0; i < arguments.size(); ++i)
            s.bind(i + 1, arguments[i]);
        s.run();
    });
}

// A library with what a backup must carry: ingested originals, an edited image with its previous
// edit, a trashed item and a recording with its poster. Files written here get their real digests.
struct BackupTestLibrary {
    QString root;

    QString at(const QString& relative) const { return root + "/" + relative; }

    QString addImage(ImageStore& store, int side)
    {
        return store
            .saveImage(pngOf(side, side, qRgb(side, 90, 200 - side)), "png",
                       Timestamp::fromUnixSeconds(1715000000 + side), std::nullopt)
            .id;
    }

    // An edited revision of item over parent with content bytes; made active when asked.
    QString addRevision(ImageStore& store, const QString& item, const QString& parent,
                        const QByteArray& content, bool active)
    {
        const QString rev = Uuid::newText();
        const QString path = "Revisions/" + rev + ".png";
        writeFile(at(path), content);
        runSql(
            store,
            "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, parentRevisionID, "
            "ocrState) VALUES (?, ?, ?, ?, 8, 8, ?, 'complete')",
            {rev, item, path, sha256sumOf(at(path)), parent});
        if (active)
            runSql(store, "UPDATE screenshots SET activeRevisionID = ? WHERE id = ?", {rev, item});
        return rev;
    }

    // A recording as the recorder stores it: Recordings/<id>.mp4 and its poster Posters/<id>.png.
    QString addRecording(ImageStore& store, int size = 5000)
    {
        const QString id = Uuid::newText();
        const QString rev = Uuid::newText();
        const QString movie = "Recordings/" + id + ".mp4";
        const QString poster = "Posters/" + id + ".png";
        writeFile(at(movie), randomBytes(size));
        writeFile(at(poster), pngOf(12, 7));
        runSql(store,
               "INSERT INTO screenshots(id, activeRevisionID, createdAt, title, mediaKind, posterPath) "
               "VALUES (?, ?, 1715000000, 'Recording', 'video', ?)",
               {id, rev, poster});
        runSql(store,
               "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState) "
               "VALUES (?, ?, ?, ?, 8, 8, 'complete')",
               {rev, id, movie, sha256sumOf(at(movie))});
        return id;
    }

    // Two originals, one of them edited twice (the first edit now a previous one), a third original
    // in the trash, and a recording.
    void fill(ImageStore& store)
    {
        const QString edited = addImage(store, 10);
        addImage(store, 11);
        const QString original = store.loadImage(edited)->revisionID.text();
        const QString first = addRevision(store, edited, original, randomBytes(900), true);
        addRevision(store, edited, first, randomBytes(1300), true);
        store.setTrashed(addImage(store, 12), true);
        addRecording(store);
    }
};

inline bool killedBySigkill(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

inline BackupManifest readManifest(const QString& folder)
{
    QFile file(folder + "/manifest.json");
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "no manifest in " << folder.toStdString();
    return BackupManifest::fromJson(file.readAll());
}

inline void writeManifest(const QString& folder, const BackupManifest& manifest)
{
    QFile::remove(folder + "/manifest.json");
    writeFile(folder + "/manifest.json", manifest.toJson());
}

} // namespace tessary::test
