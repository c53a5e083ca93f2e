#pragma once

#include "core/capture/SourceApplication.h"
#include "core/common/JsonFields.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <optional>

class QJsonObject;
class QJsonValue;

namespace tessary {

// How a capture was made and which applications could be seen in it.
class CaptureSource {
public:
    enum class Kind { window, region, display, webpage };

    // One entry of the on-screen window list, used only to estimate what a rectangle shows.
    struct Window {
        QRectF frame; // global space: origin at the main display's top-left, y growing downwards
        std::optional<SourceApplication> application;
        bool isOpaque = false;
    };

    // The list is made canonical, so every source the system builds compares reliably.
    CaptureSource(Kind kind, QList<SourceApplication> applications);
    // Keeps the list exactly as stored.
    static CaptureSource decoded(Kind kind, QList<SourceApplication> applications);

    Kind kind() const { return m_kind; }
    const QList<SourceApplication>& applications() const { return m_applications; }

    QString applicationLabel() const;
    // The text the full-text index tokenises: name and bundle identifier of each application.
    QString searchText() const;

    // The source of every browser page capture and page recording.
    static const CaptureSource& chromeWebpage();

    // Walks the windows front to back and reports the applications of those that show inside rect
    // and are not hidden by opaque windows in front of them.
    static CaptureSource visibleApplications(const QRectF& rect, const QList<Window>& frontToBack);

    static QString kindText(Kind kind);
    static std::optional<Kind> kindFromText(QStringView text);

    QJsonObject toJson() const;
    // Compact UTF-8 JSON, as stored in the database.
    QByteArray toJsonText() const { return JsonFields::compactText(toJson()); }
    static std::optional<CaptureSource> fromJson(const QJsonValue& value);
    static std::optional<CaptureSource> fromJsonText(QByteArrayView text)
    {
        return decodeJsonText<CaptureSource>(text);
    }

    bool operator==(const CaptureSource&) const = default;

private:
    struct Verbatim {};
    CaptureSource(Verbatim, Kind kind, QList<SourceApplication> applications);

    Kind m_kind;
    QList<SourceApplication> m_applications;
};

} // namespace tessary
