// Opening and closing adjustment groups.
#include "history/AdjustmentGroups.hpp"

#include "history/EditingOperations.hpp"
#include "history/Migration.hpp"
#include "history/ProcessingVersion.hpp"
#include "platform/Error.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

namespace {

const std::string defaultGroupName = "Agent 调整";

// The revision moves first, so at the limit close throws with the group still open. A group whose
// cursor never moved leaves no named record.
void close(Photo& photo) {
    advanceRevision(photo);
    if (photo.cursor != photo.groupStart)
        checkpoint(photo, photo.pendingGroupName.value_or(defaultGroupName), agentSource);
    photo.group.reset();
    photo.groupStart.reset();
    photo.pendingGroupName.reset();
}

}  // namespace

std::string begin(Photo& photo, const std::string& name) {
    validateProcessingVersion(photo);
    migrate(photo);
    if (photo.group) throw QuarelError("已有执行中的调整组");
    advanceRevision(photo);
    photo.group = newUUID();
    // close compares the cursor with this to decide whether the group made any step.
    photo.groupStart = photo.cursor;
    photo.pendingGroupName = name;
    return *photo.group;
}

void end(Photo& photo, const std::string& groupID) {
    // A wrong or stale id is reported as a closed group, as is a photo with no group open.
    if (!photo.group || *photo.group != groupID) throw QuarelError("调整组已关闭");
    close(photo);
}

void interrupt(Photo& photo) {
    if (photo.group) close(photo);
}

}  // namespace quarel
