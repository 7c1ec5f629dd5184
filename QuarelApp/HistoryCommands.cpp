// Commands that read or move a photo's history and the agent's adjustment
// groups. Writes are the agent's unless the request names the person as
// their source.
#include "Commands.hpp"
#include "PhotoView.hpp"
#include "history/AdjustmentGroups.hpp"
#include "history/EditingOperations.hpp"
#include "history/Navigation.hpp"

namespace quarel::app {

// Walks the catalogue in Parameter::all() order, not the order of `values`, and skips keys that
// are not in it. For example, with four catalogued keys set, the first three are joined with "、"
// and then "等" is added; with exactly three set, no "等" is added, because the check only fires
// when a fourth match turns up.
std::string adjustmentName(const Values& values) {
    std::string name;
    int listed = 0;
    for (const auto& parameter : Parameter::all()) {
        if (!values.count(parameter.key)) continue;
        if (listed == 3) return name + "等";
        name += (listed++ ? "、" : "") + parameter.name;
    }
    // Reached with an empty name when `values` is empty or holds only keys outside the catalogue.
    return name.empty() ? "调整" : name;
}

namespace {

// Reads the photo after the command's update has run, so the answer shows its new state.
Json withPhoto(Json answer, Context& context) {
    answer["photo"] = photoJson(context.photo());
    return answer;
}

}  // namespace

Json inspect(Context& context) {
    // The previews' overrides are the service's, not the photo's: beside it, so a new view starts from them.
    auto view = context.state.layerViews.find(context.photo().id);
    return Json{{"photo", photoJson(context.photo(), context.args.boolean("full"))},
                {"view", view == context.state.layerViews.end() ? Json::object() : Json(view->second)}};
}

Json beginGroup(Context& context) {
    std::string name = context.args.string("name");
    std::string group;
    // The group id is known only inside the update, so it is captured by reference and recorded in
    // agentGroups afterwards, keyed by the photo.
    context.update([&](Photo& photo) { group = begin(photo, name); });
    context.state.agentGroups[context.photo().id] = group;
    return withPhoto(Json{{"group", group}}, context);
}

Json adjust(Context& context) {
    Values values = context.args.values("values");
    auto group = context.args.optionalString("group");
    auto revision = context.args.optionalInteger("revision");
    const std::string source = context.args.string("source");
    // update hands back the photo as it was before the change, and the summary compares that with
    // the current photo.
    Photo before = context.update(
        [&](Photo& photo) { apply(photo, values, source, adjustmentName(values), group, revision); });
    return withPhoto(Json{{"summary", summaryJson(before, context.photo(), source)}}, context);
}

Json endGroup(Context& context) {
    std::string group = context.args.string("group");
    // Read before end() runs, so the summary is measured from the group's start as recorded while
    // the group was open.
    auto start = context.photo().groupStart;
    context.update([&](Photo& photo) { end(photo, group); });
    // Only reached once the update has returned.
    context.state.agentGroups.erase(context.photo().id);
    return withPhoto(Json{{"summary", lineSummaryJson(context.photo(), start)}}, context);
}

Json undoStep(Context& context) {
    context.update([](Photo& photo) { undo(photo); });
    return withPhoto(Json::object(), context);
}

Json redoStep(Context& context) {
    context.update([](Photo& photo) { redoLast(photo); });
    return withPhoto(Json::object(), context);
}

Json history(Context& context) {
    // One flag sets the detail of both the history and the photo.
    const bool full = context.args.boolean("full");
    return Json{{"history", historyJson(context.photo(), full)}, {"photo", photoJson(context.photo(), full)}};
}

Json checkoutNode(Context& context) {
    std::string node = context.args.string("node");
    std::optional<std::string> target;
    // "root" is passed as no target; any other text is passed as a node id.
    if (node != "root") target = node;
    context.update([&](Photo& photo) { checkout(photo, target); });
    return withPhoto(Json::object(), context);
}

Json checkpointNode(Context& context) {
    std::string name = context.args.string("name");
    const std::string source = context.args.string("source");
    context.update([&](Photo& photo) { checkpoint(photo, name, source); });
    return withPhoto(Json::object(), context);
}

Json save(Context& context) {
    std::string name = context.args.string("name");
    context.update([&](Photo& photo) { markSaved(photo, name); });
    return withPhoto(Json::object(), context);
}

}  // namespace quarel::app
