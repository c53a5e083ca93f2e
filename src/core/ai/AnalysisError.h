#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class AnalysisErrorCode { invalidResult };

// The refusal of a description that does not pass AnalysisResult::validated; it never says which rule failed.
class AnalysisError : public ErrorCases<AnalysisError, AnalysisErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
