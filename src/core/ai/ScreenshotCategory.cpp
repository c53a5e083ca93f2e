/*
 * Turns a category into the title shown to the user.
 */
#include "core/ai/ScreenshotCategory.h"

namespace tessary {

QString screenshotCategoryTitle(ScreenshotCategory category)
{
    switch (category) {
    case ScreenshotCategory::codeError:
        return QStringLiteral("Code");
    case ScreenshotCategory::webPage:
        return QStringLiteral("Web page");
    default: {
        const QString raw = screenshotCategoryRawValue(category);
        // Only the first letter changes, so "receipt" gives "Receipt"; "web_page" would keep its
        // underscore, hence the cases above.
        return raw.left(1).toUpper() + raw.mid(1);
    }
    }
}

} // namespace tessary
