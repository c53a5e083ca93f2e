#include "app/shell/TessaryEntry.h"
#include "core/bridge/ChromeNativeHost.h"
#include "core/library/ocr/OCRQueue.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // The browser's native-messaging host is chosen before anything of the application is made, and
    // runs on the core alone.
    if (tessary::ChromeNativeHost::requested(argc, argv))
        return tessary::ChromeNativeHost::main(argc, argv);

    const int status = tessary::TessaryEntry::main(argc, argv);
    // A text recognition left running at the quit may still use Tesseract's static objects, so they are
    // not destroyed under it; everything of this program's own was closed before main returned.
    if (tessary::OCRQueue::workerAbandoned()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
