#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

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

inline constexpr std::array<ScreenshotCategory, 9> allScreenshotCategories{
    ScreenshotCategory::codeError, ScreenshotCategory::document, ScreenshotCategory::conversation,
    ScreenshotCategory::webPage,   ScreenshotCategory::chart,    ScreenshotCategory::design,
    ScreenshotCategory::photo,     ScreenshotCategory::receipt,  ScreenshotCategory::other,
};

QString screenshotCategoryRawValue(ScreenshotCategory category);
QString screenshotCategoryTitle(ScreenshotCategory category);
// Exact and case-sensitive: a title such as "Code" is not a raw value.
std::optional<ScreenshotCategory> screenshotCategoryFromRawValue(QStringView rawValue);

} // namespace tessary
