#pragma once
// Each record of a tuple, encoded through the record coder and decoded again, comes back equal.

#include <gtest/gtest.h>

#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "shared/json/RecordCoding.h"

namespace velmor::test {

template <typename... Records>
void expectEachComesBack(const std::tuple<Records...>& records) {
    std::apply(
        [](const auto&... record) {
            const auto one = [](const auto& value) {
                using R = std::decay_t<decltype(value)>;
                auto text = RecordCoding::encode(value);
                ASSERT_TRUE(text) << typeid(R).name();
                EXPECT_EQ(RecordCoding::decode<R>(text), value) << *text;
            };
            (one(record), ...);
        },
        records);
}

}  // namespace velmor::test
