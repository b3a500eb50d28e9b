#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace recomp {

// A value made on first use by its factory, at most once, safely under concurrency.
// Unlike std::call_once, a factory that throws is not retried: its error is kept and
// raised again on every later Get, so all callers see one outcome.
template <typename T>
class Lazy {
public:
    using Factory = std::function<std::shared_ptr<const T>()>;

    explicit Lazy(Factory factory) : factory_(std::move(factory)) {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    std::shared_ptr<const T> Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_) {
            try {
                value_ = factory_();
            } catch (...) {
                error_ = std::current_exception();
            }
            done_ = true;
            factory_ = nullptr;  // release what the factory captured
        }
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

    bool IsCreated() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

private:
    mutable std::mutex mutex_;
    mutable Factory factory_;
    mutable bool done_ = false;
    mutable std::shared_ptr<const T> value_;
    mutable std::exception_ptr error_;
};

}  // namespace recomp
