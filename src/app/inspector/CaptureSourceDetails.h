#pragma once

#include "core/capture/CaptureSource.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;

namespace tessary {

// Where a capture's application information came from: what was recorded at capture, what AI analysis
// identified, or that nothing was recorded. It only displays.
class CaptureSourceDetails : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString title;
        QStringList rows;
        bool operator==(const Content&) const = default;
    };
    static Content describe(const std::optional<CaptureSource>& source,
                            const std::optional<QString>& identifiedApp);

    CaptureSourceDetails(const std::optional<CaptureSource>& source,
                         const std::optional<QString>& identifiedApp, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    const QList<QLabel*>& rowLabels() const { return m_rows; }

private:
    QLabel* m_title;
    QList<QLabel*> m_rows;
};

} // namespace tessary
