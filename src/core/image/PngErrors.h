#pragma once

// libpng's own name for its state; png.h stays out of this header.
struct png_struct_def;

// The error and warning handlers that PngDecoder and PngEncoder give libpng.
namespace tessary::PngErrors {

// Leaves by longjmp to the setjmp of the function that called libpng, so that function must hold
// no C++ object of its own.
[[noreturn]] void fail(png_struct_def* png, const char* message);

// Warnings concern ancillary chunks, which libpng then drops; damaged pixel data is an error.
void ignoreWarning(png_struct_def* png, const char* message);

} // namespace tessary::PngErrors
