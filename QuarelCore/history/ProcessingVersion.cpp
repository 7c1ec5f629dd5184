// Processing version checks and the upgraded copy.
#include "history/ProcessingVersion.hpp"

#include "history/AdjustmentGroups.hpp"
#include "platform/Error.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

bool supportsProcessingVersion(const Photo& photo) {
    // An exact match is required, so an absent, older or newer version is unsupported.
    return photo.processingVersion == Photo::currentProcessingVersion;
}

std::string processingVersionLabel(const Photo& photo) {
    return photo.processingVersion ? std::to_string(*photo.processingVersion) : "未记录";
}

// The message names both the stored version and the supported one.
void validateProcessingVersion(const Photo& photo) {
    if (supportsProcessingVersion(photo)) return;
    throw QuarelError("工程处理版本为 " + processingVersionLabel(photo) + "，当前支持版本 " +
                      std::to_string(Photo::currentProcessingVersion) + "。请使用原版本打开，或创建新版副本。");
}

Photo upgradedProcessingCopy(const Photo& photo) {
    Photo copy = photo;
    // A new id makes the copy a separate photo; the group is closed on the copy only, and `photo`
    // is untouched.
    copy.id = newUUID();
    interrupt(copy);
    copy.processingVersion = Photo::currentProcessingVersion;
    return copy;
}

}  // namespace quarel
