#pragma once
// Grid edits the working table has not taken (the link was lost): the grid
// shows them, marked, and they are written before the next action. Kept by
// company, so that a re-read of the same working table keeps them.
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace editing {

class PendingEdits {
public:
    struct Key {
        std::string entity;  // the row's _entity as stored
        int field;
        auto operator<=>(const Key&) const = default;
    };
    using Value = std::optional<std::string>;  // nothing: NULL

    bool empty() const { return edits_.empty(); }
    const Value* find(const Key& key) const
    {
        const auto it = edits_.find(key);
        return it == edits_.end() ? nullptr : &it->second;
    }
    void keep(Key key, Value value) { edits_[std::move(key)] = std::move(value); }
    void drop(const Key& key) { edits_.erase(key); }
    void clear() { edits_.clear(); }
    std::optional<std::pair<Key, Value>> first() const
    {
        if (edits_.empty())
            return std::nullopt;
        return *edits_.begin();
    }

private:
    std::map<Key, Value> edits_;
};

}  // namespace editing
