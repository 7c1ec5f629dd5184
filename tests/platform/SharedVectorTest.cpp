// Copies of a SharedVector behave as separate vectors, and its JSON form is
// the plain vector's, refusals included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/JsonCoding.hpp"
#include "platform/SharedVector.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;
using Numbers = std::vector<double>;

// Checks that SharedVector keeps the value semantics of a plain vector while its copies start out
// sharing one buffer: changing one copy leaves every other copy as it was, copies compare by their
// elements, and JSON encoding and decoding give exactly the text and refusals of
// std::vector<double>. The JSON cases compare the two types side by side rather than against fixed
// strings, so the plain vector's behaviour is the specification.
TEST(SharedVector, ChangingOneCopyLeavesTheOthers) {
    struct Case {
        const char* name;
        std::function<void(SharedVector<double>&)> change;
        Numbers expected;
    };
    const Case cases[] = {
        {"push_back", [](auto& v) { v.push_back(4); }, {1, 2, 3, 4}},
        {"assign", [](auto& v) { v.assign(2, 7); }, {7, 7}},
        {"clear", [](auto& v) { v.clear(); }, {}},
        {"clear, then push_back", [](auto& v) { v.clear(); v.push_back(5); }, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedVector<double> original = Numbers{1, 2, 3};
        SharedVector<double> changed = original;
        // copyOfChanged is taken before the change, so it must still equal original afterwards,
        // showing the change did not reach the buffer the two share.
        SharedVector<double> copyOfChanged = changed;
        c.change(changed);
        EXPECT_EQ(changed.vector(), c.expected);
        EXPECT_EQ(original.vector(), (Numbers{1, 2, 3}));
        EXPECT_EQ(copyOfChanged, original);
        // The changed copy owns its buffer now; a copy made afterwards is cut off again.
        SharedVector<double> later = changed;
        changed.push_back(9);
        // later keeps the expected elements while changed grows by one; for push_back that is
        // {1,2,3,4} against five elements.
        EXPECT_EQ(later.vector(), c.expected);
        EXPECT_EQ(changed.size(), c.expected.size() + 1);
    }
}

TEST(SharedVector, EqualByElements) {
    const SharedVector<double> a = Numbers{1, 2};
    EXPECT_EQ(a, SharedVector<double>(Numbers{1, 2}));
    // A default-constructed SharedVector equals one built from an empty vector.
    EXPECT_EQ(SharedVector<double>(), SharedVector<double>(Numbers{}));
    EXPECT_NE(a, SharedVector<double>(Numbers{1, 3}));
    EXPECT_NE(a, SharedVector<double>(Numbers{1}));
}

TEST(SharedVector, JsonFormIsTheVectors) {
    struct Case {
        const char* text;
    };
    const Case cases[] = {{"[]"}, {"[1,2.5,-3e-7]"}, {"[1,true]"}, {"{}"}, {"\"1\""}, {"null"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonLocation at{"f.json", "list"};
        auto asText = [&](auto value) {
            // Each lambda joins the refusal text, or refusalOf's marker for nothing thrown, with
            // the value encoded again, so both the error and what the value holds after a failed
            // decode must match the plain vector's.
            return refusalOf([&] { value = decodeJsonText<decltype(value)>(c.text, at); }) + "|" +
                   encodeJsonText(value);
        };
        auto asTree = [&](auto value) {
            return refusalOf([&] { value = decodeJsonTree<decltype(value)>(parseJson(c.text), at); }) + "|" +
                   compactJson(encodeJsonTree(value));
        };
        EXPECT_EQ(asText(SharedVector<double>()), asText(Numbers()));
        EXPECT_EQ(asTree(SharedVector<double>()), asTree(Numbers()));
    }
    // NaN cannot be encoded, and the refusal must read the same for both types.
    EXPECT_EQ(refusalOf([] { encodeJsonText(SharedVector<double>(Numbers{1, std::nan("")})); }),
              refusalOf([] { encodeJsonText(Numbers{1, std::nan("")}); }));
}

}  // namespace
}  // namespace quarel
