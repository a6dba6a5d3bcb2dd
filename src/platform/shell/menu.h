#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qorvel::shell {

// A pop-up menu: entries with a label and the action that a click on them runs, each click on a new
// thread of its own.
class Menu {
public:
    struct Entry {
        std::string label;
        std::function<void()> action;
    };

    void add(std::string label, std::function<void()> action) {
        entries_.push_back({std::move(label), std::move(action)});
    }

    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

    // The command that a click on the entry at `index` sends to the window that owns the open menu.
    static constexpr unsigned commandId(std::size_t index) {
        return firstCommandId + static_cast<unsigned>(index);
    }
    static constexpr unsigned firstCommandId = 1;

private:
    std::vector<Entry> entries_;
};

}  // namespace qorvel::shell
