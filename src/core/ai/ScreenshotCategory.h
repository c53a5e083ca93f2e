#pragma once

#include "core/common/RawValues.h"

namespace tessary {

// Kind of content of an analysed screenshot. The raw value is its JSON form; the title is what the
// user sees and what the library's category column stores.
enum class ScreenshotCategory {
    codeError,
    document,
    conversation,
    webPage,
    chart,
    design,
    photo,
    receipt,
    other
};

inline constexpr auto screenshotCategoryTexts = rawValues<ScreenshotCategory>({
    {ScreenshotCategory::codeError, u"code_error"},
    {ScreenshotCategory::document, u"document"},
    {ScreenshotCategory::conversation, u"conversation"},
    {ScreenshotCategory::webPage, u"web_page"},
    {ScreenshotCategory::chart, u"chart"},
    {ScreenshotCategory::design, u"design"},
    {ScreenshotCategory::photo, u"photo"},
    {ScreenshotCategory::receipt, u"receipt"},
    {ScreenshotCategory::other, u"other"},
});
inline constexpr auto allScreenshotCategories = screenshotCategoryTexts.cases();

inline QString screenshotCategoryRawValue(ScreenshotCategory category)
{
    return screenshotCategoryTexts.text(category);
}
// Exact and case-sensitive: a title such as "Code" is not a raw value.
inline std::optional<ScreenshotCategory> screenshotCategoryFromRawValue(QStringView rawValue)
{
    return screenshotCategoryTexts.value(rawValue);
}
QString screenshotCategoryTitle(ScreenshotCategory category);

} // namespace tessary
