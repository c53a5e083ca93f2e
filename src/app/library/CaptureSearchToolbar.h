#pragma once

#include "app/library/FiltersEditing.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace tessary {

class FiltersHost;
class FiltersPopover;

// The bar above the capture grid: heading and count, the search field (every keystroke is written to
// the host; Ctrl+F focuses it), the Filters button with the number of active filters, which opens the
// filters popover, the sort picker, and a row of removable chips for the active filters. It keeps no
// search state: every value is its host's. Its own state is whether the popover is open, the text typed
// into the popover's tag input, and its last measured width, which picks the layout: one row from 800
// wide, the title above the controls below; the search field beside the buttons from 400, above them
// below. The layouts move the same widgets, so text, focus and the open popover survive the switch.
class CaptureSearchToolbar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kOneRowWidth = 800;
    static constexpr int kControlsRowWidth = 400;

    explicit CaptureSearchToolbar(FiltersHost& host, QWidget* parent = nullptr);
    ~CaptureSearchToolbar() override;

    FiltersHost& host() const { return m_host; }
    FilterSelection selection() const;
    int activeFilterCount() const;
    // "Searching…" while the host searches, else its result label.
    QString countLine() const;

    bool showingFilters() const { return m_showingFilters; }
    void setShowingFilters(bool showing);
    const QString& tagDraft() const { return m_tagDraft; }
    void setTagDraft(const QString& text);
    int availableWidth() const { return m_availableWidth; }
    bool isOneRow() const { return m_availableWidth >= kOneRowWidth; }
    bool hasControlsInOneRow() const { return m_availableWidth >= kControlsRowWidth; }

    // Adds the text's tags to the host's filters, then empties the tag draft.
    void addFilterTags(const QString& text);
    void removeFilterTag(const QString& tag);
    // Empties the tag draft, then clears the host's filters.
    void resetFromToolbar();

    // A removable filter chip: the label on one line and an ✕; its owner removes the filter when it is
    // clicked. The accessible name is "Remove filter: " and the label.
    static QAbstractButton* filterChip(const QString& label, QWidget* parent);

    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* clearSearchButton() const { return m_clearSearch; }
    QLabel* findHint() const { return m_findHint; }
    QAbstractButton* filtersButton() const { return m_filtersButton; }
    // The number on the Filters button; hidden while no filter is active.
    QLabel* filtersBadge() const { return m_badge; }
    QComboBox* sortPicker() const { return m_sortPicker; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    // The chip row's chips, "Clear all" last; the row is hidden while no filter is active.
    QScrollArea* chipRow() const { return m_chipRow; }
    QList<QAbstractButton*> chipButtons() const;
    FiltersPopover* popover() const { return m_popover; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildMainRow();
    QWidget* buildSearchField();
    void refresh();
    void refreshChips();
    void refreshFiltersButton(int count);
    void applyWidth();
    void removeChip(const FilterChip& chip);

    FiltersHost& m_host;
    bool m_showingFilters = false;
    QString m_tagDraft;
    int m_availableWidth = kOneRowWidth;

    QBoxLayout* m_mainRow = nullptr;
    QBoxLayout* m_controlsRow = nullptr;
    QWidget* m_titleBlock = nullptr;
    QWidget* m_controlsBlock = nullptr;
    QWidget* m_searchBox = nullptr;
    QWidget* m_buttons = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_clearSearch = nullptr;
    QLabel* m_findHint = nullptr;
    QAbstractButton* m_filtersButton = nullptr;
    QLabel* m_badge = nullptr;
    QComboBox* m_sortPicker = nullptr;
    QAction* m_findAction = nullptr;
    QScrollArea* m_chipRow = nullptr;
    QWidget* m_chipStrip = nullptr;
    QList<FilterChip> m_shownChips;
    QPointer<FiltersPopover> m_popover;
};

} // namespace tessary
