#include "core/ai/ScreenshotCategory.h"

namespace tessary {

QString screenshotCategoryRawValue(ScreenshotCategory category)
{
    switch (category) {
    case ScreenshotCategory::codeError:
        return QStringLiteral("code_error");
    case ScreenshotCategory::document:
        return QStringLiteral("document");
    case ScreenshotCategory::conversation:
        return QStringLiteral("conversation");
    case ScreenshotCategory::webPage:
        return QStringLiteral("web_page");
    case ScreenshotCategory::chart:
        return QStringLiteral("chart");
    case ScreenshotCategory::design:
        return QStringLiteral("design");
    case ScreenshotCategory::photo:
        return QStringLiteral("photo");
    case ScreenshotCategory::receipt:
        return QStringLiteral("receipt");
    case ScreenshotCategory::other:
        return QStringLiteral("other");
    }
    Q_UNREACHABLE();
}

QString screenshotCategoryTitle(ScreenshotCategory category)
{
    switch (category) {
    case ScreenshotCategory::codeError:
        return QStringLiteral("Code");
    case ScreenshotCategory::webPage:
        return QStringLiteral("Web page");
    default: {
        const QString raw = screenshotCategoryRawValue(category);
        return raw.left(1).toUpper() + raw.mid(1);
    }
    }
}

std::optional<ScreenshotCategory> screenshotCategoryFromRawValue(QStringView rawValue)
{
    for (const ScreenshotCategory category : allScreenshotCategories) {
        if (rawValue == screenshotCategoryRawValue(category))
            return category;
    }
    return std::nullopt;
}

} // namespace tessary
