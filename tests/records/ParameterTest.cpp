// The parameter catalogue's rows and the validation of values dictionaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "platform/Error.hpp"
#include "platform/Unicode.hpp"
#include "records/Parameter.hpp"
#include "support/TestSupport.hpp"

namespace quarel {
namespace {

using test::refusalOf;

TEST(ParameterCatalogue, ListsHoldTheirRowsInOrder) {
    // 6 + 4 + 4 + 24 + 5 = 43 rows. The hsl list holds 8 colours times hue, saturation and
    // luminance.
    EXPECT_EQ(Parameter::light().size(), 6u);
    EXPECT_EQ(Parameter::color().size(), 4u);
    EXPECT_EQ(Parameter::detail().size(), 4u);
    EXPECT_EQ(Parameter::hsl().size(), 24u);
    EXPECT_EQ(Parameter::curve().size(), 5u);

    const auto& all = Parameter::all();
    ASSERT_EQ(all.size(), 43u);
    EXPECT_EQ(all.front(), Parameter("exposure", "曝光", -3, 3, 0));
    // Index 14 = 6 + 4 + 4 is the first hsl row. Rows run colour by colour, so 15 is red
    // saturation, 17 is orange hue and 37 = 14 + 23 is the last hsl row.
    EXPECT_EQ(all[14], Parameter("hsl.red.hue", "色相", -100, 100, 0));
    EXPECT_EQ(all[15].key, "hsl.red.saturation");
    EXPECT_EQ(all[17].key, "hsl.orange.hue");
    EXPECT_EQ(all[37], Parameter("hsl.magenta.luminance", "明度", -100, 100, 0));
    EXPECT_EQ(all.back(), Parameter("curve.white", "白点", -100, 100, 0));
    EXPECT_EQ(Parameter::detail()[3], Parameter("rotation", "旋转", -180, 180, 0));
    EXPECT_EQ(Parameter::detail()[0], Parameter("sharpness", "锐化", 0, 100, 0));

    EXPECT_EQ(Parameter::colors(), (std::vector<std::string>{"red", "orange", "yellow", "green", "aqua",
                                                             "blue", "purple", "magenta"}));
}

TEST(ParameterCatalogue, KeysAreUniqueAndEveryStartIsZeroWithinRange) {
    std::set<std::string> keys;
    for (const Parameter& p : Parameter::all()) {
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        EXPECT_EQ(p.initial, 0) << p.key;
        EXPECT_LE(p.min, p.initial) << p.key;
        EXPECT_GE(p.max, p.initial) << p.key;
    }
    // Shared display name, different keys.
    EXPECT_EQ(Parameter::find("saturation")->name, Parameter::find("hsl.blue.saturation")->name);
    // Lookup is case-sensitive and returns nullptr for a key that is not in the catalogue.
    EXPECT_EQ(Parameter::find("Exposure"), nullptr);
}

TEST(ParameterCatalogue, GroupsNameTheListsInListingOrder) {
    std::vector<std::string> names;
    std::vector<Parameter> rows;
    for (const ParameterGroup& group : Parameter::groups()) {
        names.push_back(group.name);
        rows.insert(rows.end(), group.rows.begin(), group.rows.end());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"light", "color", "detail", "hsl", "curve"}));
    // Address equality: the group's rows are the same vector object that hsl() returns, not a
    // copy.
    EXPECT_EQ(&Parameter::groups()[3].rows, &Parameter::hsl());
    EXPECT_EQ(rows, Parameter::all());
}

TEST(ParameterCatalogue, ListsAreBuiltOnce) {
    EXPECT_EQ(&Parameter::all(), &Parameter::all());
    // Each call returns the same object with the same storage, so the catalogue is not rebuilt.
    EXPECT_EQ(Parameter::all().data(), Parameter::all().data());
}

TEST(ParameterValidate, AcceptsAndRefusesByRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        Values values;
        const char* error;  // null: valid
    };
    const Case cases[] = {
        {{{"exposure", 3}}, nullptr},
        {{{"exposure", -3}}, nullptr},
        {{{"exposure", 3.0001}}, "参数无效或超出范围：exposure"},
        {{{"sharpness", -1}}, "参数无效或超出范围：sharpness"},
        {{{"rotation", -180}}, nullptr},
        {{{"rotation", 180.5}}, "参数无效或超出范围：rotation"},
        {{{"Exposure", 0.5}}, "参数无效或超出范围：Exposure"},
        {{{"hsl.pink.hue", 10}}, "参数无效或超出范围：hsl.pink.hue"},
        {{{"hsl.aqua.luminance", -100}}, nullptr},
        {{{"contrast", nan}}, "参数无效或超出范围：contrast"},
        {{{"curve.mid", infinity}}, "参数无效或超出范围：curve.mid"},
        {{{"whites", -infinity}}, "参数无效或超出范围：whites"},
        {{}, "没有调整参数"},
        {{{"exposure", 1}, {"vignette", 101}}, "参数无效或超出范围：vignette"},
        {{{"", 0}}, "参数无效或超出范围："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.empty() ? "(empty)" : c.values.rbegin()->first);
        Values before = c.values;
        if (c.error) {
            EXPECT_EQ(refusalOf([&] { Parameter::validate(c.values); }), c.error);
        } else {
            EXPECT_NO_THROW(Parameter::validate(c.values));
        }
        // NaN never compares equal to itself, so an unchanged dictionary holding NaN would still
        // fail the equality check; those cases skip it.
        if (!c.values.empty() && std::isnan(c.values.begin()->second)) continue;
        // Validation must leave the caller's dictionary unchanged.
        EXPECT_EQ(c.values, before);
    }
}

TEST(ParameterValidate, ARefusalLeadsToTheFix) {
    struct Case {
        std::string key;
        double value;
        // A known key carries its catalogue row, giving the allowed range; an unknown key carries
        // suggestions instead.
        std::optional<Range> range;            // a key of the catalogue
        std::vector<std::string> suggestions;  // otherwise
    };
    const Case cases[] = {
        {"exposure", 4, Range{-3, 3}, {}},
        {"hsl.aqua.luminance", -101, Range{-100, 100}, {}},
        {"exposur", 1, std::nullopt, {"exposure"}},
        {"EXPOSURE", 1, std::nullopt, {"exposure"}},
        {"contarst", 1, std::nullopt, {"contrast"}},  // two letters swapped
        {"hsl.red.hu", 1, std::nullopt, {"hsl.red.hue"}},
        {"curve.shadows", 1, std::nullopt, {"curve.shadow"}},
        {"hsl.re.saturation", 1, std::nullopt, {"hsl.red.saturation", "hsl.green.saturation", "hsl.blue.saturation"}},
        {"hsl.xxx.hue", 1, std::nullopt, {}},
        {"blak", 1, std::nullopt, {}},  // two edits in four letters is another word
        {"brightness", 1, std::nullopt, {}},
        {"", 1, std::nullopt, {}},
        {std::string(1 << 20, 'e'), 1, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 40));
        try {
            Parameter::validate({{c.key, c.value}});
            ADD_FAILURE() << "accepted";
        } catch (const ParameterRefused& refused) {
            EXPECT_EQ(refused.message(), "参数无效或超出范围：" + excerpt(c.key));
            // The refusal either points at a catalogue row or it does not, and this must match
            // whether the case expects a range.
            ASSERT_EQ(refused.parameter != nullptr, c.range.has_value());
            if (c.range) {
                EXPECT_EQ(refused.parameter->min, c.range->min);
                EXPECT_EQ(refused.parameter->max, c.range->max);
            }
            EXPECT_EQ(refused.suggestions, c.suggestions);
        }
    }
}

TEST(ParameterValues, AMissingKeyReadsAsGiven) {
    const Values values = {{"lumaMax", 0.5}};
    EXPECT_EQ(valueOf(values, "lumaMax", 1), 0.5);
    // A missing key reads as 0 unless a default is passed.
    EXPECT_EQ(valueOf(values, "lumaMin"), 0);
    EXPECT_EQ(valueOf({}, "lumaMax", 1), 1);
}

}  // namespace
}  // namespace quarel
