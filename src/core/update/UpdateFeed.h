#pragma once

#include "core/update/Updater.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tessary {

// The update feed: an XML document listing releases, each an <update version="BUILD"
// displayVersion="VERSION"/> under the root <updates>; its signature is a separate document, the base64
// Ed25519 signature of the feed's exact bytes.
namespace UpdateFeed {

// The release with the highest build number above currentVersion, if any. Throws UpdateError when the
// document is not a feed.
std::optional<UpdateItem> newestAfter(const QByteArray& document, const QString& currentVersion);

// Compares dotted build numbers part by part ("1.10" after "1.9"; missing parts count as 0). Answers
// nullopt when either is not made of numbers.
std::optional<int> compareVersions(const QString& a, const QString& b);

} // namespace UpdateFeed
} // namespace tessary
