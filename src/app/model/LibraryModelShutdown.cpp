// The model's part in quitting and waking: the ordered stop of its background work.
#include "app/model/LibraryModel.h"

#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <utility>

namespace tessary {

namespace {

// How long a quit waits for a text recognition to stop before abandoning it.
constexpr std::chrono::milliseconds kOCRStopWait{1000};

} // namespace

void LibraryModel::shutdown(std::function<void()> done)
{
    // The folder watches end first, waiting for the passes under way.
    m_watchedFolders->shutdown();
    // Text recognition stops at its next word and the job it held is given back. Tesseract's page
    // layout does not stop, so the quit waits for it only briefly, with the event loop running; a
    // recognition still under way then is abandoned and its job runs again at the next start.
    ocrQueue().stop(kOCRStopWait, std::move(done));
}

void LibraryModel::didWake()
{
    if (m_services.activity.isTerminating())
        return;
    // The calendar timer did not run while the computer slept.
    m_calendar->check();
    m_watchedFolders->didWake();
}

} // namespace tessary
