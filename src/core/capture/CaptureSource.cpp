/*
 * Describes a capture by its kind and its applications, and converts that description to and from
 * JSON and display text. The public constructor sorts the applications and drops duplicates, while
 * decoded goes through the private constructor and keeps the stored list as it is. For a region,
 * visibleApplications works out the list by cutting opaque windows out of the rectangle, front to
 * back, until nothing is left uncovered.
 */
#include "core/capture/CaptureSource.h"

#include "core/capture/RectOverlap.h"
#include "core/common/JsonFields.h"
#include "core/common/RawValues.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace tessary {

namespace {

const QString kindKey = QStringLiteral("kind");
const QString applicationsKey = QStringLiteral("applications");

// These texts go into stored JSON, so changing one makes fromJson refuse sources saved with the
// old spelling.
constexpr auto kindTexts = rawValues<CaptureSource::Kind>({
    {CaptureSource::Kind::window, u"window"},
    {CaptureSource::Kind::region, u"region"},
    {CaptureSource::Kind::display, u"display"},
    {CaptureSource::Kind::webpage, u"webpage"},
});

bool hasArea(const QRectF& rect)
{
    return rect.width() > 0 && rect.height() > 0;
}

// Replaces piece by what is left of it outside cut, in the fixed order low, high, left, right.
void appendUncovered(const QRectF& piece, const QRectF& cut, QList<QRectF>& out)
{
    const std::optional<QRectF> overlap = positiveOverlap(piece, cut);
    if (!overlap) {
        out.append(piece);
        return;
    }
    const QRectF& i = *overlap;
    // The low and high strips take the full width and the side strips only the height of the
    // overlap, so no two strips overlap. A piece of 100 by 100 at the origin with an overlap at
    // (20, 30) of 40 by 50 leaves strips of 100 by 30, 100 by 20, 20 by 50 and 40 by 50: 8000 of
    // the 10000, with 2000 cut away.
    const QRectF strips[] = {
        QRectF(piece.left(), piece.top(), piece.width(), i.top() - piece.top()),
        QRectF(piece.left(), i.bottom(), piece.width(), piece.bottom() - i.bottom()),
        QRectF(piece.left(), i.top(), i.left() - piece.left(), i.height()),
        QRectF(i.right(), i.top(), piece.right() - i.right(), i.height()),
    };
    // Where the overlap reaches an edge of the piece, the strip on that side has no width or
    // height and is dropped; a full overlap adds nothing.
    for (const QRectF& strip : strips) {
        if (hasArea(strip))
            out.append(strip);
    }
}

} // namespace

CaptureSource::CaptureSource(Kind kind, QList<SourceApplication> applications)
    : m_kind(kind)
    , m_applications(SourceApplication::uniqueSorted(applications))
{}

// The Verbatim tag only selects this overload, which skips the sorting. Equality compares the
// lists in order, so a decoded source equals a built one only if its list was stored in canonical
// order.
CaptureSource::CaptureSource(Verbatim, Kind kind, QList<SourceApplication> applications)
    : m_kind(kind)
    , m_applications(std::move(applications))
{}

CaptureSource CaptureSource::decoded(Kind kind, QList<SourceApplication> applications)
{
    return CaptureSource(Verbatim{}, kind, std::move(applications));
}

QString CaptureSource::applicationLabel() const
{
    switch (m_applications.size()) {
    case 0:
        return QStringLiteral("Unknown");
    case 1:
        return m_applications.first().name;
    default:
        return QStringLiteral("Multiple apps");
    }
}

QString CaptureSource::searchText() const
{
    // A missing bundle identifier still leaves its (empty) part, so the spacing is deliberate.
    QStringList parts;
    parts.reserve(m_applications.size() * 2);
    for (const SourceApplication& application : m_applications) {
        parts.append(application.name);
        parts.append(application.bundleIdentifier.value_or(QString()));
    }
    return parts.join(QLatin1Char(' '));
}

const CaptureSource& CaptureSource::chromeWebpage()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const CaptureSource source(
        Kind::webpage,
        {SourceApplication{QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome")}});
    return source;
}

CaptureSource CaptureSource::visibleApplications(const QRectF& rect, const QList<Window>& frontToBack)
{
    QList<SourceApplication> found;
    QList<QRectF> uncovered;
    // A rectangle with negative width or height is turned into the same area with positive sizes,
    // as hasArea would otherwise reject it.
    const QRectF start = rect.normalized();
    if (hasArea(start))
        uncovered.append(start);

    for (const Window& window : frontToBack) {
        if (uncovered.isEmpty())
            break;
        const QRectF frame = window.frame.normalized();
        // The test is against the pieces still uncovered, not against rect, so a window wholly
        // behind opaque ones is not reported.
        const bool visible = std::any_of(uncovered.cbegin(), uncovered.cend(), [&frame](const QRectF& piece) {
            return positiveOverlap(piece, frame).has_value();
        });
        if (!visible)
            continue;
        // A window without an application adds no entry but still hides what lies behind it if it
        // is opaque.
        if (window.application)
            found.append(*window.application);
        if (window.isOpaque) {
            QList<QRectF> remaining;
            remaining.reserve(uncovered.size());
            for (const QRectF& piece : std::as_const(uncovered))
                appendUncovered(piece, frame, remaining);
            uncovered = std::move(remaining);
        }
    }
    // This constructor merges repeats, so an application with several visible windows is listed
    // once.
    return CaptureSource(Kind::region, found);
}

QString CaptureSource::kindText(Kind kind)
{
    return kindTexts.text(kind);
}

std::optional<CaptureSource::Kind> CaptureSource::kindFromText(QStringView text)
{
    return kindTexts.value(text);
}

QJsonObject CaptureSource::toJson() const
{
    QJsonArray applications;
    for (const SourceApplication& application : m_applications)
        applications.append(application.toJson());
    QJsonObject object;
    object.insert(kindKey, kindText(m_kind));
    object.insert(applicationsKey, applications);
    return object;
}

std::optional<CaptureSource> CaptureSource::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue kindValue = object.value(kindKey);
    if (!kindValue.isString())
        return std::nullopt;
    const std::optional<Kind> kind = kindFromText(kindValue.toString());
    if (!kind)
        return std::nullopt;
    const QJsonValue applicationsValue = object.value(applicationsKey);
    if (!applicationsValue.isArray())
        return std::nullopt;
    const QJsonArray array = applicationsValue.toArray();
    QList<SourceApplication> applications;
    applications.reserve(array.size());
    // One unreadable application rejects the whole source instead of giving a shortened list.
    for (const QJsonValue& element : array) {
        std::optional<SourceApplication> application = SourceApplication::fromJson(element);
        if (!application)
            return std::nullopt;
        applications.append(std::move(*application));
    }
    return decoded(*kind, std::move(applications));
}

} // namespace tessary
