/*
 * Lays out the top of the inspector for one library item: badge, favourite star, title, date,
 * optional preview and the action row. User actions leave as signals and nothing is changed here;
 * the owner answers by calling showItem with the updated item and offerActions with what is
 * currently possible. The badge, the date and the wording of the copy button are set only at
 * construction, so showItem suits the same item after a change, not a different one. The menu's
 * entries are supplied by whoever handles menuRequested.
 */
#include "app/inspector/InspectorHeader.h"

#include "app/inspector/InspectorIcons.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/InspectorTexts.h"
#include "app/inspector/InspectorTitleField.h"
#include "app/widgets/AppAccentColor.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

// Several widgets are created without a parent and get this one when they are added to the layout.
// The same happens to preview, which may be null and then takes up no space.
InspectorHeader::InspectorHeader(const LibraryItem& item, QWidget* preview, QWidget* parent)
    : QWidget(parent)
    , m_fixture(item.isFixture())
    , m_badge(secondaryLabel(InspectorTexts::kindBadge(item), 11))
    , m_favorite(new InspectorIconButton)
    , m_title(new InspectorTitleField)
    , m_date(secondaryLabel(InspectorTexts::dateLine(item), 12))
    , m_copy(new InspectorActionButton(
          item.isVideo() ? QStringLiteral("Copy file") : QStringLiteral("Copy image"), true))
    , m_export(new InspectorActionButton(QStringLiteral("Export\u2026")))
    , m_more(new QToolButton)
    , m_menu(new QMenu(this))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    auto* kindRow = new QHBoxLayout;
    kindRow->setContentsMargins(0, 0, 0, 8);
    QFont badgeFont = inspectorFont(11, QFont::Medium);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    m_badge->setFont(badgeFont);
    kindRow->addWidget(m_badge);
    kindRow->addStretch(1);
    kindRow->addWidget(m_favorite);
    stack->addLayout(kindRow);

    stack->addWidget(m_title);
    m_date->setContentsMargins(0, 5, 0, 0);
    stack->addWidget(m_date);
    if (preview != nullptr) {
        stack->addSpacing(14);
        stack->addWidget(preview);
    }

    stack->addSpacing(18);
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(7);
    m_copy->setIcon(inspectorIcon(InspectorSymbol::copy, m_copy->actionStyle().colors(palette()).foreground));
    // The shortcut belongs to the button, so it does nothing while offerActions keeps the button
    // disabled.
    m_copy->setShortcut(QKeySequence::Copy);
    m_export->setIcon(QIcon::fromTheme(QStringLiteral("document-export")));
    actionRow->addWidget(m_copy, 1);
    actionRow->addWidget(m_export);
    m_more->setText(QStringLiteral("\u2026"));
    m_more->setAccessibleName(QStringLiteral("More actions"));
    m_more->setToolTip(QStringLiteral("More actions"));
    // A press opens the menu directly, as the button has no action of its own. The style sheet
    // below hides the arrow Qt would draw beside the dots.
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_more->setMenu(m_menu);
    actionRow->addWidget(m_more);
    stack->addLayout(actionRow);

    // The whole row is unavailable for a sample, which has no file.
    offerActions(false, false);
    // Depends only on the item being a sample; offerActions does not touch this button, so it
    // stays usable while copy and export are off.
    m_more->setEnabled(!m_fixture);

    connect(m_favorite, &QToolButton::clicked, this, &InspectorHeader::favoriteToggled);
    connect(m_title, &InspectorTitleField::titleEdited, this, &InspectorHeader::titleEdited);
    connect(m_copy, &QPushButton::clicked, this, &InspectorHeader::copyRequested);
    connect(m_export, &QPushButton::clicked, this, &InspectorHeader::exportRequested);
    connect(m_menu, &QMenu::aboutToShow, this, &InspectorHeader::refillMenu);
    // Fills in the star and the title, which have been left blank until now.
    showItem(item);
}

void InspectorHeader::offerActions(bool copy, bool exportItem)
{
    // The sample check overrides the caller: offerActions(true, true) on a sample still leaves
    // both buttons disabled.
    m_copy->setEnabled(!m_fixture && copy);
    m_export->setEnabled(!m_fixture && exportItem);
}

void InspectorHeader::showItem(const LibraryItem& item)
{
    const bool favorite = item.favorite;
    m_favorite->setText(favorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
    QPalette palette = m_favorite->palette();
    // Gold or grey is not fixed here: the star takes the accent colour when set and the secondary
    // colour otherwise, both worked out from the button's own palette.
    palette.setColor(QPalette::ButtonText,
                     favorite ? appAccentColor(palette) : inspectorSecondaryColor(palette));
    m_favorite->setPalette(palette);
    const QString label =
        favorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites");
    // The label names what a click will do, not the present state, since the button's text is just
    // a star.
    m_favorite->setAccessibleName(label);
    m_favorite->setToolTip(label);
    m_title->setTitle(item.title);
    // A closed menu is filled as it opens; an open one follows the capture at once.
    if (m_menu->isVisible())
        refillMenu();
}

void InspectorHeader::refillMenu()
{
    // Emptied first, or each opening would add the entries again. A handler has to add its entries
    // during the emit, because on aboutToShow the menu is displayed straight afterwards.
    m_menu->clear();
    emit menuRequested(m_menu);
}

} // namespace tessary
