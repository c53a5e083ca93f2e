#pragma once

#include "core/image/ImageCodec.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>

namespace tessary::test {

// A small real PNG of one colour.
inline QByteArray pngOf(int width, int height, QRgb color = qRgb(40, 120, 200))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return ImageCodec::encodePNG(image);
}

// Writes the file, with the folders it needs, and answers its path.
inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
    return path;
}

// Every file below the folder, relative to it, sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(folder.size() + 1));
    files.sort();
    return files;
}

// The first column of a query on the store's library, NULL as "<null>".
inline QStringList column(ImageStore& store, const QString& sql)
{
    return store.prepare().database().read([&](SqliteConnection& c) {
        QStringList values;
        SqliteStatement s = c.prepare(sql);
        while (s.step())
            values.append(s.isNull(0) ? QStringLiteral("<null>") : s.text(0));
        return values;
    });
}

} // namespace tessary::test
