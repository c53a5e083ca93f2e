#pragma once

#include "platform/AudioCapture.h"

#include <QDialog>
#include <QList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tessary {

class RecordingService;

// The sheet that asks for a recording's options once its target is chosen. It keeps nothing of its own:
// every switch and the microphone picker write the recorder's options at once, and everything shown is read
// from the recorder again whenever it changes. It closes itself when the recorder no longer shows the
// options; Escape and a close from outside only ask the recorder to cancel.
class RecordingOptionsView : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 500;
    // The microphones the picker offers, read anew each time the picker is filled.
    using Microphones = std::function<QList<MicrophoneDevice>()>;

    RecordingOptionsView(RecordingService& recorder, Microphones microphones, QWidget* parent = nullptr);

    QLabel* targetLabel() const { return m_target; }
    QLabel* dimensionsLabel() const { return m_dimensions; }
    QCheckBox* cursorSwitch() const { return m_cursor; }
    QCheckBox* systemAudioSwitch() const { return m_systemAudio; }
    QCheckBox* microphoneSwitch() const { return m_microphone; }
    // The microphone row (its label and picker) is shown only while the microphone is on.
    QWidget* microphoneRow() const { return m_microphoneRow; }
    QComboBox* microphonePicker() const { return m_picker; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* startButton() const { return m_start; }

public slots:
    // Escape and a close from outside: the recorder cancels, and the sheet closes when it says so.
    void reject() override;

private:
    void refresh();
    void fillPicker();
    void fitHeight();

    RecordingService& m_recorder;
    Microphones m_microphones;
    QLabel* m_target = nullptr;
    QLabel* m_dimensions = nullptr;
    QCheckBox* m_cursor = nullptr;
    QCheckBox* m_systemAudio = nullptr;
    QCheckBox* m_microphone = nullptr;
    QWidget* m_microphoneRow = nullptr;
    QComboBox* m_picker = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_start = nullptr;
};

} // namespace tessary
