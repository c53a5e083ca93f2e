#pragma once

#include <QTransform>
#include <optional>

struct AVStream;

namespace tessary {

// A stream's display transform from its track matrix (16.16 fixed point: a b / c d maps (x, y) to
// (a x + c y, b x + d y)): its quarter turn or flip only, any scale left out, so the displayed size is the
// stored one turned; the identity when it has none. nullopt for a matrix that is neither (a turn by another
// angle, a skew, a flattening), which no picture is drawn with.
std::optional<QTransform> streamDisplayTransform(const AVStream& stream);

} // namespace tessary
