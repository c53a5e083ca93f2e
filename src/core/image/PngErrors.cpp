#include "core/image/PngErrors.h"

#include <png.h>

namespace tessary::PngErrors {

void fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

} // namespace tessary::PngErrors
