#pragma once

#include "core/editing/VideoEditRecipe.h"
#include "core/library/store/ImageStore.h"

#include <QString>

namespace tessary {

// One video-edit save taken in its three steps (ImageStore::beginVideoEditSave, exportVideoEdit,
// commitVideoEdit), so that the long export in the middle may run on another thread than the store's
// other work. From its beginning until it is destroyed it counts as a running video edit; destroyed
// before its journal is written, it removes its staged movie. It must not outlive its store, nor be
// destroyed inside one of the store's operations.
class VideoEditSave {
public:
    ~VideoEditSave();
    VideoEditSave(const VideoEditSave&) = delete;
    VideoEditSave& operator=(const VideoEditSave&) = delete;

    // The revision the save will add.
    const QString& revisionID() const { return m_revisionID; }

private:
    friend class ImageStore;
    VideoEditSave(ImageStore& store, ImageStore::OperationHold hold)
        : m_store(store)
        , m_hold(std::move(hold))
    {}

    ImageStore& m_store;
    ImageStore::OperationHold m_hold;
    QString m_screenshotID;
    QString m_baseRevisionID;
    QString m_source;
    VideoEditRecipe m_recipe;
    QString m_revisionID;
    QString m_stagedMovie;
    // Set by the export.
    QString m_digest;
    bool m_exported = false;
    bool m_journaled = false;
};

} // namespace tessary
