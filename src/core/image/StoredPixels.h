#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

namespace tessary {

// What a format decoder hands back: the pixels as stored, and how to turn them upright.
struct StoredPixels {
    QImage pixels;
    int orientation = 1; // EXIF / TIFF orientation, 1 to 8
    QColorSpace colorSpace;
};

// The colour space an embedded ICC profile describes; none for a missing profile.
inline QColorSpace colorSpaceFromIcc(const QByteArray& profile)
{
    if (profile.isEmpty())
        return {};
    return QColorSpace::fromIccProfile(profile);
}

} // namespace tessary
