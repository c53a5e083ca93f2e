/*
 * Builds the details column of one capture and keeps it up to date. setItem builds it at once
 * through rebuild, while setItemInStages spreads the same steps (beginContent, addHeader,
 * endContent) over queued calls. Both end in replaceContent, which swaps the widgets together with
 * the Parts pointers and then calls refresh to fill in the values. Later changes of the model's
 * list go through refresh alone and reuse the widgets. Two counters let late work be recognised
 * and dropped: m_buildGeneration for queued stages and m_copySerial for copy completions.
 */
#include "app/inspector/ScreenshotInspectorView.h"

#include "app/inspector/CaptureNotesEditor.h"
#include "app/inspector/CaptureSourceDetails.h"
#include "app/inspector/InspectorHeader.h"
#include "app/inspector/InspectorIcons.h"
#include "app/inspector/InspectorSection.h"
#include "app/inspector/InspectorSections.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/InspectorTexts.h"
#include "app/inspector/TagsEditor.h"
#include "app/media/RecordingPlayer.h"
#include "app/media/ScreenshotThumbnail.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryExport.h"
#include "app/model/LibraryFeedback.h"
#include "app/widgets/ElidedLabel.h"
#include "platform/Clipboard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

// Details under construction for setItemInStages.
struct ScreenshotInspectorView::Build {
    // The caller's copy. A later setItemInStages call for the same id replaces it while the build
    // goes on.
    LibraryItem shown;
    // The next step to run: 0 makes the content and preview, 1 the header, 2 the sections and
    // footer, 3 puts the result in place.
    int stage = 0;
    // Owned here until it is put in place.
    QWidget* content = nullptr;
    // The layout of content, which owns it; null until stage 0 has run.
    QVBoxLayout* stack = nullptr;
    Parts parts{};
};

ScreenshotInspectorView::ScreenshotInspectorView(LibraryViewParts library, Clipboard& clipboard,
                                                 Options options, QWidget* parent)
    : QScrollArea(parent)
    , m_library(library)
    , m_clipboard(clipboard)
    , m_options(std::move(options))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::Window);
    // Every change of the list ends in a new visible list, announced once the model's lookups see the new
    // items (the list's own announcement comes before that).
    connect(&m_library.catalog, &LibraryCatalog::visibleItemsChanged, this,
            &ScreenshotInspectorView::refresh);
    // The header is looked up at each signal rather than captured, because replaceContent swaps it
    // and the placeholder has none. fillMenu reads both of the states connected below to decide
    // whether permanent deletion is enabled.
    const auto menuState = [this] {
        if (m_parts.header != nullptr)
            m_parts.header->refillMenu();
    };
    connect(&m_library.feedback, &LibraryFeedback::backingUpChanged, this, menuState);
    connect(&m_library.cleanup, &LibraryCleanup::cleaningLibraryChanged, this, menuState);
    // m_item is still empty, so this puts up the placeholder.
    rebuild();
}

ScreenshotInspectorView::~ScreenshotInspectorView()
{
    // A preview that has not joined a header yet has no parent and would not be deleted along with
    // the view. The tag draft is committed here because no replaceContent follows to do it.
    dropBuild();
    if (m_parts.tags != nullptr)
        m_parts.tags->commitDraft();
}

void ScreenshotInspectorView::setItem(std::optional<LibraryItem> item)
{
    dropBuild();
    const std::optional<QString> previousID = m_item ? std::optional(m_item->id) : std::nullopt;
    const std::optional<QString> newID = item ? std::optional(item->id) : std::nullopt;
    m_item = std::move(item);
    // The id decides, not the contents: the same id keeps the widgets and their editing state and
    // only refreshes them. None after none counts as the same too, and the placeholder stays.
    if (previousID == newID) {
        refresh();
        return;
    }
    // A copy still under way belongs to the capture it was made for.
    ++m_copySerial;
    m_copyFeedback.reset();
    rebuild();
}

void ScreenshotInspectorView::setItemInStages(std::optional<LibraryItem> item)
{
    // Nothing to show and the same capture again cost little: they take effect at once.
    if (!item || (m_item && item->id == m_item->id)) {
        // setItem also drops a build under way, so going back to the capture on show cancels the
        // move to another one.
        setItem(std::move(item));
        return;
    }
    if (m_build && m_build->shown.id == item->id) {
        // Stages already done are kept, and those still to run use the newer copy.
        m_build->shown = std::move(*item);
        return;
    }
    dropBuild();
    m_build = std::make_unique<Build>(Build{.shown = std::move(*item)});
    scheduleBuildStage();
}

std::optional<QString> ScreenshotInspectorView::upcomingID() const
{
    if (m_build)
        return m_build->shown.id;
    return m_item ? std::optional(m_item->id) : std::nullopt;
}

void ScreenshotInspectorView::scheduleBuildStage()
{
    // Each stage is queued by the one before it, so the event loop gets a turn in between. The
    // generation is copied now, to be compared when the call arrives. With this as the context
    // object, Qt discards the call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, generation = m_buildGeneration] { runBuildStage(generation); }, Qt::QueuedConnection);
}

void ScreenshotInspectorView::runBuildStage(quint64 generation)
{
    // A stage of a build that was replaced since.
    if (!m_build || generation != m_buildGeneration)
        return;
    Build& build = *m_build;
    // Looked up anew at each stage, since the model can change between turns.
    const LibraryItem item = m_library.catalog.item(build.shown.id).value_or(build.shown);
    // The increment stores the next step while this turn runs the present one: a new build goes
    // through 0, 1 and 2 and reaches default on its fourth turn.
    switch (build.stage++) {
    case 0:
        build.content = beginContent(item, build.parts, build.stack);
        break;
    case 1:
        addHeader(item, build.shown, build.parts, *build.stack);
        break;
    case 2:
        endContent(item, build.shown, build.parts, *build.stack);
        break;
    default: {
        // Taken out of m_build first, so building() is already false while replaceContent runs.
        // The local pointer keeps the details alive until the return.
        const std::unique_ptr<Build> done = std::move(m_build);
        ++m_buildGeneration;
        ++m_copySerial;
        m_copyFeedback.reset();
        // Has to be set before replaceContent, whose closing refresh reads the capture named by
        // m_item.
        m_item = done->shown;
        // The text may have been folded or unfolded on the capture shown meanwhile.
        if (done->parts.recognisedText != nullptr)
            done->parts.recognisedText->disclosure()->setExpanded(m_textExpanded);
        replaceContent(done->content, std::move(done->parts));
        return;
    }
    }
    scheduleBuildStage();
}

void ScreenshotInspectorView::dropBuild()
{
    if (!m_build)
        return;
    ++m_buildGeneration;
    // The preview joins the content with the header.
    if (m_build->parts.preview != nullptr && m_build->parts.preview->parentWidget() == nullptr)
        delete m_build->parts.preview;
    // Comes after the preview check: this also deletes a preview that has joined the content, and
    // testing the pointer afterwards would read a deleted widget.
    delete m_build->content;
    m_build.reset();
}

LibraryItem ScreenshotInspectorView::current() const
{
    // m_item must hold a capture here, as it supplies both the id and the fallback.
    return m_library.catalog.item(m_item->id).value_or(*m_item);
}

InspectorSection* ScreenshotInspectorView::section(const QString& title) const
{
    // Sections without a title label are passed over, and of equal titles the first one added
    // wins.
    for (InspectorSection* section : m_parts.sections) {
        if (section->titleLabel() != nullptr && section->titleLabel()->text() == title)
            return section;
    }
    return nullptr;
}

void ScreenshotInspectorView::copyText(const QString& text, const QString& successMessage)
{
    // Writing replaces the whole clipboard content in one step.
    const bool written = m_clipboard.write(ClipboardItem{{QStringLiteral("text/plain"), text.toUtf8()}});
    const QString message = written ? successMessage : QStringLiteral("Could not copy text");
    // An image copy still under way no longer speaks for the clipboard.
    ++m_copySerial;
    setCopyFeedback(message);
    m_library.feedback.setStatus(message);
}

void ScreenshotInspectorView::copyCapture(CopyAction action)
{
    if (!m_item)
        return;
    // Only the newest copy may speak in the footer; until it has, the footer says where the capture
    // lives rather than what an earlier copy came to.
    const quint64 serial = ++m_copySerial;
    setCopyFeedback(std::nullopt);
    // The completion can run after the view is gone, which the QPointer detects. The serial drops
    // outcomes that were overtaken: if copies 5 and 6 are started and 5 finishes last,
    // m_copySerial is 6 and the message of 5 is ignored. copyText and a change of capture move the
    // serial as well.
    QPointer<ScreenshotInspectorView> self(this);
    auto completion = [self, serial](const ItemActions::CopyOutcome& outcome) {
        if (self && self->m_copySerial == serial)
            self->setCopyFeedback(outcome.message);
    };
    const LibraryItem item = current();
    if (action == CopyAction::image)
        m_library.actions.copyImage(item, m_clipboard, std::move(completion));
    else
        m_library.actions.copyFile(item, m_clipboard, std::move(completion));
}

void ScreenshotInspectorView::setCopyFeedback(std::optional<QString> feedback)
{
    m_copyFeedback = std::move(feedback);
    showFooter();
}

void ScreenshotInspectorView::rebuild()
{
    // The placeholder's Parts leave every other pointer null, and refresh, showFooter and the menu
    // handler rely on that to do nothing while no capture is shown.
    if (!m_item) {
        auto* placeholder = new QWidget;
        auto* stack = new QVBoxLayout(placeholder);
        // With its twin at the end, this stretch keeps the block centred vertically.
        stack->addStretch(1);
        auto* icon = new QLabel(placeholder);
        icon->setPixmap(
            inspectorIcon(InspectorSymbol::photo, inspectorSecondaryColor(palette())).pixmap(32, 32));
        icon->setAlignment(Qt::AlignCenter);
        stack->addWidget(icon);
        auto* title = new QLabel(QStringLiteral("Select a capture"), placeholder);
        title->setFont(inspectorFont(15, QFont::DemiBold));
        title->setAlignment(Qt::AlignCenter);
        stack->addWidget(title);
        auto* description = secondaryLabel(QStringLiteral("Its details will appear here."), 12, placeholder);
        description->setAlignment(Qt::AlignCenter);
        stack->addWidget(description);
        stack->addStretch(1);
        replaceContent(placeholder, Parts{.placeholder = placeholder});
        return;
    }
    Parts parts;
    QVBoxLayout* stack = nullptr;
    const LibraryItem item = current();
    QWidget* content = beginContent(item, parts, stack);
    addHeader(item, *m_item, parts, *stack);
    endContent(item, *m_item, parts, *stack);
    replaceContent(content, std::move(parts));
}

void ScreenshotInspectorView::replaceContent(QWidget* content, Parts parts)
{
    // The old content may be the sender of the change that led here, so it goes once control returns.
    if (QWidget* old = takeWidget()) {
        // takeWidget hands over ownership, so the old content gets the view as parent again and
        // goes with it if the view is destroyed before the deferred deletion runs. Left in place,
        // it would be deleted at once by setWidget below.
        old->hide();
        old->setParent(this);
        old->deleteLater();
    }
    // Text left in the tag input becomes a tag of the capture it was typed for.
    if (m_parts.tags != nullptr)
        m_parts.tags->commitDraft();
    // Must follow the commit above, as from here on the pointers name the new widgets.
    m_parts = std::move(parts);
    setWidget(content);
    // The category row, the notes and both footer texts are built without values and get them
    // here.
    refresh();
}

InspectorSection* ScreenshotInspectorView::addSection(Parts& parts, QLayout& layout,
                                                      std::optional<QString> title, QWidget* content)
{
    // Sections appear in the order of these calls, and parts.sections keeps the same order.
    auto* section = new InspectorSection(std::move(title), content);
    layout.addWidget(section);
    parts.sections.append(section);
    return section;
}

// Returns a widget without a parent. addHeader passes it on to the header; if a staged build ends
// before that, dropBuild deletes it.
QWidget* ScreenshotInspectorView::buildPreview(const LibraryItem& item)
{
    // A recording without a url falls through to the thumbnail.
    if (item.isVideo() && item.url) {
        auto* player = new RecordingPlayer;
        player->setItem(item);
        player->setFixedHeight(150);
        return player;
    }
    auto* thumbnail = new ScreenshotThumbnail;
    thumbnail->setItem(item);
    thumbnail->setFixedHeight(130);
    if (!m_options.opens)
        return thumbnail;

    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFixedHeight(130);
    button->setAccessibleName(QStringLiteral("Open screenshot"));
    button->setToolTip(QStringLiteral("Open screenshot \u00B7 Space"));
    auto* layout = new QVBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    // The button takes the clicks; the picture only shows.
    thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(thumbnail);
    // The item is captured by value, so the request carries the capture as it was when the preview
    // was built.
    connect(button, &QPushButton::clicked, this, [this, item] { emit openRequested(item); });
    return button;
}

// Hands the layout back through stack, which content owns. The preview is made here but enters the
// column only with addHeader, so in a staged build it has a turn of its own.
QWidget* ScreenshotInspectorView::beginContent(const LibraryItem& item, Parts& parts, QVBoxLayout*& stack)
{
    auto* content = new QWidget;
    stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    parts.preview = m_options.showsPreview ? buildPreview(item) : nullptr;
    return content;
}

void ScreenshotInspectorView::addHeader(const LibraryItem& item, const LibraryItem& shown, Parts& parts,
                                        QVBoxLayout& stack)
{
    parts.header = new InspectorHeader(item, parts.preview);
    parts.header->offerActions(true, true);
    // Export and copy ask for the current capture when the signal arrives. The edits below instead
    // hold a copy of shown, which ties them to the capture this header was built for even if
    // m_item has moved on.
    connect(parts.header, &InspectorHeader::exportRequested, this,
            [this] { m_library.exports.exportItem(current()); });
    connect(parts.header, &InspectorHeader::favoriteToggled, this, [this, shown] {
        // The flip is applied to the item updateItem passes in, not to the value in the captured
        // copy, which may be older.
        m_library.actions.updateItem(shown, [](LibraryItem& item) { item.favorite = !item.favorite; });
    });
    connect(parts.header, &InspectorHeader::titleEdited, this, [this, shown](const QString& title) {
        // The inner function refers to title by reference, so it has to run before updateItem
        // returns. The category and notes handlers have the same need.
        m_library.actions.updateItem(shown, [&](LibraryItem& item) { item.title = title; });
    });
    connect(parts.header, &InspectorHeader::copyRequested, this, [this] { copyCapture(CopyAction::image); });
    connect(parts.header, &InspectorHeader::menuRequested, this, [this](QMenu* menu) { fillMenu(*menu); });
    stack.addWidget(parts.header);
}

void ScreenshotInspectorView::endContent(const LibraryItem& item, const LibraryItem& shown, Parts& parts,
                                         QVBoxLayout& stack)
{
    // An ordinary screenshot gets Source app, Source if its address parses, Organization, Notes,
    // the AI place and the recognised text. A recording has Recording instead of Source app and
    // the last two. A fixture goes without Source app, Organization and Notes, and the pointers
    // for those parts stay null.
    if (!item.isFixture() && !item.isVideo()) {
        parts.sourceDetails = new CaptureSourceDetails(
            item.captureSource, item.analysis ? item.analysis->sourceApp : std::optional<QString>());
        addSection(parts, stack, QStringLiteral("Source app"), parts.sourceDetails);
    }
    // Parsing is enough for a row here; whether the address may be opened is a separate, stricter
    // test in openableSourceURL.
    if (InspectorTexts::parsedSourceURL(item)) {
        parts.sourceLink = new SourceLinkRow(item);
        connect(parts.sourceLink, &SourceLinkRow::copyRequested, this,
                [this](const QString& text) { copyText(text, QStringLiteral("Source URL copied")); });
        addSection(parts, stack, QStringLiteral("Source"), parts.sourceLink);
    }
    if (!item.isFixture()) {
        auto* organization = new QWidget;
        auto* organizationStack = new QVBoxLayout(organization);
        organizationStack->setContentsMargins(0, 0, 0, 0);
        organizationStack->setSpacing(12);
        parts.category = new CategoryRow;
        connect(parts.category, &CategoryRow::categoryPicked, this, [this, shown](const QString& category) {
            m_library.actions.updateItem(shown, [&](LibraryItem& item) { item.category = category; });
        });
        organizationStack->addWidget(parts.category);
        // It receives the catalog and its capture directly, and refresh makes no call to it.
        parts.tags = new TagsEditor(m_library.catalog, m_library.actions, shown);
        organizationStack->addWidget(parts.tags);
        addSection(parts, stack, QStringLiteral("Organization"), organization);

        parts.notes = new CaptureNotesEditor;
        connect(parts.notes, &CaptureNotesEditor::textEdited, this, [this, shown](const QString& notes) {
            m_library.actions.updateItem(shown, [&](LibraryItem& item) { item.notes = notes; });
        });
        addSection(parts, stack, QStringLiteral("Notes"), parts.notes);
    }
    if (item.isVideo()) {
        parts.recording = new RecordingDetails(item);
        addSection(parts, stack, QStringLiteral("Recording"), parts.recording);
    } else {
        // The AI description's place; the AI inspector fills it.
        parts.aiPlace = new QWidget;
        parts.aiPlace->setObjectName(QStringLiteral("aiDescriptionPlace"));
        addSection(parts, stack, std::nullopt, parts.aiPlace);

        // The folded state is kept in the view rather than in the section, so it carries over from
        // one capture to the next.
        parts.recognisedText = new RecognisedTextSection(m_textExpanded);
        connect(parts.recognisedText, &RecognisedTextSection::expandedChanged, this,
                [this](bool expanded) { m_textExpanded = expanded; });
        connect(parts.recognisedText, &RecognisedTextSection::copyTextRequested, this,
                [this](const QString& text) { copyText(text, QStringLiteral("Text copied")); });
        connect(parts.recognisedText, &RecognisedTextSection::retryRequested, this, [this, shown] {
            // Looked up when the retry is requested, by the captured id, so it works on the
            // model's present copy and on the capture this section was built for.
            m_library.actions.retryOCR(m_library.catalog.item(shown.id).value_or(shown));
        });
        addSection(parts, stack, std::nullopt, parts.recognisedText);
    }

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    stack.addWidget(divider);

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 12);
    footerRow->setSpacing(8);
    auto* kindIcon = new QLabel;
    kindIcon->setPixmap(inspectorIcon(item.isVideo() ? InspectorSymbol::video : InspectorSymbol::photo,
                                      inspectorSecondaryColor(palette()))
                            .pixmap(14, 14));
    footerRow->addWidget(kindIcon);
    // Stays empty until showFooter writes it, together with the location beside it.
    parts.footerSize = secondaryLabel({}, 11);
    footerRow->addWidget(parts.footerSize);
    footerRow->addSpacing(4);
    footerRow->addStretch(1);
    // A long copy outcome is cut rather than widening the column past its window.
    auto* location = new ElidedLabel;
    location->setFont(inspectorFont(11));
    QPalette secondary = location->palette();
    secondary.setColor(QPalette::WindowText, inspectorSecondaryColor(secondary));
    location->setPalette(secondary);
    parts.footerLocation = location;
    footerRow->addWidget(parts.footerLocation);
    stack.addWidget(footer);
    // Takes up spare height, so the details stay at the top of a tall column.
    stack.addStretch(1);
}

void ScreenshotInspectorView::refresh()
{
    // A null header means the placeholder is on show. The other tests below match the parts
    // endContent leaves out for some kinds of capture. Source app, source address and recording
    // details are not touched here, as they take their values when built. A build under way is not
    // touched either; its widgets are refreshed once they are in place.
    if (!m_item || m_parts.header == nullptr)
        return;
    const LibraryItem item = current();
    m_parts.header->showItem(item);
    if (m_parts.category != nullptr)
        m_parts.category->showCategory(item.category);
    if (m_parts.notes != nullptr)
        m_parts.notes->setText(item.notes);
    if (m_parts.recognisedText != nullptr)
        m_parts.recognisedText->showItem(item);
    showFooter();
}

void ScreenshotInspectorView::showFooter()
{
    // Both footer labels are made together in endContent, so one test covers the two.
    if (!m_item || m_parts.footerSize == nullptr)
        return;
    const LibraryItem item = current();
    m_parts.footerSize->setText(InspectorTexts::pixelSize(item));
    // A copy outcome takes the place of the location until m_copyFeedback is reset. It is the
    // tooltip as well, because the label may cut it short; without an outcome the tooltip is
    // empty.
    m_parts.footerLocation->setText(m_copyFeedback.value_or(InspectorTexts::location(item)));
    m_parts.footerLocation->setToolTip(m_copyFeedback.value_or(QString()));
}

void ScreenshotInspectorView::fillMenu(QMenu& menu)
{
    if (!m_item)
        return;
    // Entries follow the capture's state at this moment. The function only adds to the menu, so
    // one that is filled again has to be emptied first.
    const LibraryItem item = current();
    const bool trashed = item.trashedAt.has_value();
    const auto entry = [&menu](const QString& text, const char* icon, std::function<void()> action) {
        QAction* added = menu.addAction(QIcon::fromTheme(QString::fromLatin1(icon)), text);
        // An empty function gives a visible but disabled entry, as for editing when Options::edits
        // is off. This is read before the move below, which takes the function away. The menu is
        // the connection's context, so the connection ends with it.
        added->setEnabled(bool(action));
        if (action)
            QObject::connect(added, &QAction::triggered, &menu, std::move(action));
        return added;
    };
    if (!trashed) {
        std::function<void()> edit;
        if (m_options.edits)
            edit = [this, item] { emit editRequested(item); };
        entry(item.isVideo() ? QStringLiteral("Edit video\u2026") : QStringLiteral("Edit image\u2026"),
              "document-edit", std::move(edit));
    }
    // An image's first picture stays too; edits never replace it.
    if (item.url)
        entry(QStringLiteral("Show original in File Manager"), "folder",
              [this, item] { m_library.exports.revealOriginal(item); });
    entry(QStringLiteral("Show in File Manager"), "folder",
          [this, item] { m_library.exports.revealInFinder(item); });
    // This one reads the capture when it is triggered, through copyCapture, while the file manager
    // entries keep the item from the time the menu was filled.
    if (!item.isVideo())
        entry(QStringLiteral("Copy file"), "edit-copy", [this] { copyCapture(CopyAction::file); });
    menu.addSeparator();
    if (!trashed) {
        entry(QStringLiteral("Move to Trash"), "user-trash",
              [this, id = item.id] { m_library.cleanup.moveToTrash({id}); });
    } else {
        entry(QStringLiteral("Restore"), "edit-undo",
              [this, id = item.id] { m_library.cleanup.setTrashed({id}, false); });
        QAction* remove = entry(QStringLiteral("Delete Permanently\u2026"), "edit-delete",
                                [this, id = item.id] { m_library.cleanup.confirmCleanup(id); });
        // Only the permanent deletion is held back during a backup or a cleanup; Restore stays
        // enabled. The constructor's menuState asks for a refill when either state changes, which
        // brings this entry up to date.
        if (m_library.feedback.backingUp() || m_library.cleanup.cleaningLibrary())
            remove->setEnabled(false);
    }
}

} // namespace tessary
