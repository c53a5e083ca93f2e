#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <tiffio.h>

// A TIFF file that libtiff reads from or writes into memory, its errors noted rather than printed.
namespace tessary::TiffMemory {

struct File {
    // Read from: the caller's bytes, which must outlive the TIFF.
    QByteArrayView input;
    // Written into, and read back from, when the file is opened for writing.
    QByteArray output;
    bool writing = false;
    toff_t position = 0;
    // libtiff reported an error while the file was open.
    bool failed = false;
};

// Opens the file for libtiff, "r" to read the input or "w" to write the output; a limit above zero
// caps any one allocation libtiff makes. Null when libtiff refuses the file; the caller closes it.
TIFF* open(File& file, const char* mode, tmsize_t largestAllocation = 0);

} // namespace tessary::TiffMemory
