#pragma once

#include "core/library/store/ImageStore.h"
#include "platform/MovieEditor.h"
#include "platform/MovieReader.h"

// The FFmpeg movie reader and editor the application's platform services make, for the tests and benchmarks
// that read, record or edit real movies. Both keep no state, so one of each serves the whole process.
namespace tessary::test {

const MovieReader& movieReader();
const MovieEditor& movieEditor();

// The options with both movie roles given, so the store saves recordings and exports video edits.
ImageStore::Options withMovies(ImageStore::Options options = {});

} // namespace tessary::test
