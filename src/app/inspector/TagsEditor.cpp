/*
 * Keeps a capture's tags, the chips that show them and the text being typed in step. Typed,
 * accepted and removed tags all go through changeTags(), which normalizes the list, hands it to
 * the model and then redraws from the model by way of showTags(). The draft runs in a loop: the
 * input's edits reach setDraft(), and a draft changed here goes back to the input through
 * draftChanged. Model changes made elsewhere arrive through visibleItemsChanged and end in
 * showTags() too.
 */
#include "app/inspector/TagsEditor.h"

#include "app/inspector/InspectorStyles.h"
#include "app/inspector/InspectorTagLayout.h"
#include "app/inspector/TagChip.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryCatalog.h"
#include "app/widgets/TagAutocompleteInput.h"
#include "core/library/database/ScreenshotRepository.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessary {

namespace {

const QString kHint = QStringLiteral("Return or Tab accepts a suggestion \u00B7 Saves automatically");
const QString kTooManyTags = QStringLiteral("Not added: a capture keeps at most %1 tags");

// The rounded box that holds the chips and the input.
class TagBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset centres the one-pixel outline on whole pixels, so its outer half is
        // not cut off at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(shape, palette().color(QPalette::Base));
        painter.setPen(QPen(withOpacity(inspectorSecondaryColor(palette()), 0.16), 1));
        painter.drawPath(shape);
    }
};

// Blank pieces are dropped, so "red, , blue," gives red and blue, and text of only commas and
// spaces gives an empty list. Duplicates stay; mergeAddedTags() sorts those out.
QStringList parts(const QString& text)
{
    QStringList tags;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            tags.append(trimmed);
    }
    return tags;
}

} // namespace

// The chip area, input and hint are created without a parent; adding them to the layouts below
// gives them one, and with it an owner.
TagsEditor::TagsEditor(LibraryCatalog& catalog, ItemActions& actions, LibraryItem item, QWidget* parent)
    : QWidget(parent)
    , m_catalog(catalog)
    , m_actions(actions)
    , m_item(std::move(item))
    , m_chipArea(new QWidget)
    , m_input(new TagAutocompleteInput(QStringLiteral("Add a tag\u2026"), false))
    , m_hint(secondaryLabel(kHint, 11))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    stack->addWidget(secondaryLabel(QStringLiteral("Tags"), 11, this));

    auto* box = new TagBox(this);
    auto* boxStack = new QVBoxLayout(box);
    boxStack->setContentsMargins(9, 9, 9, 9);
    boxStack->setSpacing(7);
    new InspectorTagLayout(5, m_chipArea);
    boxStack->addWidget(m_chipArea);
    boxStack->addWidget(m_input);
    m_input->setSubmits(true);
    connect(m_input, &TagAutocompleteInput::suggestionAccepted, this, &TagsEditor::acceptCompletion);
    // Submitting and then leaving the input can both land here. The second call finds an empty
    // draft and adds nothing.
    connect(m_input, &TagAutocompleteInput::submitted, this, &TagsEditor::commitAndClearDraft);
    connect(m_input, &TagAutocompleteInput::editingEnded, this, &TagsEditor::commitAndClearDraft);
    connect(m_input, &TagAutocompleteInput::textEdited, this, &TagsEditor::setDraft);
    connect(this, &TagsEditor::draftChanged, m_input, &TagAutocompleteInput::setText);
    stack->addWidget(box);

    m_hint->setWordWrap(true);
    stack->addWidget(m_hint);

    // Every change of the list ends in a new visible list, announced once the model's lookups see the new
    // items (the list's own announcement comes before that).
    connect(&m_catalog, &LibraryCatalog::visibleItemsChanged, this, &TagsEditor::showTags);
    showTags();
}

QStringList TagsEditor::currentTags() const
{
    // The model is asked each time because m_item is the copy taken when the editor was made and
    // its tags are not updated here. It serves only while the model has no item with this id.
    if (const std::optional<LibraryItem> current = m_catalog.item(m_item.id))
        return current->tags;
    return m_item.tags;
}

QStringList TagsEditor::mergeAddedTags(QStringList tags, const QStringList& added)
{
    // The check runs against the growing list, so repeats within the added tags are dropped as
    // well: Work plus work, New, new gives Work, New.
    for (const QString& tag : added) {
        const bool present = std::any_of(tags.cbegin(), tags.cend(), [&](const QString& existing) {
            return existing.compare(tag, Qt::CaseInsensitive) == 0;
        });
        if (!present)
            tags.append(tag);
    }
    return tags;
}

QStringList TagsEditor::removeMatchingTags(QStringList tags, const QString& tag)
{
    tags.removeAll(tag);
    return tags;
}

void TagsEditor::changeTags(const std::function<QStringList(const QStringList&)>& change, bool adding)
{
    // The change starts from the model's present tags and not from the chips, so a tag added
    // elsewhere is not overwritten by an older list.
    const QStringList before = currentTags();
    const QStringList changed = change(before);
    // An unchanged list writes nothing and leaves the hint as it was.
    if (changed == before)
        return;
    const QStringList stored = ScreenshotRepository::normalizeStoredTags(changed);
    // The store's normalized form is written, so the chips drawn afterwards match what is kept.
    m_actions.updateItem(m_item, [&](LibraryItem& item) { item.tags = stored; });
    // A tag the store would leave out is not shown as saved; the user learns why.
    const bool refused =
        adding && stored.size() < changed.size() && changed.size() > ScreenshotRepository::kMaxTagCount;
    m_hint->setText(refused ? kTooManyTags.arg(ScreenshotRepository::kMaxTagCount) : kHint);
    showTags();
}

void TagsEditor::addTags(const QString& text)
{
    const QStringList added = parts(text);
    if (added.isEmpty())
        return;
    changeTags([&](const QStringList& tags) { return mergeAddedTags(tags, added); }, true);
}

void TagsEditor::removeTag(const QString& tag)
{
    changeTags([&](const QStringList& tags) { return removeMatchingTags(tags, tag); }, false);
}

void TagsEditor::commitDraft()
{
    addTags(m_draft);
}

void TagsEditor::commitAndClearDraft()
{
    // The tags are taken before the draft is emptied, since the draft is the only copy of the text
    // read here.
    addTags(m_draft);
    replaceDraft({});
}

void TagsEditor::acceptCompletion(const QString& tag)
{
    // Only the accepted suggestion becomes a tag; the partly typed text that led to it is
    // discarded.
    addTags(tag);
    replaceDraft({});
}

void TagsEditor::setDraft(const QString& draft)
{
    m_draft = draft;
    // For "red, blue, gr" the last comma is at 9, so "red, blue," becomes two tags and " gr" stays
    // as the draft. The leading space is kept here and trimmed when the draft is committed.
    const qsizetype comma = draft.lastIndexOf(QLatin1Char(','));
    if (comma < 0)
        return;
    addTags(draft.left(comma + 1));
    replaceDraft(draft.mid(comma + 1));
}

void TagsEditor::replaceDraft(const QString& draft)
{
    if (m_draft == draft)
        return;
    // Stored before the signal goes out, so a listener reading draft() sees the new text and a
    // repeated call with the same text stops at the check above.
    m_draft = draft;
    emit draftChanged(m_draft);
}

void TagsEditor::showTags()
{
    const QStringList tags = currentTags();
    m_chipArea->setVisible(!tags.isEmpty());
    // Completion and exclusions are refreshed before the early return, because the library's tags
    // can change while this capture's stay the same.
    m_input->setCompletion(m_catalog.tagCompletion());
    m_input->setExcluding(tags);
    // Rebuilding only on a real difference keeps the chips in place when changeTags() and the
    // model's signal both lead here for one change.
    if (tags == m_shownTags && m_chips.size() == tags.size())
        return;
    m_shownTags = tags;
    QLayout* layout = m_chipArea->layout();
    for (TagChip* chip : std::as_const(m_chips)) {
        layout->removeWidget(chip);
        chip->hide();
        // The chip may be the one whose click removed its tag.
        chip->deleteLater();
    }
    m_chips.clear();
    for (const QString& tag : tags) {
        auto* chip = new TagChip(tag, m_chipArea);
        // The tag is captured by value because the loop variable is gone by the time of the click.
        connect(chip, &TagChip::clicked, this, [this, tag] { removeTag(tag); });
        layout->addWidget(chip);
        m_chips.append(chip);
    }
}

} // namespace tessary
