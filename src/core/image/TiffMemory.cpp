#include "core/image/TiffMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessary::TiffMemory {

namespace {

const char* bytesOf(const File& file)
{
    return file.writing ? file.output.constData() : file.input.data();
}

toff_t sizeOf(const File& file)
{
    return toff_t(file.writing ? file.output.size() : file.input.size());
}

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t length)
{
    auto* file = static_cast<File*>(handle);
    if (length < 0)
        return -1;
    const toff_t size = sizeOf(*file);
    const toff_t available = file->position < size ? size - file->position : 0;
    const toff_t count = std::min<toff_t>(toff_t(length), available);
    if (count > 0)
        std::memcpy(out, bytesOf(*file) + file->position, count);
    file->position += count;
    return tmsize_t(count);
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t length)
{
    auto* file = static_cast<File*>(handle);
    if (!file->writing)
        return 0;
    if (length < 0)
        return -1;
    const toff_t end = file->position + toff_t(length);
    if (end > toff_t(file->output.size()))
        file->output.resize(qsizetype(end), '\0');
    std::memcpy(file->output.data() + file->position, data, size_t(length));
    file->position = end;
    return length;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<File*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = qint64(file->position);
    else if (whence == SEEK_END)
        base = qint64(sizeOf(*file));
    const qint64 target = base + qint64(offset);
    if (target < 0)
        return toff_t(-1);
    file->position = toff_t(target);
    return file->position;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return sizeOf(*static_cast<File*>(handle));
}

int tiffMap(thandle_t handle, void** base, toff_t* size)
{
    auto* file = static_cast<File*>(handle);
    // Bytes being written move as they grow, so only the input is mapped; libtiff only reads through it.
    if (file->writing)
        return 0;
    *base = const_cast<char*>(file->input.data());
    *size = toff_t(file->input.size());
    return 1;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char*, va_list)
{
    static_cast<File*>(user)->failed = true;
    return 1; // handled: nothing is printed
}

int tiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

TIFF* open(File& file, const char* mode, tmsize_t largestAllocation)
{
    file.writing = mode[0] == 'w';
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffIgnoreWarning, nullptr);
    if (largestAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, largestAllocation);
    // libtiff copies what it needs from the options while opening.
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace tessary::TiffMemory
