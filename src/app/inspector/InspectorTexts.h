#pragma once

#include "app/model/LibraryItem.h"

#include <QString>
#include <QUrl>

#include <optional>

// The texts of the capture inspector, worked out from a library item alone.
namespace tessary::InspectorTexts {

// "SCREENSHOT" or "RECORDING".
QString kindBadge(const LibraryItem& item);
// "Sample fixture · not a capture", else the abbreviated date, " · " and the short time.
QString dateLine(const LibraryItem& item);
// The pixel size in the user's number format, e.g. "1,440 × 900 px".
QString pixelSize(const LibraryItem& item);
// Where the capture lives: "Sample fixture", "In Trash" or "On this computer".
QString location(const LibraryItem& item);
// A duration as minutes and seconds, e.g. "1:05"; nothing counts as 0.
QString duration(std::optional<double> seconds);

// The stored source address parsed, when it is one at all.
std::optional<QUrl> parsedSourceURL(const LibraryItem& item);
// The address's host, or the whole stored text when it has none.
QString sourceLinkText(const LibraryItem& item);
// The address a source link may open: only web addresses (http, https) with a host; anything else is
// shown as plain text.
std::optional<QUrl> openableSourceURL(const LibraryItem& item);

// Whether the recognised-text section offers "Retry Local OCR".
bool recognitionFailed(const LibraryItem& item);

} // namespace tessary::InspectorTexts
