/*
 * Decodes the primary image of a HEIF file held in memory into a QImage, using libheif. decode
 * opens a context on the bytes, takes the primary handle, and checks the declared size before it
 * asks for pixels. Bit depth and alpha then choose a matching pair of libheif chroma and QImage
 * format, and the rows are copied or widened to 16 bits. The ICC profile is read last, and the
 * output is assigned only once everything needed has succeeded.
 */
#include "core/image/HeifDecoder.h"

#include "core/image/ImageHeader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

namespace tessary::HeifDecoder {

namespace {

void initialiseHeif()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // heif_init runs a single time and later calls cost almost nothing.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

} // namespace

bool recognises(QByteArrayView bytes)
{
    if (bytes.size() < 12)
        return false;
    initialiseHeif();
    // libheif takes the length as an int, so a larger buffer is clamped rather than turned into a
    // wrong number by the cast.
    const int length = int(std::min<qsizetype>(bytes.size(), INT_MAX));
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.data()), length) ==
           heif_filetype_yes_supported;
}

bool decode(QByteArrayView bytes, StoredPixels& out)
{
    initialiseHeif();
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return false;
    // The context refers to the caller's bytes instead of copying them, so they must stay in place
    // until it is freed at the end of this function.
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return false;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return false;
    // Declared after the context, and therefore released before it.
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(primary);

    // The size after the file's own transformations, known before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || !ImageHeader::sizeAllowed(quint64(width), quint64(height)))
        return false;

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // Premultiplied colour is kept as it is and only labelled by the format; the wrong label would
    // make partly transparent pixels too dark or too light.
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    heif_chroma chroma = heif_chroma_interleaved_RGB;
    QImage::Format format = QImage::Format_RGB888;
    if (wide) {
        chroma = hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
        // Qt has no three-channel 16-bit format of this kind, so opaque deep images go into RGBX64
        // with the fourth sample filled in below.
        format = hasAlpha ? (premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                          : QImage::Format_RGBX64;
    } else if (hasAlpha) {
        chroma = heif_chroma_interleaved_RGBA;
        format = premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    }

    const std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return false;
    // Report damaged data as an error rather than decoding around it.
    if (options->version >= 3)
        options->strict_decoding = 1;
    heif_image* decodedImage = nullptr;
    if (heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB, chroma, options.get()).code !=
        heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image, HeifImageRelease> decoded(decodedImage);

    const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    // The target image and the copy loops use the size from the handle, so a decoded plane of
    // another size could be read past its end.
    if (decodedWidth != width || decodedHeight != height)
        return false;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr)
        return false;

    StoredPixels result;
    result.pixels = QImage(width, height, format);
    if (result.pixels.isNull())
        return false;
    const int channels = hasAlpha ? 4 : 3;
    if (!wide) {
        const size_t rowBytes = size_t(width) * size_t(channels);
        if (size_t(stride) < rowBytes)
            return false;
        // Copied row by row because libheif and QImage may each pad their rows differently.
        for (int y = 0; y < height; ++y)
            std::memcpy(result.pixels.scanLine(y), plane + size_t(y) * size_t(stride), rowBytes);
    } else {
        // Samples of 10 or 12 bits are spread over the full 16-bit range.
        const int bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
        // The limits on bits keep both shift counts below from going negative. Each sample takes
        // two bytes, hence the factor 2 in the row check.
        if (bits <= 8 || bits > 16 || size_t(stride) < size_t(width) * size_t(channels) * 2)
            return false;
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = plane + size_t(y) * size_t(stride);
            auto* line = reinterpret_cast<quint16*>(result.pixels.scanLine(y));
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // Stays at full value for the fourth sample of an image without alpha; the
                    // source has no such sample, so the input pointer does not move.
                    quint32 sample = 0xffff;
                    if (c < channels) {
                        const quint32 raw = quint32(in[0]) | (quint32(in[1]) << 8);
                        in += 2;
                        // The top bits are repeated in the free low bits so that the maximum stays
                        // the maximum. With 10 bits, 1023 gives 65472 | 63 = 65535, and 512 gives
                        // 32768 | 32 = 32800. With 16 bits the sample is unchanged.
                        sample = (raw << (16 - bits)) | (raw >> (2 * bits - 16));
                    }
                    // A raw value above its declared depth is held at white: 1024 in 10 bits would
                    // shift to 65536 and become 0 in the cast.
                    line[4 * x + c] = quint16(std::min<quint32>(sample, 0xffff));
                }
            }
        }
    }

    const heif_color_profile_type profileType = heif_image_handle_get_color_profile_type(handle.get());
    // Only these two types carry ICC bytes. A profile that cannot be fetched does not fail the
    // decoding; the colour space is just left unset.
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        QByteArray profile(qsizetype(heif_image_handle_get_raw_color_profile_size(handle.get())), '\0');
        if (!profile.isEmpty() &&
            heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
            result.colorSpace = colorSpaceFromIcc(profile);
    }
    out = std::move(result);
    return true;
}

} // namespace tessary::HeifDecoder
