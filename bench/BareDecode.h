/*
 * Each decode reads the file into memory, unpacks it into a fresh pixel buffer and hands that
 * buffer to DoNotOptimize, so the work cannot be dropped as unused. bareDecode picks the decoder:
 * a name ending in lowercase .jpg goes to libjpeg, any other name to libpng. An unopened file
 * gives empty bytes, which the PNG path answers with false.
 */
#pragma once

// Bare decodes of a whole file with the format library alone (libpng's simplified read, libjpeg's
// plain read), file read included: the floor beside the thumbnail figures.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace tessary::bench {

inline QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool barePngDecode(const QString& path)
{
    const QByteArray bytes = readWholeFile(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size())))
        return false;
    // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it: RGBA takes 4 bytes a pixel, so 1440 × 900 needs 5,184,000.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    benchmark::DoNotOptimize(pixels.data());
    return read;
}

inline bool bareJpegDecode(const QString& path)
{
    const QByteArray bytes = readWholeFile(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header picks a default output colour space, so this must follow it and precede
    // jpeg_start_decompress, which also settles the output size used below.
    info.out_color_space = JCS_EXT_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> pixels(size_t(info.output_width) * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
    return true;
}

// The bare decode of the file's format, told by its name.
inline bool bareDecode(const QString& path)
{
    return path.endsWith(QStringLiteral(".jpg")) ? bareJpegDecode(path) : barePngDecode(path);
}

} // namespace tessary::bench
