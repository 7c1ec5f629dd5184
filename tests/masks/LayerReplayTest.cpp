// The layer stack replayed from a photo's history, including histories that
// only a file could hold (changes to missing layers, unknown kinds, duplicates).
#include <gtest/gtest.h>

#include <functional>

#include "history/EditingOperations.hpp"
#include "history/Navigation.hpp"
#include "masks/LayerReplay.hpp"
#include "records/RecordJson.hpp"

namespace quarel {
namespace {

// Tests rebuild the layer stack with layers, masks and layersWithoutStrokes from histories stored
// through photoWith. These histories skip the checks, so they can hold changes that applyMask
// would refuse. Helpers build whole edits and single changes, ids reduces a stack to its layer
// ids, and the two text overloads turn a photo or a stack into compact JSON. Replays and stored
// histories are then compared by content alone, whichever copies happen to share stroke points.
// The cases cover merging, creation defaults, deletion, replacement, ordering, settings, undo and
// branches, duplicate ids, and how far a changed stroke reaches.
Edit step(Values values, std::vector<MaskChange> changes = {}) {
    Edit edit("user", "步骤", std::move(values));
    // maskChanges is set only when there are changes, so an edit with none keeps the field as
    // Edit's constructor leaves it.
    if (!changes.empty()) edit.maskChanges = std::move(changes);
    return edit;
}

Edit changes(std::vector<MaskChange> list) {
    return step({}, std::move(list));
}

// Commits each edit as it stands, unchecked, as a stored history may hold it.
Photo photoWith(const std::vector<Edit>& edits) {
    Photo photo("/photos/a.jpg");
    for (const Edit& edit : edits) commit(photo, edit, false);
    return photo;
}

MaskChange create(std::string id, std::optional<std::string> name = std::nullopt) {
    return MaskChange("create", std::move(id), std::move(name));
}

MaskChange strokeOn(std::string id, double x) {
    MaskChange change("stroke", std::move(id));
    change.stroke = BrushStroke{{{x, 0.5}}, 0.05, 0.5, 1, "add"};
    return change;
}

MaskChange order(std::vector<std::string> ids) {
    MaskChange change("order", "");
    change.order = std::move(ids);
    return change;
}

std::vector<std::string> ids(const std::vector<PhotoMask>& stack) {
    std::vector<std::string> result;
    for (const PhotoMask& layer : stack) result.push_back(layer.id);
    return result;
}

using Ids = std::vector<std::string>;

// The stored form, independent of which copies share their points.
std::string text(const Photo& photo) {
    return compactJson(toJson(photo));
}

// Serializes each layer the same way text(photo) serializes the photo, so stacks and photos are
// compared in their stored form.
std::string text(const std::vector<PhotoMask>& stack) {
    Json array = Json::array();
    for (const PhotoMask& layer : stack) array.push_back(toJson(layer));
    return compactJson(array);
}

TEST(LayerReplay, PhotoWithoutEditsHasOnlyTheBaseLayer) {
    std::vector<PhotoMask> stack = layers(Photo("/photos/a.jpg"));
    PhotoMask base;
    base.id = "base-global";
    base.name = "全局";
    base.scope = "global";
    EXPECT_EQ(stack, std::vector<PhotoMask>{base});
    // masks leaves out global layers, so a photo with only the base layer has none.
    EXPECT_TRUE(masks(Photo("/photos/a.jpg")).empty());
}

TEST(LayerReplay, PhotoWideValuesMergeKeyByKeyIntoTheBaseLayer) {
    // Later values override earlier ones key by key: exposure 0.5 then 0.2 gives 0.2, and contrast
    // 10 is added beside it.
    Photo photo = photoWith({step({{"exposure", 0.5}}), step({{"exposure", 0.2}, {"contrast", 10}})});
    EXPECT_EQ(layers(photo)[0].values, (Values{{"exposure", 0.2}, {"contrast", 10}}));

    // Values first, then the changes of the same edit.
    MaskChange adjust("adjust", "base-global");
    adjust.values = Values{{"exposure", 0.9}};
    // Within one edit the photo-wide exposure 0.1 is applied first, so the base-global adjust's
    // 0.9 replaces it.
    photo = photoWith({step({{"exposure", 0.1}}, {adjust})});
    EXPECT_EQ(layers(photo)[0].values, (Values{{"exposure", 0.9}}));
}

TEST(LayerReplay, CreatedLayersAndTheirDefaults) {
    MaskChange imported("create", "m2");
    imported.imagePath = "/masks/m2.png";
    imported.values = Values{{"exposure", 1}};  // plays no part in a creation
    Photo photo = photoWith({changes({create("m1"), MaskChange("create-global", "g1"), imported})});
    std::vector<PhotoMask> stack = layers(photo);
    ASSERT_EQ(ids(stack), (Ids{"base-global", "m1", "g1", "m2"}));
    EXPECT_EQ(stack[1].name, "蒙版");
    EXPECT_FALSE(stack[1].scope);
    EXPECT_EQ(stack[2].name, "全局调整");
    EXPECT_EQ(stack[2].scope, "global");
    EXPECT_EQ(stack[3].imagePath, "/masks/m2.png");
    EXPECT_TRUE(stack[3].values.empty());
    // masks keeps only non-global layers, so g1 drops out and m1 and m2 remain in stack order.
    EXPECT_EQ(ids(masks(photo)), (Ids{"m1", "m2"}));
}

TEST(LayerReplay, DeletedBaseLayerDropsLaterPhotoWideValues) {
    Photo photo = photoWith({changes({create("m1")}), changes({MaskChange("delete", "base-global")}),
                             step({{"exposure", 1}})});
    EXPECT_EQ(ids(layers(photo)), Ids{"m1"});
    EXPECT_EQ(ids(masks(photo)), Ids{"m1"});
    // With the base layer gone, the later photo-wide exposure has no layer to land on, so values
    // are empty.
    EXPECT_TRUE(values(photo).empty());

    photo = photoWith({changes({MaskChange("delete", "base-global")})});
    EXPECT_TRUE(layers(photo).empty());
}

TEST(LayerReplay, StrokesReplaceAndChangesToMissingLayers) {
    MaskChange replace("replace", "m1");
    replace.imagePath = "/masks/new.png";
    Photo photo = photoWith({changes({create("m1"), strokeOn("m1", 0.1), strokeOn("m1", 0.2)}),
                             changes({replace, strokeOn("m1", 0.3), strokeOn("gone", 0.4)}),
                             changes({MaskChange("fill", "m1"), MaskChange("stroke", "m1")})});
    std::vector<PhotoMask> stack = layers(photo);
    ASSERT_EQ(ids(stack), (Ids{"base-global", "m1"}));
    // replace clears m1's earlier strokes, which leaves only the 0.3 stroke. The stroke on "gone",
    // the unknown "fill" kind and a stroke change without a stroke are all skipped.
    ASSERT_EQ(stack[1].strokes.size(), 1u);
    EXPECT_EQ(stack[1].strokes[0].points[0].x, 0.3);
    EXPECT_EQ(stack[1].imagePath, "/masks/new.png");

    // The cheap replay differs only by leaving strokes out.
    std::vector<PhotoMask> outline = layersWithoutStrokes(photo);
    // Clearing strokes from the full replay must give exactly the stroke-free replay.
    stack[1].strokes.clear();
    EXPECT_EQ(outline, stack);
}

TEST(LayerReplay, OrderChanges) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> order;
        Ids expected;
    };
    // Replay takes the order list as given: a repeated id gives two copies, ids left out are
    // dropped and unknown ids are skipped. Without an order the stack stays in creation order.
    const Case cases[] = {
        {"reversed", Ids{"b", "a", "base-global"}, {"b", "a", "base-global"}},
        {"only some ids", Ids{"b", "base-global"}, {"b", "base-global"}},
        {"an id twice", Ids{"a", "a", "b", "base-global"}, {"a", "a", "b", "base-global"}},
        {"unknown ids skipped", Ids{"x", "a"}, {"a"}},
        {"without order", std::nullopt, {"base-global", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaskChange change("order", "");
        change.order = c.order;
        Photo photo = photoWith({changes({create("a"), create("b"), strokeOn("a", 0.5), change})});
        std::vector<PhotoMask> stack = layers(photo);
        EXPECT_EQ(ids(stack), c.expected);
        for (const PhotoMask& layer : stack)
            EXPECT_EQ(layer.strokes.size(), layer.id == "a" ? 1u : 0u) << layer.id;
    }
}

TEST(LayerReplay, SettingsChangeOnlyWhatTheyCarry) {
    MaskChange first("settings", "m1", "天空");
    first.enabled = false;
    first.inverted = true;
    first.feather = 0.1;
    first.refinements = Values{{"lumaMax", 0.9}, {"colorHue", 0.3}};
    MaskChange second("settings", "m1");
    second.refinements = Values{{"lumaMin", 0.2}, {"colorHue", 0.4}};
    Photo photo = photoWith({changes({create("m1"), first}), changes({second})});
    const PhotoMask layer = layers(photo)[1];
    EXPECT_EQ(layer.name, "天空");
    EXPECT_FALSE(layer.enabled);
    EXPECT_TRUE(layer.inverted);
    EXPECT_EQ(layer.feather, 0.1);
    // Fields the second change leaves unset keep the first change's values. Refinements merge key
    // by key: colorHue 0.3 becomes 0.4, lumaMin is added and lumaMax stays.
    EXPECT_EQ(layer.refinements, (Values{{"lumaMax", 0.9}, {"lumaMin", 0.2}, {"colorHue", 0.4}}));
}

TEST(LayerReplay, FollowsTheCursorThroughUndoAndBranches) {
    Photo photo = photoWith({changes({create("m1")})});
    MaskChange adjust("adjust", "m1");
    adjust.values = Values{{"contrast", 10}};
    commit(photo, changes({adjust}), false);
    EXPECT_EQ(layers(photo)[1].values, (Values{{"contrast", 10}}));
    // The first undo takes back the adjust and the second takes back m1's creation, so replay
    // follows the current position, not the latest step.
    undo(photo);
    EXPECT_TRUE(layers(photo)[1].values.empty());
    undo(photo);
    EXPECT_EQ(layers(photo).size(), 1u);

    // A branch where m1 was never created skips every change to it.
    commit(photo, changes({adjust, strokeOn("m1", 0.5)}), false);
    EXPECT_EQ(ids(layers(photo)), Ids{"base-global"});
}

TEST(LayerReplay, DuplicateIdsFromAFileDoNotBreakTheReplay) {
    MaskChange adjust("adjust", "d");
    adjust.values = Values{{"contrast", 5}};
    Photo photo = photoWith({changes({create("d", "一"), create("d", "二"), adjust, strokeOn("d", 0.5),
                                      order({"d", "base-global"}), MaskChange("delete", "d")})});
    EXPECT_EQ(ids(layers(photo)), Ids{"base-global"});

    photo = photoWith({changes({create("d", "一"), create("d", "二"), adjust})});
    std::vector<PhotoMask> stack = layers(photo);
    ASSERT_EQ(stack.size(), 3u);
    // Each change to a duplicated id reaches only the first layer with that id.
    EXPECT_EQ(stack[1].values, (Values{{"contrast", 5}})) << "the first layer with the id is the one changed";
    EXPECT_TRUE(stack[2].values.empty());
}

// Replayed strokes share their points with the history and with each other;
// a change made on any side must stay there.
TEST(LayerReplay, ChangedStrokesStayWhereTheyWereChanged) {
    struct Case {
        const char* name;
        std::function<void(BrushStroke&)> change;
    };
    const Case cases[] = {
        {"point added", [](BrushStroke& s) { s.points.push_back({0.9, 0.9}); }},
        {"points replaced", [](BrushStroke& s) { s.points.assign(3, {0.1, 0.2}); }},
        {"points cleared", [](BrushStroke& s) { s.points.clear(); }},
        {"stroke replaced", [](BrushStroke& s) { s = BrushStroke{{{0.7, 0.7}}, 0.1, 1, 1, "erase"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order names m1 twice, so the replay holds two copies of it.
        Photo photo = photoWith({changes({create("m1"), strokeOn("m1", 0.1), order({"m1", "base-global", "m1"})})});
        const std::string stored = text(photo);
        std::vector<PhotoMask> replayed = layers(photo);
        ASSERT_EQ(ids(replayed), (Ids{"m1", "base-global", "m1"}));
        const std::string replayedText = text(replayed);
        // Captures the second copy of m1 before the first is changed, to show the two copies do
        // not share stroke points.
        const std::string otherCopyText = text(std::vector{replayed[2]});

        // Changing the first copy's stroke must not reach the other copy, a fresh replay or the
        // stored photo.
        c.change(replayed[0].strokes[0]);
        EXPECT_NE(text(replayed), replayedText);
        EXPECT_EQ(text(std::vector{replayed[2]}), otherCopyText) << "the other copy in the same replay";
        EXPECT_EQ(text(layers(photo)), replayedText) << "a later replay";
        EXPECT_EQ(text(photo), stored);

        const std::vector<PhotoMask> earlier = layers(photo);
        // maskChanges index 1 is the strokeOn change. Editing it changes later replays but must
        // leave a replay made earlier as it was.
        c.change(*photo.timeline->front().edit.maskChanges->at(1).stroke);
        EXPECT_EQ(text(earlier), replayedText) << "a replay made before the history changed";
        EXPECT_NE(text(layers(photo)), replayedText);
    }
}

}  // namespace
}  // namespace quarel
