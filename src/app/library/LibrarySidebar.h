#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QScrollArea;
class QToolButton;

namespace tessary {

class LibraryQuery;
class SettingsStore;

// The library window's left column: the six sections, the collapsible list of categories and the
// settings button. It keeps nothing of its own but whether the categories are open, a stored setting;
// the section and category are the query's, and a row is highlighted when it matches them.
class LibrarySidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kCategoriesExpandedKey{"libraryCategoriesExpanded"};
    static constexpr int kWidth = 190;

    LibrarySidebar(LibraryQuery& query, SettingsStore& settings, QWidget* parent = nullptr);

    // The section titles, top to bottom; each is also the value written into the query.
    static const QStringList& sectionTitles();
    // The category titles in their declared order.
    static const QStringList& categoryTitles();

    // A section row: the section shown, any category, media kind and favourites filter cleared; the
    // date range, tags and source application stay.
    static void chooseSection(LibraryQuery& query, const QString& title);
    // A category row: every capture of that category.
    static void chooseCategory(LibraryQuery& query, const QString& title);

    bool categoriesExpanded() const { return m_categoriesExpanded; }
    // Opens or closes the group and stores the choice.
    void setCategoriesExpanded(bool expanded);

    QAbstractButton* sectionButton(const QString& title) const { return m_sectionButtons.value(title); }
    QAbstractButton* categoryButton(const QString& title) const { return m_categoryButtons.value(title); }
    QToolButton* categoriesToggle() const { return m_categoriesToggle; }
    QScrollArea* categoriesList() const { return m_categoriesList; }
    QAbstractButton* settingsButton() const { return m_settingsButton; }
    // Whether a row is drawn as the chosen one.
    static bool isHighlighted(const QAbstractButton* row);

signals:
    // The Settings button: show the settings window.
    void settingsRequested();

private:
    QAbstractButton* makeSectionRow(const QString& title, const QString& icon);
    QAbstractButton* makeCategoryRow(const QString& title);
    void refresh();

    LibraryQuery& m_query;
    SettingsStore& m_settings;
    bool m_categoriesExpanded = false;
    QHash<QString, QAbstractButton*> m_sectionButtons;
    QHash<QString, QAbstractButton*> m_categoryButtons;
    QToolButton* m_categoriesToggle = nullptr;
    QScrollArea* m_categoriesList = nullptr;
    QAbstractButton* m_settingsButton = nullptr;
};

} // namespace tessary
