#pragma once

#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/ScreenshotRepository.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QStringList>
#include <algorithm>
#include <memory>

namespace tessary::test {

// The library folder the repository's stored paths are resolved against.
inline const QString kRoot = QStringLiteral("/library");

// A library database in a temporary folder, with small helpers to add rows the way the store does.
class LibraryDatabase {
public:
    LibraryDatabase() = default;

    QString path() const { return m_folder.file("Library/library.sqlite"); }

    // Opens with every migration up to and including lastIdentifier (all of them when empty).
    ScreenshotRepository& open(const QString& lastIdentifier = {})
    {
        std::vector<Migration> migrations = LibraryMigrations::all();
        if (!lastIdentifier.isEmpty()) {
            auto last = std::find_if(migrations.begin(), migrations.end(),
                                     [&](const Migration& m) { return m.identifier == lastIdentifier; });
            migrations.erase(last + 1, migrations.end());
        }
        m_repository.reset();
        m_repository = std::make_unique<ScreenshotRepository>(path(), std::move(migrations));
        return *m_repository;
    }

    SqliteConnectionPool& db() { return m_repository->database(); }

    template <class... Args> void run(const QString& sql, const Args&... args)
    {
        db().write([&](SqliteConnection& c) { c.run(sql, args...); });
    }
    template <class... Args> qint64 count(const QString& sql, const Args&... args)
    {
        return db().read([&](SqliteConnection& c) { return c.scalarInt64(sql, args...).value_or(-1); });
    }
    template <class... Args> QStringList column(const QString& sql, const Args&... args)
    {
        return db().read([&](SqliteConnection& c) {
            QStringList values;
            SqliteStatement s = c.prepare(sql);
            s.bindAll(args...);
            while (s.step())
                values.append(s.isNull(0) ? QStringLiteral("<null>") : s.text(0));
            return values;
        });
    }

    // A capture whose active revision is revisionID, inserted before its revision as the store does.
    void addCapture(const QString& id, const QString& revisionID, const QString& title,
                    double createdAt = 1000)
    {
        run(QStringLiteral(
                "INSERT INTO screenshots(id, activeRevisionID, createdAt, title) VALUES (?, ?, ?, ?)"),
            id, revisionID, createdAt, title);
    }
    void addRevision(const QString& id, const QString& screenshotID,
                     const QString& ocrState = QStringLiteral("queued"), const QString& ocrText = {})
    {
        run(QStringLiteral(
                "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState, "
                "ocrText) VALUES (?, ?, ?, 'digest', 10, 10, ?, ?)"),
            id, screenshotID, QStringLiteral("Originals/") + id + QStringLiteral(".png"), ocrState, ocrText);
    }

private:
    TemporaryFolder m_folder;
    std::unique_ptr<ScreenshotRepository> m_repository;
};

} // namespace tessary::test
