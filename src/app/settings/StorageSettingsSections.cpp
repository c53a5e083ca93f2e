/*
 * Builds the settings rows for sample screenshots and for the library's sizes, Trash retention,
 * clean-ups and location. The editable controls are wired both ways: the user's choice goes to
 * LibraryPreferences, and a change signal from there sets the control again, so the preferences
 * hold the real value. The size labels and clean-up buttons are recomputed by showSizes and
 * showCleanupState, once at construction and again on the library's change signals. The labels
 * made in the constructor and the values listed in showSizes are matched by position alone, so the
 * two lists must change together.
 */
#include "app/settings/StorageSettingsSections.h"

#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryLocations.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibraryStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace tessary {
namespace {

// The Keep Trash choices and the days each stores.
const std::pair<QString, qint64> kKeepTrashChoices[] = {
    {QStringLiteral("Until I empty it"), 0},
    {QStringLiteral("30 days"), 30},
    {QStringLiteral("90 days"), 90},
};

} // namespace

ImagesSettingsSection::ImagesSettingsSection(LibraryPreferences& preferences, QWidget* parent)
    : SettingsSection(QStringLiteral("Images"), parent)
{
    m_samples = new QCheckBox(QStringLiteral("Show sample screenshots"), this);
    m_samples->setObjectName(QStringLiteral("showSamples"));
    m_samples->setChecked(preferences.showSamples());
    // This connection and the next do not chase each other: a check box emits toggled only when
    // its state really changes, so setting it to the value it already shows ends the round trip.
    connect(m_samples, &QCheckBox::toggled, &preferences, &LibraryPreferences::setShowSamples);
    connect(&preferences, &LibraryPreferences::showSamplesChanged, m_samples,
            [this, &preferences] { m_samples->setChecked(preferences.showSamples()); });
    addRow(m_samples);
}

StorageSettingsSection::StorageSettingsSection(const LibrarySettingsParts& library, QWidget* parent)
    : SettingsSection(QStringLiteral("Storage"), parent)
    , m_library(library)
{
    // Refers to the preferences object itself, not to the library argument, so the lambdas below
    // can capture it and still run after this constructor has returned.
    LibraryPreferences& preferences = library.preferences;

    m_sizes = new QWidget(this);
    auto* sizes = new QFormLayout(m_sizes);
    sizes->setContentsMargins(0, 0, 0, 0);
    for (const QString& label :
         {QStringLiteral("Library"), QStringLiteral("Trash"), QStringLiteral("Previous edited versions")}) {
        auto* value = settingsPlainCaption(QString(), m_sizes);
        m_sizeValues.append(value);
        sizes->addRow(label, value);
    }
    addRow(m_sizes);

    m_refresh = new QPushButton(QStringLiteral("Refresh Storage Sizes"), this);
    connect(m_refresh, &QPushButton::clicked, this,
            [this] { m_library.storage.refreshStorageUsage(m_library.feedback); });
    auto* refreshRow = settingsButtonRow();
    refreshRow->addWidget(m_refresh);
    refreshRow->addStretch(1);
    addRow(refreshRow);

    m_keepTrash = new QComboBox(this);
    for (const auto& [title, days] : kKeepTrashChoices)
        m_keepTrash->addItem(title, days);
    // findData returns -1 when the stored number of days is not one of the choices, and the box
    // then shows nothing as chosen. A stored 30 matches the second choice and gives index 1.
    const auto showRetention = [this, &preferences] {
        m_keepTrash->setCurrentIndex(m_keepTrash->findData(preferences.trashRetentionDays()));
    };
    showRetention();
    // activated is sent for the user's own choice and not for setCurrentIndex, so showRetention
    // can move the box without writing the preference back.
    connect(m_keepTrash, &QComboBox::activated, this, [this, &preferences](int index) {
        preferences.setTrashRetentionDays(m_keepTrash->itemData(index).toLongLong());
    });
    connect(&preferences, &LibraryPreferences::trashRetentionDaysChanged, m_keepTrash, showRetention);
    auto* keepTrash = new QFormLayout;
    keepTrash->setContentsMargins(0, 0, 0, 0);
    keepTrash->addRow(QStringLiteral("Keep Trash"), m_keepTrash);
    addRow(keepTrash);
    addRow(
        settingsNote(QStringLiteral("Automatic Trash cleanup runs on launch. It is off by default."), this));

    m_keepEdits = new QCheckBox(QStringLiteral("Keep previous edited versions"), this);
    m_keepEdits->setChecked(preferences.keepPreviousEdits());
    connect(m_keepEdits, &QCheckBox::toggled, &preferences, &LibraryPreferences::setKeepPreviousEdits);
    connect(&preferences, &LibraryPreferences::keepPreviousEditsChanged, m_keepEdits,
            [this, &preferences] { m_keepEdits->setChecked(preferences.keepPreviousEdits()); });
    addRow(m_keepEdits);
    addRow(settingsNote(QStringLiteral("Turning this off removes older edits when you next save an edit. "
                                       "Originals and current versions are retained."),
                        this));

    m_emptyTrash = new QPushButton(QStringLiteral("Empty Trash\u2026"), this);
    connect(m_emptyTrash, &QPushButton::clicked, this,
            [this] { m_library.cleanup.confirmCleanup(std::nullopt); });
    m_removeEdits = new QPushButton(QStringLiteral("Remove Previous Edited Versions\u2026"), this);
    connect(m_removeEdits, &QPushButton::clicked, this,
            [this] { m_library.cleanup.confirmCleanup(std::nullopt, true); });
    auto* cleanups = settingsButtonRow();
    cleanups->addWidget(m_emptyTrash);
    cleanups->addWidget(m_removeEdits);
    cleanups->addStretch(1);
    addRow(cleanups);
    // Either signal can change the answer, and neither alone decides it, so both lead to the one
    // slot that reads the two states afresh.
    connect(&library.feedback, &LibraryFeedback::backingUpChanged, this,
            &StorageSettingsSection::showCleanupState);
    connect(&library.cleanup, &LibraryCleanup::cleaningLibraryChanged, this,
            &StorageSettingsSection::showCleanupState);
    showCleanupState();

    m_path = settingsPlainCaption(library.locations.imageRoot, this);
    m_path->setObjectName(QStringLiteral("libraryPath"));
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow(m_path);
    addRow(
        settingsNote(QStringLiteral("Original images are kept unchanged. Titles, favorites and local OCR are "
                                    "saved on this computer."),
                     this));

    connect(&library.storage, &LibraryStorage::storageUsageChanged, this, &StorageSettingsSection::showSizes);
    showSizes();
}

QString StorageSettingsSection::sizeText(qint64 bytes)
{
    // One decimal with units in powers of 1000: 12345678 bytes reads 12.3 MB in an English locale.
    // The decimal mark follows the application's default locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void StorageSettingsSection::showSizes()
{
    // An empty optional means there is no measurement to show. The whole block is then hidden, and
    // the early return leaves the old label texts alone because they cannot be seen.
    const std::optional<LibraryStorageUsage>& usage = m_library.storage.storageUsage();
    m_sizes->setVisible(usage.has_value());
    if (!usage)
        return;
    // The loop below runs over the labels, not over this array, so a fourth label without a fourth
    // value here would read past its end.
    const qint64 values[] = {usage->totalBytes, usage->trashBytes, usage->previousEditBytes};
    for (int i = 0; i < m_sizeValues.size(); ++i)
        m_sizeValues[i]->setText(sizeText(values[i]));
}

void StorageSettingsSection::showCleanupState()
{
    // A clean-up may start only while neither a backup nor another clean-up is running. Both
    // buttons share the condition, so starting one disables the other too.
    const bool enabled = !m_library.feedback.backingUp() && !m_library.cleanup.cleaningLibrary();
    m_emptyTrash->setEnabled(enabled);
    m_removeEdits->setEnabled(enabled);
}

} // namespace tessary
