// A vector whose copies share one buffer until one of them is changed, for
// long lists that are copied far more often than changed (a brush stroke's
// points go from the history into every replayed layer). It behaves as a
// value: a change copies a shared buffer first, so no copy sees another's
// change, and reading never copies. Elements are read-only in place; a
// reference into a buffer that others share would let a write reach them.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace quarel {

template <class T>
class SharedVector {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedVector() = default;
    SharedVector(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedVector(std::initializer_list<T> items) : SharedVector(std::vector<T>(items)) {}

    const std::vector<T>& vector() const { return items_ ? *items_ : none; }
    operator const std::vector<T>&() const { return vector(); }

    std::size_t size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const T* data() const { return vector().data(); }
    const T& operator[](std::size_t i) const { return vector()[i]; }
    const T& front() const { return vector().front(); }
    const T& back() const { return vector().back(); }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }

    void push_back(const T& item) { own().push_back(item); }
    void assign(std::size_t count, const T& item) { own().assign(count, item); }
    void clear() { items_.reset(); }

    // One buffer is equal to itself, so copies compare without a pass over their elements.
    friend bool operator==(const SharedVector& a, const SharedVector& b) {
        return a.items_ == b.items_ || a.vector() == b.vector();
    }

private:
    // The buffer this copy alone holds, made so first when it is shared.
    std::vector<T>& own() {
        if (!items_) {
            items_ = std::make_shared<std::vector<T>>();
        } else if (items_.use_count() > 1) {
            items_ = std::make_shared<std::vector<T>>(*items_);
        } else {
            // The count is read relaxed; ordering after the last other holder's
            // release keeps its reads of the buffer before this write.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *items_;
    }

    static inline const std::vector<T> none;

    std::shared_ptr<std::vector<T>> items_;  // null when empty and never filled
};

}  // namespace quarel
