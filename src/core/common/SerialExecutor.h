#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessary {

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

// Meets a finished work's outcome with its continuation, in whichever order they arrive, and hands
// both to the context's thread. The context is watched through its destroyed() signal, under the same
// mutex as the hand-over: a call is posted only while the context lives, and a call posted before it
// dies is discarded by Qt together with the context's other pending events.
template <class T> class Delivery : public std::enable_shared_from_this<Delivery<T>> {
public:
    using Continuation = UniqueFunction<void(Outcome<T>)>;

    // On the executor's thread, once the work has returned or thrown.
    void finish(Outcome<T> outcome)
    {
        std::lock_guard lock(m_mutex);
        m_outcome.emplace(std::move(outcome));
        postLocked();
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
};

} // namespace detail

// The result of run(): say where and how to continue with then().
template <class T> class [[nodiscard]] Pending {
public:
    explicit Pending(std::shared_ptr<detail::Delivery<T>> delivery)
        : m_delivery(std::move(delivery))
    {}

    // Calls continuation(Outcome<T>) on the thread of context, through its event loop, once the work
    // has finished; never blocks. If context is destroyed first, the continuation is dropped without
    // being called (the work still runs). context must be alive when then() is called.
    template <class Continuation> void then(QObject* context, Continuation&& continuation) &&
    {
        static_assert(std::is_invocable_v<std::remove_cvref_t<Continuation>&, Outcome<T>>,
                      "the continuation takes the work's Outcome");
        m_delivery->attach(context, std::forward<Continuation>(continuation));
        m_delivery.reset();
    }

private:
    std::shared_ptr<detail::Delivery<T>> m_delivery;
};

// Runs submitted work one call at a time, in the order submitted, on a thread of its own. Each service
// that the application calls off the main thread gets one, so the service's calls never overlap and
// the main thread never waits for them:
//
//     run(m_libraryExecutor, [&store, id] { return store.loadImage(id); })
//         .then(this, [this](auto loaded) {
//             try {
//                 show(loaded.value());
//             } catch (...) {
//                 showError(currentUserMessage());
//             }
//         });
//
// The work runs on the executor's thread, the continuation on the context's thread; what either
// captures may be destroyed on either thread.
class SerialExecutor {
public:
    SerialExecutor();
    // Runs the work already submitted, then ends the thread. Must not be destroyed by its own work.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    using Task = detail::UniqueFunction<void()>;
    // Queues work that answers no thread: a step of longer work that hands its outcome on itself. It
    // must catch what it throws.
    void post(Task task);

private:
    void runTasks();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_closing = false;
    // Last, so the thread starts once everything it uses exists.
    std::thread m_thread;
};

// Queues work (any callable taking nothing, returning T or void) on the executor. Whatever it returns
// or throws reaches the continuation given to then() as an Outcome<T>.
template <class Work> Pending<detail::ResultOf<Work>> run(SerialExecutor& executor, Work&& work)
{
    using T = detail::ResultOf<Work>;
    auto delivery = std::make_shared<detail::Delivery<T>>();
    executor.post([delivery, work = std::forward<Work>(work)]() mutable {
        delivery->finish(detail::outcomeOf<T>(work));
    });
    return Pending<T>(std::move(delivery));
}

// The outcome that work spread over several steps and threads gives at its end: say once where to
// continue with pending().then(), and finish it once, from any thread.
template <class T> class Promise {
public:
    Promise()
        : m_delivery(std::make_shared<detail::Delivery<T>>())
    {}

    Pending<T> pending() const { return Pending<T>(m_delivery); }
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
