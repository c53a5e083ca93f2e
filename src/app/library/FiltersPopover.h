#pragma once

#include "core/library/search/CaptureDatePreset.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class CaptureSearchToolbar;
class TagAutocompleteInput;

// The panel the search bar's Filters button opens, below the button: the capture date (four presets or
// a custom range), the capture type, the source application, the category, required tags typed with
// completion, and favourites only, with Reset and Done. It keeps nothing of its own: it edits the
// toolbar's host and the toolbar's tag draft, and shows them again whenever they change. A click
// outside closes it; Done (also Return) first adds the tags still typed in the tag input.
class FiltersPopover : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 430;
    static constexpr int kTagRowHeight = 32;
    static constexpr int kTagListMaximumHeight = 110;

    explicit FiltersPopover(CaptureSearchToolbar& toolbar);

    // Opens below the button, centred on it and kept on its screen.
    void showBelow(QWidget* button);
    void refresh();

    void selectDatePreset(CaptureDatePreset preset);
    void setCustomFrom(QDate day);
    void setCustomTo(QDate day);
    void useCustomRange();
    void done();

    QAbstractButton* presetButton(CaptureDatePreset preset) const;
    QDateEdit* fromField() const { return m_from; }
    QDateEdit* toField() const { return m_to; }
    QPushButton* customRangeButton() const { return m_useCustomRange; }
    // None in the protected area's popover.
    QComboBox* captureTypePicker() const { return m_captureType; }
    QComboBox* sourceApplicationPicker() const { return m_sourceApplication; }
    QComboBox* categoryPicker() const { return m_category; }
    TagAutocompleteInput* tagInput() const { return m_tagInput; }
    // The chips of the selected tags; hidden while there are none.
    QScrollArea* tagList() const { return m_tagList; }
    QList<QAbstractButton*> tagChips() const;
    QLabel* tagsCaption() const { return m_tagsCaption; }
    QCheckBox* favoritesSwitch() const { return m_favorites; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* doneButton() const { return m_done; }
    QLabel* countLabel() const { return m_count; }

signals:
    // The popover closed, whichever way.
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildDateSection();
    QWidget* buildGrid();
    QWidget* buildTagsControl();
    void refreshDates();
    void refreshPickers();
    void refreshTags();

    CaptureSearchToolbar& m_toolbar;
    QList<QPushButton*> m_presets;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QPushButton* m_useCustomRange = nullptr;
    QComboBox* m_captureType = nullptr;
    QComboBox* m_sourceApplication = nullptr;
    QComboBox* m_category = nullptr;
    TagAutocompleteInput* m_tagInput = nullptr;
    QScrollArea* m_tagList = nullptr;
    QVBoxLayout* m_tagChips = nullptr;
    QStringList m_shownTags;
    QLabel* m_tagsCaption = nullptr;
    QCheckBox* m_favorites = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_done = nullptr;
    QLabel* m_count = nullptr;
};

} // namespace tessary
