#pragma once

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessary {

template <class T> class Pending;

// What a piece of work left: the value it returned, or the exception it threw. value() answers the
// value or rethrows that same exception, so a continuation handles success and failure in one try
// block (and passes a failure on to userMessage). Outcome<void> holds only the exception, if any.
template <class T> class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    // error must not be null.
    static Outcome failure(std::exception_ptr error)
    {
        return Outcome(std::in_place_index<1>, std::move(error));
    }

    bool succeeded() const noexcept { return m_state.index() == 0; }
    // The exception the work threw; null when it succeeded.
    std::exception_ptr error() const noexcept { return succeeded() ? nullptr : std::get<1>(m_state); }

    T& value() &
    {
        rethrowIfFailed();
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        rethrowIfFailed();
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        rethrowIfFailed();
        return std::get<0>(std::move(m_state));
    }

private:
    template <std::size_t index, class Argument>
    Outcome(std::in_place_index_t<index> which, Argument&& argument)
        : m_state(which, std::forward<Argument>(argument))
    {}

    void rethrowIfFailed() const
    {
        if (!succeeded())
            std::rethrow_exception(std::get<1>(m_state));
    }

    std::variant<T, std::exception_ptr> m_state;
};

template <> class Outcome<void> {
public:
    static Outcome success() { return Outcome(nullptr); }
    // error must not be null.
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }

    bool succeeded() const noexcept { return !m_error; }
    std::exception_ptr error() const noexcept { return m_error; }

    // Returns when the work succeeded; rethrows its exception otherwise.
    void value() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    explicit Outcome(std::exception_ptr error)
        : m_error(std::move(error))
    {}

    std::exception_ptr m_error;
};

namespace detail {

// std::function for callables that cannot be copied: work and continuations may hold move-only state.
template <class Signature> class UniqueFunction;

template <class Result, class... Arguments> class UniqueFunction<Result(Arguments...)> {
public:
    UniqueFunction() = default;

    template <class Function>
    requires(!std::is_same_v<std::remove_cvref_t<Function>, UniqueFunction>)
        UniqueFunction(Function&& function)
        : m_callable(
              std::make_unique<Holder<std::remove_cvref_t<Function>>>(std::forward<Function>(function)))
    {}

    explicit operator bool() const noexcept { return bool(m_callable); }
    Result operator()(Arguments... arguments)
    {
        return m_callable->call(std::forward<Arguments>(arguments)...);
    }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result call(Arguments... arguments) = 0;
    };
    template <class Function> struct Holder final : Callable {
        template <class Argument>
        explicit Holder(Argument&& argument)
            : function(std::forward<Argument>(argument))
        {}
        Result call(Arguments... arguments) override
        {
            return std::invoke(function, std::forward<Arguments>(arguments)...);
        }
        Function function;
    };

    std::unique_ptr<Callable> m_callable;
};

template <class Work> using ResultOf = std::remove_cvref_t<std::invoke_result_t<std::remove_cvref_t<Work>&>>;

template <class T, class Work> Outcome<T> outcomeOf(Work& work)
{
    try {
        if constexpr (std::is_void_v<T>) {
            std::invoke(work);
            return Outcome<T>::success();
        } else {
            return Outcome<T>::success(std::invoke(work));
        }
    } catch (...) {
        return Outcome<T>::failure(std::current_exception());
    }
}

// Meets a finished work's outcome with what takes it, in whichever order they arrive. A continuation
// is handed the outcome on its context's thread. The context is watched through its destroyed()
// signal, under the same mutex as the hand-over: a call is posted only while the context lives, and a
// call posted before it dies is discarded by Qt together with the context's other pending events. A
// delivery forwarded to another passes the outcome on at once, on the thread that finished it.
template <class T> class Delivery : public std::enable_shared_from_this<Delivery<T>> {
public:
    using Continuation = UniqueFunction<void(Outcome<T>)>;

    Delivery() = default;
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // One never finished (its chain ended before it) leaves no watch on its context behind.
    ~Delivery() { QObject::disconnect(m_guard); }

    // On whichever thread the work ends, once it has returned or thrown.
    void finish(Outcome<T> outcome)
    {
        std::shared_ptr<Delivery> forward;
        {
            std::lock_guard lock(m_mutex);
            if (!m_forward) {
                m_outcome.emplace(std::move(outcome));
                postLocked();
                return;
            }
            forward = std::move(m_forward);
        }
        forward->finish(std::move(outcome));
    }

    void attach(QObject* context, Continuation continuation)
    {
        const QMetaObject::Connection guard =
            QObject::connect(context, &QObject::destroyed, [weak = this->weak_from_this()] {
                if (const std::shared_ptr<Delivery> self = weak.lock())
                    self->dropContinuation();
            });
        std::lock_guard lock(m_mutex);
        m_context = context;
        m_continuation = std::move(continuation);
        m_guard = guard;
        postLocked();
    }

    // Hands the outcome to next once it is there.
    void forwardTo(std::shared_ptr<Delivery> next)
    {
        std::optional<Outcome<T>> outcome;
        {
            std::lock_guard lock(m_mutex);
            if (!m_outcome) {
                m_forward = std::move(next);
                return;
            }
            outcome = std::exchange(m_outcome, std::nullopt);
        }
        next->finish(std::move(*outcome));
    }

private:
    void postLocked()
    {
        if (!m_outcome || !m_context || !m_continuation)
            return;
        QMetaObject::invokeMethod(
            m_context, [self = this->shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

    // On the context's thread.
    void deliver()
    {
        Continuation continuation;
        std::optional<Outcome<T>> outcome;
        QMetaObject::Connection guard;
        {
            std::lock_guard lock(m_mutex);
            continuation = std::move(m_continuation);
            outcome = std::move(m_outcome);
            guard = m_guard;
            m_context = nullptr;
        }
        QObject::disconnect(guard);
        if (continuation && outcome)
            continuation(std::move(*outcome));
    }

    // On the thread destroying the context.
    void dropContinuation()
    {
        Continuation dropped;
        std::lock_guard lock(m_mutex);
        m_context = nullptr;
        dropped = std::move(m_continuation);
    }

    std::mutex m_mutex;
    std::optional<Outcome<T>> m_outcome;
    QObject* m_context = nullptr;
    Continuation m_continuation;
    QMetaObject::Connection m_guard;
    std::shared_ptr<Delivery> m_forward;
};

// A continuation takes the whole Outcome<T> when it can; otherwise it takes the value alone (nothing
// for void), and a failure passes it by: value() rethrows before it is called.
template <class T, class Continuation>
decltype(auto) callStep(Continuation& continuation, Outcome<T>&& outcome)
{
    if constexpr (std::is_invocable_v<Continuation&, Outcome<T>>) {
        return std::invoke(continuation, std::move(outcome));
    } else if constexpr (std::is_void_v<T>) {
        outcome.value();
        return std::invoke(continuation);
    } else {
        return std::invoke(continuation, std::move(outcome).value());
    }
}

template <class T, class Continuation>
constexpr bool isStep = std::is_invocable_v<Continuation&, Outcome<T>> ||
                        (std::is_void_v<T>
                             ? std::is_invocable_v<Continuation&>
                             : std::is_invocable_v<Continuation&, std::add_rvalue_reference_t<T>>);

template <class T, class Continuation>
using StepResult =
    std::remove_cvref_t<decltype(callStep<T>(std::declval<Continuation&>(), std::declval<Outcome<T>>()))>;

// What then() answers for a step's result: a Pending<U> the step returns is awaited in its place.
template <class Result> struct Flattened {
    using Type = Result;
    static constexpr bool awaits = false;
};

template <class U> struct Flattened<Pending<U>> {
    using Type = U;
    static constexpr bool awaits = true;
};

} // namespace detail

// The outcome of work under way: say where and how to continue with then(), which answers the
// outcome of that continuation in turn, so that steps read in the order they run:
//
//     run(m_libraryExecutor, [&store, id] { return store.loadImage(id); })
//         .then(this, [this](LoadedImage image) { return runDetached([image] { return render(image); }); })
//         .then(this, [this](Outcome<QImage> rendered) { ... });
//
// A step that returns a Pending<U> is awaited: the next step gets its outcome. A step that throws, or
// one that takes the value alone after a failure (it is then not called), passes the exception on.
template <class T> class Pending {
public:
    explicit Pending(std::shared_ptr<detail::Delivery<T>> delivery)
        : m_delivery(std::move(delivery))
    {}

    // Calls continuation on the thread of context, through its event loop, once the outcome is there;
    // never blocks. The continuation takes Outcome<T>, or T alone (nothing for void). If context is
    // destroyed first, the continuation is dropped without being called (the work still runs), and
    // so is every step after it: none of them is called. context must be alive when then() is called.
    template <class Continuation>
    auto then(QObject* context, Continuation&& continuation) && -> Pending<
        typename detail::Flattened<detail::StepResult<T, std::remove_cvref_t<Continuation>>>::Type>
    {
        using Step = std::remove_cvref_t<Continuation>;
        static_assert(detail::isStep<T, Step>, "the continuation takes the work's Outcome or its value");
        using Result = detail::StepResult<T, Step>;
        using Next = typename detail::Flattened<Result>::Type;
        auto next = std::make_shared<detail::Delivery<Next>>();
        m_delivery->attach(
            context, [next, step = std::forward<Continuation>(continuation)](Outcome<T> outcome) mutable {
                if constexpr (detail::Flattened<Result>::awaits) {
                    try {
                        Pending<Next> awaited = detail::callStep<T>(step, std::move(outcome));
                        std::exchange(awaited.m_delivery, nullptr)->forwardTo(next);
                    } catch (...) {
                        next->finish(Outcome<Next>::failure(std::current_exception()));
                    }
                } else {
                    auto call = [&]() -> Result { return detail::callStep<T>(step, std::move(outcome)); };
                    next->finish(detail::outcomeOf<Next>(call));
                }
            });
        m_delivery.reset();
        return Pending<Next>(std::move(next));
    }

private:
    template <class> friend class Pending;

    std::shared_ptr<detail::Delivery<T>> m_delivery;
};

// The outcome that work spread over several steps and threads gives at its end: say once where to
// continue with pending().then(), and finish it once, from any thread.
template <class T> class Promise {
public:
    Promise()
        : m_delivery(std::make_shared<detail::Delivery<T>>())
    {}

    [[nodiscard]] Pending<T> pending() const { return Pending<T>(m_delivery); }
    void finish(Outcome<T> outcome) const { m_delivery->finish(std::move(outcome)); }

private:
    std::shared_ptr<detail::Delivery<T>> m_delivery;
};

// Calls work now and answers what it returned or threw.
template <class Work> Outcome<detail::ResultOf<Work>> outcomeOf(Work&& work)
{
    return detail::outcomeOf<detail::ResultOf<Work>>(work);
}

} // namespace tessary
