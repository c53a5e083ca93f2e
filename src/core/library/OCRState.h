#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tessary {

// Where text recognition of a revision stands. The raw value is the text stored in the revisions
// table's ocrState column.
enum class OCRState { queued, complete, failed };

inline constexpr std::array<OCRState, 3> allOCRStates{OCRState::queued, OCRState::complete, OCRState::failed};

QString ocrStateRawValue(OCRState state);
// Exactly one of "queued", "complete", "failed", case-sensitive; nothing for any other text.
std::optional<OCRState> ocrStateFromRawValue(QStringView rawValue);

} // namespace tessary
