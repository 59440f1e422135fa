#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/uuid.hpp"

namespace tavrino {

// A map keyed by UUID behind its own mutex, locked for one lookup or one update only. A value
// that an update replaces or removes is destroyed after the lock is released, so closing an old
// pool or tunnel never happens under the lock.
template <class V>
class SharedMap {
public:
    std::optional<V> get(const Uuid& key) const {
        std::lock_guard lk(mu_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    bool contains(const Uuid& key) const {
        std::lock_guard lk(mu_);
        return map_.count(key) != 0;
    }

    void put(const Uuid& key, V value) {
        std::optional<V> old;
        {
            std::lock_guard lk(mu_);
            auto it = map_.find(key);
            if (it == map_.end()) {
                map_.emplace(key, std::move(value));
            } else {
                old.emplace(std::move(it->second));
                it->second = std::move(value);
            }
        }
    }

    // Removes the entry and hands it back; nothing when absent.
    std::optional<V> take(const Uuid& key) {
        std::lock_guard lk(mu_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        std::optional<V> out(std::move(it->second));
        map_.erase(it);
        return out;
    }

    // Removes the entry only when `pred` holds for it; the removed value is returned.
    std::optional<V> take_if(const Uuid& key, const std::function<bool(const V&)>& pred) {
        std::lock_guard lk(mu_);
        auto it = map_.find(key);
        if (it == map_.end() || !pred(it->second)) return std::nullopt;
        std::optional<V> out(std::move(it->second));
        map_.erase(it);
        return out;
    }

    std::size_t size() const {
        std::lock_guard lk(mu_);
        return map_.size();
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<Uuid, V> map_;
};

}  // namespace tavrino
