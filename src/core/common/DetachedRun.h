#pragma once

#include "core/common/SerialExecutor.h"

#include <QThreadPool>

#include <memory>
#include <utility>

namespace tessary {

// Runs work on a pool thread, not tied to its caller: it always runs to its end, and its outcome reaches
// the continuation on the context's thread only while the context lives. For work that may overlap
// with the caller's other work (a decode, an export that releases its service meanwhile).
template <class Work> [[nodiscard]] Pending<detail::ResultOf<Work>> runDetached(Work&& work)
{
    using T = detail::ResultOf<Work>;
    auto delivery = std::make_shared<detail::Delivery<T>>();
    QThreadPool::globalInstance()->start([delivery, work = std::forward<Work>(work)]() mutable {
        delivery->finish(detail::outcomeOf<T>(work));
    });
    return Pending<T>(std::move(delivery));
}

} // namespace tessary
