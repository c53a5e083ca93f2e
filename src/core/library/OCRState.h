#pragma once

#include "core/common/RawValues.h"

namespace tessary {

// Where text recognition of a revision stands. The raw value is the text stored in the revisions
// table's ocrState column.
enum class OCRState { queued, complete, failed };

inline constexpr auto ocrStateTexts = rawValues<OCRState>({
    {OCRState::queued, u"queued"},
    {OCRState::complete, u"complete"},
    {OCRState::failed, u"failed"},
});
inline constexpr auto allOCRStates = ocrStateTexts.cases();

inline QString ocrStateRawValue(OCRState state)
{
    return ocrStateTexts.text(state);
}
// Exactly one of "queued", "complete", "failed", case-sensitive; nothing for any other text.
inline std::optional<OCRState> ocrStateFromRawValue(QStringView rawValue)
{
    return ocrStateTexts.value(rawValue);
}

} // namespace tessary
