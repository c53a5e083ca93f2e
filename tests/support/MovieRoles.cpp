/*
 * Makes one FFmpeg-backed movie reader and one editor on first use. They live until the process
 * ends, so the pointers withMovies puts in the options stay valid.
 */
#include "support/MovieRoles.h"

#include "platform/ffmpeg/FfmpegMovieEditor.h"
#include "platform/ffmpeg/FfmpegMovieReader.h"

namespace tessary::test {

const MovieReader& movieReader()
{
    static const FfmpegMovieReader reader;
    return reader;
}

const MovieEditor& movieEditor()
{
    static const FfmpegMovieEditor editor;
    return editor;
}

ImageStore::Options withMovies(ImageStore::Options options)
{
    options.movieReader = &movieReader();
    options.movieEditor = &movieEditor();
    return options;
}

} // namespace tessary::test
