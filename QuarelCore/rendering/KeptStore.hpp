// Values kept under keys within a byte budget, for the caches of rendered
// images that renderers share: each made once, outside the lock (a caller
// asking meanwhile waits for it; a failure reaches every waiting caller and
// is not kept), and the least recently used evicted first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace quarel {

template <typename Value>
class KeptStore {
public:
    explicit KeptStore(std::size_t budget) : budget_(budget) {}
    KeptStore(const KeptStore&) = delete;
    KeptStore& operator=(const KeptStore&) = delete;

    // The value under `key`, made by `make` the first time; `size` tells
    // what a made value holds, in bytes.
    Value get(const std::string& key, const std::function<Value()>& make,
              const std::function<std::size_t(const Value&)>& size) {
        std::promise<Value> making;
        std::shared_future<Value> found;
        {
            std::lock_guard lock(mutex_);
            auto [entry, added] = entries_.try_emplace(key);
            entry->second.used = ++clock_;
            if (added)
                entry->second.made = making.get_future().share();
            else
                found = entry->second.made;
        }
        if (found.valid()) return found.get();
        try {
            Value made = make();
            const std::size_t bytes = std::max<std::size_t>(size(made), 1);
            making.set_value(made);
            std::lock_guard lock(mutex_);
            if (auto entry = entries_.find(key); entry != entries_.end()) entry->second.bytes = bytes;
            evictBeyondBudget(key);
            return made;
        } catch (...) {
            making.set_exception(std::current_exception());
            std::lock_guard lock(mutex_);
            entries_.erase(key);
            throw;
        }
    }

    std::size_t budget() const { return budget_; }
    // What the kept values hold now.
    std::size_t bytes() const {
        std::lock_guard lock(mutex_);
        std::size_t total = 0;
        for (const auto& [key, entry] : entries_) total += entry.bytes;
        return total;
    }

private:
    struct Entry {
        std::shared_future<Value> made;
        std::size_t bytes = 0;  // 0 while it is being made
        std::uint64_t used = 0;
    };

    void evictBeyondBudget(const std::string& keep) {
        for (;;) {
            std::size_t total = 0;
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                total += it->second.bytes;
                // Only finished ones go; the newest stays even when it alone is over the budget.
                if (it->first != keep && it->second.bytes > 0 &&
                    (oldest == entries_.end() || it->second.used < oldest->second.used))
                    oldest = it;
            }
            if (total <= budget_ || oldest == entries_.end()) return;
            entries_.erase(oldest);
        }
    }

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace quarel
