#pragma once

namespace tessary {

// The kind of folder a watcher imports from.
enum class FolderImportMode {
    // A screenshot inbox the user chose: every new image file is imported.
    images,
    // The desktop's screenshot folder: only files the screenshot tools wrote are imported, and each
    // folder copy is removed once the library holds a verified copy.
    macOSScreenshots,
};

} // namespace tessary
