#pragma once
// Cancellation of one request's work.
//
// The HTTP server cancels a request whose client went away (or when the server stops
// waiting for it); long operations ask `cancelled()` between steps, and whatever
// blocks inside a peer (a database statement, an outgoing HTTP call) registers a
// callback that interrupts it. A callback registered after cancellation runs at once.
// Callbacks run on the cancelling thread and must be quick and must not throw.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lumo::core {

class CancelToken : public std::enable_shared_from_this<CancelToken> {
public:
    using Callback = std::function<void()>;

    // Removes its callback when dropped, so that an interrupt never reaches an
    // operation that has already finished.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<CancelToken> token, uint64_t id) : token_(std::move(token)), id_(id) {}
        Registration(Registration&& o) noexcept : token_(std::move(o.token_)), id_(o.id_) { o.id_ = 0; }
        Registration& operator=(Registration&& o) noexcept {
            if (this != &o) {
                reset();
                token_ = std::move(o.token_);
                id_ = o.id_;
                o.id_ = 0;
            }
            return *this;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        void reset() {
            if (id_ == 0) return;
            if (auto t = token_.lock()) t->remove(id_);
            id_ = 0;
        }

    private:
        std::weak_ptr<CancelToken> token_;
        uint64_t id_ = 0;
    };

    static std::shared_ptr<CancelToken> make() { return std::shared_ptr<CancelToken>(new CancelToken()); }

    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Marks the token cancelled and runs every registered callback once.
    void cancel() {
        std::map<uint64_t, Callback> run;
        {
            std::lock_guard lock(mu_);
            if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
            run.swap(callbacks_);
        }
        for (auto& [id, cb] : run) cb();
    }

    [[nodiscard]] Registration onCancel(Callback cb) {
        {
            std::lock_guard lock(mu_);
            if (!cancelled()) {
                uint64_t id = ++nextId_;
                callbacks_.emplace(id, std::move(cb));
                return Registration(weak_from_this(), id);
            }
        }
        cb();
        return {};
    }

private:
    CancelToken() = default;
    void remove(uint64_t id) {
        std::lock_guard lock(mu_);
        callbacks_.erase(id);
    }

    std::atomic<bool> cancelled_{false};
    std::mutex mu_;
    uint64_t nextId_ = 0;
    std::map<uint64_t, Callback> callbacks_;
};

}  // namespace lumo::core
