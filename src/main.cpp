#include "app/shell/TessaryEntry.h"
#include "core/library/ocr/OCRQueue.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int status = tessary::TessaryEntry::main(argc, argv);
    // A text recognition left running at the quit may still use Tesseract's static objects, so they are
    // not destroyed under it; everything of this program's own was closed before main returned.
    if (tessary::OCRQueue::workerAbandoned()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
