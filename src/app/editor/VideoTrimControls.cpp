/*
 * Builds the trim, cut and crop controls and keeps them in step with the editing session. A
 * committed field, a moved slider or a clicked button calls the session; the session's changed
 * signal then runs refresh, which writes the session's values back into the widgets. A control
 * therefore ends up showing what the session kept, which may differ from what was entered.
 * m_refreshing breaks the loop that the sliders would otherwise form, since they report changes
 * made by code as well as by the user.
 */
#include "app/editor/VideoTrimControls.h"

#include "app/editor/VideoEditorSession.h"
#include "app/editor/VideoNumberField.h"
#include "app/widgets/WidgetStyle.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessary {

namespace {

QFont trimCaptionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QLabel* trimCaption(const QString& text, QWidget* parent, bool secondary = false)
{
    auto* label = new QLabel(text, parent);
    label->setFont(trimCaptionFont(label->font()));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* trimHeading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFont trimDigitsFont(const QFont& base)
{
    // Fixed-width digits keep the text from shifting sideways as the numbers change; only the size
    // comes from the base font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(trimCaptionFont(base).pointSizeF());
    return font;
}

VideoNumberField* trimNumberField(int decimals, const QString& title, const QString& accessible,
                                  QWidget* parent)
{
    auto* field = new VideoNumberField(decimals, title, parent);
    field->setAccessibleName(accessible);
    return field;
}

} // namespace

VideoTrimControls::VideoTrimControls(VideoEditorSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);

    auto* summary = new QHBoxLayout;
    summary->addWidget(trimHeading(QStringLiteral("Trim"), this));
    summary->addStretch(1);
    m_parts.result = trimCaption(QString(), this);
    m_parts.result->setFont(trimDigitsFont(font()));
    summary->addWidget(m_parts.result);
    column->addLayout(summary);

    // trimRow fills in the slider and field pointers, so both rows have to exist before the
    // connections below use them.
    column->addWidget(trimRow(QStringLiteral("Start"), m_parts.startSlider, m_parts.start));
    column->addWidget(trimRow(QStringLiteral("End"), m_parts.endSlider, m_parts.end));
    connect(m_parts.start, &VideoNumberField::committed, &session, &VideoEditorSession::setStart);
    connect(m_parts.end, &VideoNumberField::committed, &session, &VideoEditorSession::setEnd);
    // Slider positions are thousandths of a second: 1250 sets the start to 1.25. During refresh
    // the position comes from the session and must not be sent back. Sending it would replace the
    // exact time with the rounded one, 1.23456 with 1.235.
    connect(m_parts.startSlider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_session.setStart(double(value) / kSliderSteps);
    });
    // Same guard as for the start slider; without it, setting up the range in refresh could
    // already move the end of the trim.
    connect(m_parts.endSlider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_session.setEnd(double(value) / kSliderSteps);
    });
    column->addWidget(plainDivider(QFrame::HLine, this));

    auto* cutRow = new QHBoxLayout;
    cutRow->setSpacing(8);
    cutRow->addWidget(trimHeading(QStringLiteral("Cut out"), this));
    // Adds a caption and a field to the cut row and returns the field. Capturing by reference is
    // fine because the lambda is only called inside this constructor.
    const auto cutField = [&](const QString& label, const QString& accessible) {
        auto* group = new QHBoxLayout;
        group->setSpacing(4);
        group->addWidget(trimCaption(label, this));
        VideoNumberField* field = trimNumberField(2, label, accessible, this);
        field->setFixedWidth(70);
        group->addWidget(field);
        cutRow->addLayout(group);
        return field;
    };
    m_parts.cutFrom = cutField(QStringLiteral("From"), QStringLiteral("Cut from in seconds"));
    m_parts.cutTo = cutField(QStringLiteral("To"), QStringLiteral("Cut to in seconds"));
    // These two fields edit the pending cut only; the list of cuts grows through Add Cut.
    connect(m_parts.cutFrom, &VideoNumberField::committed, &session, &VideoEditorSession::setCutStart);
    connect(m_parts.cutTo, &VideoNumberField::committed, &session, &VideoEditorSession::setCutEnd);
    m_parts.addCut = new QPushButton(QStringLiteral("Add Cut"), this);
    // In a dialog, push buttons are auto-default and could be pressed by Return; this one must be
    // clicked on purpose.
    m_parts.addCut->setAutoDefault(false);
    connect(m_parts.addCut, &QPushButton::clicked, &session, &VideoEditorSession::addCut);
    cutRow->addWidget(m_parts.addCut);
    cutRow->addStretch(1);
    column->addLayout(cutRow);

    // An empty slot in the column that holds the cut rows. rebuildCutRows fills and empties it
    // without touching the layout around it.
    m_cutRows = new QVBoxLayout;
    m_cutRows->setContentsMargins(0, 0, 0, 0);
    m_cutRows->setSpacing(12);
    column->addLayout(m_cutRows);
    column->addWidget(plainDivider(QFrame::HLine, this));

    auto* cropRow = new QHBoxLayout;
    cropRow->setSpacing(8);
    cropRow->addWidget(trimHeading(QStringLiteral("Crop"), this));
    // Like cutField, but without decimals since the crop is in pixels, and with the connection
    // made here because each field has to pass its own component along with the value.
    const auto cropField = [&](const QString& letter, VideoEditorSession::CropComponent component) {
        auto* group = new QHBoxLayout;
        group->setSpacing(3);
        group->addWidget(trimCaption(letter, this));
        VideoNumberField* field =
            trimNumberField(0, letter, QStringLiteral("Crop %1 in pixels").arg(letter), this);
        field->setMinimumWidth(40);
        field->setMaximumWidth(65);
        group->addWidget(field);
        cropRow->addLayout(group);
        // component is captured by value, as the lambda outlives this call.
        connect(field, &VideoNumberField::committed, &session,
                [this, component](double value) { m_session.setCropComponent(component, value); });
        return field;
    };
    using Component = VideoEditorSession::CropComponent;
    m_parts.cropX = cropField(QStringLiteral("X"), Component::x);
    m_parts.cropY = cropField(QStringLiteral("Y"), Component::y);
    m_parts.cropWidth = cropField(QStringLiteral("W"), Component::width);
    m_parts.cropHeight = cropField(QStringLiteral("H"), Component::height);
    cropRow->addWidget(trimCaption(QStringLiteral("px"), this, true));
    cropRow->addStretch(1);
    column->addLayout(cropRow);
    column->addStretch(1);

    // Connected and called last: refresh writes to the widgets created above, so none of them may
    // still be null.
    connect(&session, &VideoEditorSession::changed, this, &VideoTrimControls::refresh);
    refresh();
}

// Builds one caption, slider and field row. The slider and field are returned through the
// reference arguments, which lets the caller store them straight into m_parts. The label also
// serves the accessible names: "Start" gives "Trim start" and "Trim start in seconds".
QWidget* VideoTrimControls::trimRow(const QString& label, QSlider*& slider, VideoNumberField*& field)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* name = trimCaption(label, row);
    name->setFixedWidth(36);
    layout->addWidget(name);
    slider = new QSlider(Qt::Horizontal, row);
    slider->setAccessibleName(QStringLiteral("Trim ") + label.toLower());
    layout->addWidget(slider, 1);
    field = trimNumberField(2, label, QStringLiteral("Trim %1 in seconds").arg(label.toLower()), row);
    field->setFixedWidth(78);
    layout->addWidget(field);
    layout->addWidget(trimCaption(QStringLiteral("s"), row, true));
    return row;
}

void VideoTrimControls::refresh()
{
    // Covers the whole update, because both setRange and setValue on a slider can emit
    // valueChanged.
    m_refreshing = true;
    const VideoEditRecipe& recipe = m_session.recipe();
    m_parts.result->setText(QStringLiteral("Result: %1 s").arg(m_session.resultLength(), 0, 'f', 2));
    // The sliders' common maximum: 2.5 seconds gives 2500 steps. The floor of 0.05 seconds leaves
    // 50 steps for a movie of length 0, so the range never collapses to a single point.
    const int top = int(std::lround(std::max(m_session.duration(), 0.05) * kSliderSteps));
    const auto place = [top](QSlider* slider, double seconds) {
        // The range goes first, since a slider clamps its value to the range it has at that
        // moment.
        slider->setRange(0, top);
        // A value outside the range sits at the nearer end.
        const double steps = seconds * kSliderSteps;
        // The comparison is negated so that NaN, for which every comparison is false, lands at 0
        // as well. Values at or above the top are caught before the conversion to int. With a top
        // of 2500, -1 second gives 0, 3 seconds gives 2500 and 1.2346 seconds gives 1235.
        slider->setValue(!(steps > 0) ? 0 : steps >= top ? top : int(std::lround(steps)));
    };
    place(m_parts.startSlider, recipe.start);
    place(m_parts.endSlider, recipe.end);
    // The fields need no guard: setValue does not emit committed, and it leaves alone text that is
    // still being typed.
    m_parts.start->setValue(recipe.start);
    m_parts.end->setValue(recipe.end);
    m_parts.cutFrom->setValue(m_session.cutStart());
    m_parts.cutTo->setValue(m_session.cutEnd());
    m_parts.addCut->setEnabled(m_session.canAddCut());
    const QRectF crop = m_session.cropRect();
    m_parts.cropX->setValue(crop.x());
    m_parts.cropY->setValue(crop.y());
    m_parts.cropWidth->setValue(crop.width());
    m_parts.cropHeight->setValue(crop.height());
    // Still under the flag, though it returns early when the cuts are unchanged, as they are
    // during most of a slider drag.
    rebuildCutRows();
    m_refreshing = false;
}

void VideoTrimControls::rebuildCutRows()
{
    const QList<VideoTimeSpan>& cuts = m_session.recipe().cuts;
    const auto shown = [](const VideoTimeSpan& cut) {
        return QStringLiteral("Remove %1\u2013%2 s").arg(cut.start, 0, 'f', 2).arg(cut.end, 0, 'f', 2);
    };
    // The rows themselves are the record of what was last shown. The text has two decimals and the
    // accessible name six, so a cut moving from 1.001 to 1.004 still differs in the name although
    // both read 1.00. The size test comes first and keeps the index valid for both lists.
    bool same = m_parts.cuts.size() == cuts.size();
    for (qsizetype i = 0; same && i < cuts.size(); ++i)
        same = m_parts.cuts[i].text->text() == shown(cuts[i]) &&
               m_parts.cuts[i].remove->accessibleName() ==
                   QString::asprintf("Undo cut from %f to %f seconds", cuts[i].start, cuts[i].end);
    if (same)
        return;
    // A row's own Remove button may be the sender of the change that led here, so rows go once control
    // returns.
    while (QLayoutItem* item = m_cutRows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // deleteLater waits for the event loop, so the old row is hidden now to keep it from
            // showing beside the new ones.
            row->hide();
            row->deleteLater();
        }
        // takeAt hands over ownership of the layout item; deleting it does not delete the widget
        // it held.
        delete item;
    }
    // Dropped along with the rows, because the pointers in it are about to dangle.
    m_parts.cuts.clear();
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        CutRow parts;
        parts.text = trimCaption(shown(cuts[i]), row);
        parts.text->setFont(trimDigitsFont(font()));
        layout->addWidget(parts.text);
        layout->addStretch(1);
        parts.remove = new QToolButton(row);
        parts.remove->setAutoRaise(true);
        const QIcon icon = QIcon::fromTheme(QStringLiteral("edit-delete"));
        // Not every icon theme has this icon; a character stands in so that the button is never
        // blank.
        if (icon.isNull())
            parts.remove->setText(QStringLiteral("\u2297"));
        else
            parts.remove->setIcon(icon);
        parts.remove->setToolTip(QStringLiteral("Remove Cut"));
        // Must be formatted exactly as in the comparison above, or the rows would be rebuilt at
        // every refresh.
        parts.remove->setAccessibleName(
            QString::asprintf("Undo cut from %f to %f seconds", cuts[i].start, cuts[i].end));
        // Rows are known by their place in the list.
        connect(parts.remove, &QToolButton::clicked, &m_session, [this, i] { m_session.removeCut(i); });
        layout->addWidget(parts.remove);
        m_cutRows->addWidget(row);
        m_parts.cuts.append(parts);
    }
}

void VideoTrimControls::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        // The search is recursive, which it has to be: the trim fields are children of their row
        // widgets. Text typed but not committed is replaced by the field's value.
        for (VideoNumberField* field : findChildren<VideoNumberField*>())
            field->reformat();
    }
}

} // namespace tessary
