/*
 * Builds the narrow column of buttons that sets which captures the library shows. Control runs in
 * a loop through the shared LibraryQuery: a click writes the section, category and, for a section,
 * the filters into the query, the query signals the change, and refresh() repaints the rows from
 * what the query now holds. A click never paints its own row, so a change made to the query
 * elsewhere highlights the right row too. Only the open or closed state of the category list lives
 * here; it is read from the settings on construction and written back on each change.
 */
#include "app/library/LibrarySidebar.h"

#include "app/model/LibraryQuery.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetColors.h"
#include "core/ai/ScreenshotCategory.h"
#include "core/settings/SettingsStore.h"

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {
namespace {

// A dynamic property on the row itself records the state last painted, so paintRow() can skip
// needless work and isHighlighted() can answer without parsing the style sheet.
constexpr char kHighlightedProperty[] = "tessaryHighlighted";

// Style sheets take colours as text, and QColor::name() in its default form drops the alpha, so
// all four channels are written out as whole numbers. A half-transparent black becomes rgba(0, 0,
// 0, 128).
QString rgba(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The chosen row gets a faint accent background, and accent text as well if accentText is set;
// other rows are transparent.
void paintRow(QAbstractButton* row, bool highlighted, bool accentText, const QString& padding)
{
    // A row never painted has no property, which reads as false and would look already up to date
    // as a plain row. The empty style sheet gives it away, so the first call always styles the
    // row. Later calls with the same state stop here, because setting a style sheet makes Qt
    // restyle the widget.
    if (row->property(kHighlightedProperty).toBool() == highlighted && !row->styleSheet().isEmpty())
        return;
    row->setProperty(kHighlightedProperty, highlighted);
    const QColor accent = appAccentColor(row->palette());
    QString style =
        QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 6px; "
                       "padding: %1; background: %2;")
            .arg(padding, highlighted ? rgba(withOpacity(accent, 0.12)) : QStringLiteral("transparent"));
    if (highlighted && accentText)
        style += QStringLiteral(" color: %1;").arg(accent.name());
    // The rule's brace is closed only here so that the optional text colour falls inside it.
    style += QStringLiteral(" }");
    row->setStyleSheet(style);
}

} // namespace

LibrarySidebar::LibrarySidebar(LibraryQuery& query, SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_query(query)
    , m_settings(settings)
    , m_categoriesExpanded(settings.boolValue(kCategoriesExpandedKey, false))
{
    setObjectName(QStringLiteral("librarySidebar"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(5);

    auto* heading = new QLabel(QStringLiteral("LIBRARY"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 0.85);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setContentsMargins(9, 9, 9, 9);
    column->addWidget(heading);

    // Runs parallel to sectionTitles(): the icon at an index belongs to the title at that index,
    // so both lists must be reordered together. Indexes 0 to 3 go above the divider, 4 and 5 to
    // the bottom of the column.
    const QString icons[] = {QStringLiteral("view-grid"),       QStringLiteral("image-x-generic"),
                             QStringLiteral("video-x-generic"), QStringLiteral("starred"),
                             QStringLiteral("security-high"),   QStringLiteral("user-trash")};
    for (int index = 0; index < 4; ++index)
        column->addWidget(makeSectionRow(sectionTitles()[index], icons[index]));

    column->addSpacing(14);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    column->addSpacing(14);

    m_categoriesToggle = new QToolButton(this);
    m_categoriesToggle->setObjectName(QStringLiteral("categoriesToggle"));
    m_categoriesToggle->setText(QStringLiteral("Categories"));
    m_categoriesToggle->setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    m_categoriesToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_categoriesToggle->setAutoRaise(true);
    m_categoriesToggle->setCheckable(true);
    // Set before toggled is connected, so restoring the stored state does not write it straight
    // back to the settings.
    m_categoriesToggle->setChecked(m_categoriesExpanded);
    connect(m_categoriesToggle, &QToolButton::toggled, this, &LibrarySidebar::setCategoriesExpanded);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(9, 0, 9, 0);
    toggleRow->addWidget(m_categoriesToggle);
    toggleRow->addStretch();
    column->addLayout(toggleRow);

    m_categoriesList = new QScrollArea(this);
    m_categoriesList->setObjectName(QStringLiteral("categoriesList"));
    m_categoriesList->setFrameShape(QFrame::NoFrame);
    m_categoriesList->setWidgetResizable(true);
    m_categoriesList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_categoriesList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* categories = new QWidget(m_categoriesList);
    auto* categoryStack = new QVBoxLayout(categories);
    categoryStack->setContentsMargins(9, 0, 9, 0);
    categoryStack->setSpacing(3);
    // Adding a row to this layout moves it from the sidebar to the scrolled widget, so it scrolls
    // and hides with the list.
    for (const QString& title : categoryTitles())
        categoryStack->addWidget(makeCategoryRow(title));
    categoryStack->addStretch();
    m_categoriesList->setWidget(categories);
    // While open, the list takes the spare height through its stretch factor of 1. While closed,
    // the plain stretch after it takes that height instead, so the last two sections and the
    // settings button stay at the bottom either way.
    column->addWidget(m_categoriesList, 1);

    column->addStretch();
    column->addSpacing(16);
    for (int index = 4; index < 6; ++index)
        column->addWidget(makeSectionRow(sectionTitles()[index], icons[index]));
    // The Protected area arrives with its own screens; until then its section cannot be chosen.
    sectionButton(QString(LibraryQuery::kProtectedSection))->setEnabled(false);

    auto* settingsButton = new QPushButton(QIcon::fromTheme(QStringLiteral("preferences-system")),
                                           QStringLiteral("Settings"), this);
    settingsButton->setObjectName(QStringLiteral("sidebarSettings"));
    settingsButton->setFlat(true);
    settingsButton->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; padding: 9px; }"));
    connect(settingsButton, &QPushButton::clicked, this, &LibrarySidebar::settingsRequested);
    m_settingsButton = settingsButton;
    column->addSpacing(14);
    column->addWidget(settingsButton);

    // The constructor does not go through setCategoriesExpanded(), so the list's visibility is
    // applied here and the arrow by the refresh() below.
    m_categoriesList->setVisible(m_categoriesExpanded);
    connect(&m_query, &LibraryQuery::sectionChanged, this, &LibrarySidebar::refresh);
    connect(&m_query, &LibraryQuery::categoryChanged, this, &LibrarySidebar::refresh);
    refresh();
}

const QStringList& LibrarySidebar::sectionTitles()
{
    static const QStringList titles{QStringLiteral("All captures"), QStringLiteral("Screenshots"),
                                    QStringLiteral("Recordings"),   QStringLiteral("Favorites"),
                                    QStringLiteral("Protected"),    QStringLiteral("Trash")};
    return titles;
}

const QStringList& LibrarySidebar::categoryTitles()
{
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid.
    static const QStringList titles = [] {
        QStringList list;
        for (ScreenshotCategory category : allScreenshotCategories)
            list.append(screenshotCategoryTitle(category));
        return list;
    }();
    return titles;
}

void LibrarySidebar::chooseSection(LibraryQuery& query, const QString& title)
{
    query.setSection(title);
    query.setCategory(QStringLiteral("All"));
    CaptureSearchFilters filters = query.filters();
    filters.mediaKind.reset();
    query.setFilters(filters);
    // Read again after the first write, so the second change builds on what the query holds by
    // then rather than on an older copy.
    filters = query.filters();
    filters.favoritesOnly = false;
    query.setFilters(filters);
}

// Unlike chooseSection(), this writes no filters. The section goes first and the category last, so
// the chosen title is the final value written.
void LibrarySidebar::chooseCategory(LibraryQuery& query, const QString& title)
{
    query.setSection(QStringLiteral("All captures"));
    query.setCategory(title);
}

void LibrarySidebar::setCategoriesExpanded(bool expanded)
{
    m_categoriesExpanded = expanded;
    // A call from code brings the button along, and setChecked() then emits toggled, which enters
    // this method again. The nested call finds the button already matching, so it goes no deeper.
    // After a user's click the button matches from the start.
    if (m_categoriesToggle->isChecked() != expanded)
        m_categoriesToggle->setChecked(expanded);
    m_categoriesToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_categoriesList->setVisible(expanded);
    try {
        m_settings.setBool(kCategoriesExpandedKey, expanded);
    } catch (...) {
        // A setting that cannot be written holds for this run only.
    }
}

bool LibrarySidebar::isHighlighted(const QAbstractButton* row)
{
    return row->property(kHighlightedProperty).toBool();
}

QAbstractButton* LibrarySidebar::makeSectionRow(const QString& title, const QString& icon)
{
    auto* row = new QPushButton(QIcon::fromTheme(icon), title, this);
    row->setObjectName(QStringLiteral("section:") + title);
    row->setFlat(true);
    row->setIconSize(QSize(18, 18));
    connect(row, &QPushButton::clicked, this, [this, title] { chooseSection(m_query, title); });
    // The title is the key for lookups and for the comparison in refresh(), so titles must be
    // distinct: a second row with the same title would replace the first here and never be
    // repainted.
    m_sectionButtons.insert(title, row);
    return row;
}

QAbstractButton* LibrarySidebar::makeCategoryRow(const QString& title)
{
    auto* row = new QPushButton(title, this);
    row->setObjectName(QStringLiteral("category:") + title);
    row->setFlat(true);
    connect(row, &QPushButton::clicked, this, [this, title] {
        // The Protected area filters its own list; it has no category rows of its own yet.
        if (m_query.section() != LibraryQuery::kProtectedSection)
            chooseCategory(m_query, title);
    });
    m_categoryButtons.insert(title, row);
    return row;
}

// Runs for section and category signals alike, so one click can bring it here more than once;
// paintRow() returns early for rows whose state has not changed.
void LibrarySidebar::refresh()
{
    const bool inProtected = m_query.section() == LibraryQuery::kProtectedSection;
    for (auto it = m_sectionButtons.cbegin(); it != m_sectionButtons.cend(); ++it)
        paintRow(it.value(), m_query.section() == it.key(), true, QStringLiteral("8px"));
    for (auto it = m_categoryButtons.cbegin(); it != m_categoryButtons.cend(); ++it) {
        // The Protected area's category is its own; while it is locked (always, until it exists here)
        // the rows are disabled.
        paintRow(it.value(), !inProtected && m_query.category() == it.key(), false,
                 QStringLiteral("7px 10px"));
        it.value()->setEnabled(!inProtected);
    }
    m_categoriesToggle->setArrowType(m_categoriesExpanded ? Qt::DownArrow : Qt::RightArrow);
}

} // namespace tessary
