/*
 * Turns a capture's recorded source and the app found by AI, either of which may be absent, into a
 * title and explanatory rows, then shows them as labels. All the wording is decided in describe,
 * which needs no widget; the constructor only lays out its result. The content is fixed once the
 * widget is built, so a change of source needs a new one.
 */
#include "app/inspector/CaptureSourceDetails.h"

#include "app/inspector/InspectorIcons.h"
#include "app/inspector/InspectorStyles.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace tessary {

CaptureSourceDetails::Content CaptureSourceDetails::describe(const std::optional<CaptureSource>& source,
                                                             const std::optional<QString>& identifiedApp)
{
    Content content;
    // The identified app takes precedence over the recorded one. If AI names App A and the capture
    // recorded App B, the title is App A and the rows say "Identified by AI" and "Recorded at
    // capture: App B".
    if (identifiedApp)
        content.title = *identifiedApp;
    else if (source)
        content.title = source->applicationLabel();
    else
        content.title = QStringLiteral("Unknown");

    if (identifiedApp) {
        content.rows.append(QStringLiteral("Identified by AI"));
        if (source)
            content.rows.append(QStringLiteral("Recorded at capture: ") + source->applicationLabel());
    }
    if (source) {
        // A single application is already covered by the label, so names are listed from two
        // upwards.
        if (source->applications().size() >= 2) {
            QStringList names;
            for (const SourceApplication& application : source->applications())
                names.append(application.name);
            content.rows.append(names.join(QStringLiteral(", ")));
        }
        // Qualifies how exact the recorded source is. These rows appear even when AI supplied the
        // title, as they describe the recording. Without a default case, a compiler can warn when
        // a kind is added.
        switch (source->kind()) {
        case CaptureSource::Kind::region:
            content.rows.append(QStringLiteral("Estimated from visible window bounds."));
            break;
        case CaptureSource::Kind::display:
            content.rows.append(
                QStringLiteral("Active app before capture; the display may contain other apps."));
            break;
        case CaptureSource::Kind::window:
        case CaptureSource::Kind::webpage:
            break;
        }
    }
    // Reached with no other rows, so the widget always has a title and, here, a reason for
    // "Unknown".
    if (!identifiedApp && !source)
        content.rows.append(QStringLiteral("App information wasn\u2019t recorded for this image."));
    return content;
}

CaptureSourceDetails::CaptureSourceDetails(const std::optional<CaptureSource>& source,
                                           const std::optional<QString>& identifiedApp, QWidget* parent)
    : QWidget(parent)
{
    const Content content = describe(source, identifiedApp);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        inspectorIcon(InspectorSymbol::app, palette().color(QPalette::WindowText)).pixmap(14, 14));
    labelRow->addWidget(icon);
    m_title = new QLabel(content.title, this);
    // Application names come from outside; as plain text, one containing markup is shown
    // literally. The rows below do the same.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(inspectorFont(12, QFont::Medium));
    labelRow->addWidget(m_title, 1);
    stack->addLayout(labelRow);

    for (const QString& text : content.rows) {
        QLabel* row = secondaryLabel(text, 11, this);
        row->setTextFormat(Qt::PlainText);
        // The sentences can be wider than the inspector, so they wrap instead of forcing it wider.
        row->setWordWrap(true);
        m_rows.append(row);
        stack->addWidget(row);
    }
}

} // namespace tessary
