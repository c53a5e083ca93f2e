#pragma once

#include "app/settings/LibrarySettingsParts.h"
#include "app/settings/SettingsStyles.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace tessary {

class LibraryPreferences;

// The Images & Storage page's "Images" section: whether the sample screenshots are mixed into the library.
class ImagesSettingsSection : public SettingsSection {
    Q_OBJECT

public:
    explicit ImagesSettingsSection(LibraryPreferences& preferences, QWidget* parent = nullptr);

    QCheckBox* samplesToggle() const { return m_samples; }

private:
    QCheckBox* m_samples;
};

// The Images & Storage page's "Storage" section: the library's sizes, how long the Trash keeps items,
// whether previous edits are kept, the clean-ups and where the library lives.
class StorageSettingsSection : public SettingsSection {
    Q_OBJECT

public:
    explicit StorageSettingsSection(const LibrarySettingsParts& library, QWidget* parent = nullptr);

    // "12.3 MB": decimal units, as file sizes are shown.
    static QString sizeText(qint64 bytes);

    // Library, Trash and previous edits, in that order; hidden until the first measure.
    QList<QLabel*> sizeValues() const { return m_sizeValues; }
    QWidget* sizeRows() const { return m_sizes; }
    QPushButton* refreshButton() const { return m_refresh; }
    QComboBox* keepTrashPicker() const { return m_keepTrash; }
    QCheckBox* keepEditsToggle() const { return m_keepEdits; }
    QPushButton* emptyTrashButton() const { return m_emptyTrash; }
    QPushButton* removeEditsButton() const { return m_removeEdits; }
    QLabel* libraryPath() const { return m_path; }

private:
    void showSizes();
    void showCleanupState();

    LibrarySettingsParts m_library;
    QWidget* m_sizes;
    QList<QLabel*> m_sizeValues;
    QPushButton* m_refresh;
    QComboBox* m_keepTrash;
    QCheckBox* m_keepEdits;
    QPushButton* m_emptyTrash;
    QPushButton* m_removeEdits;
    QLabel* m_path;
};

} // namespace tessary
