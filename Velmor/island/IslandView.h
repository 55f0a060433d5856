#pragma once
// What the expanded island shows. The value is kept while the island is compact or hidden.

#include <string_view>

namespace velmor {

enum class IslandView { Home, Card, Page };

constexpr std::string_view rawValue(IslandView view) {
    switch (view) {
        case IslandView::Home:
            return "home";
        case IslandView::Card:
            return "card";
        case IslandView::Page:
            return "page";
    }
    return "home";
}

}  // namespace velmor
