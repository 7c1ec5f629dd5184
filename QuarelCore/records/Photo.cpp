// Constructors of the photo and history records and the photo's file name.
#include "records/Photo.hpp"

#include "platform/Files.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

// Every default-constructed edit gets a fresh id and today's date. Its source, name and values are
// left empty.
Edit::Edit() : id(newUUID()), date(Date::now()) {}

Edit::Edit(std::string source, std::string name, Values values)
    : id(newUUID()),
      source(std::move(source)),
      name(std::move(name)),
      values(std::move(values)),
      date(Date::now()) {}

HistoryNode::HistoryNode() : id(newUUID()) {}

// The node gets its own fresh id, separate from the id of the edit it carries.
HistoryNode::HistoryNode(std::optional<std::string> parent, Edit edit)
    : id(newUUID()), parent(std::move(parent)), edit(std::move(edit)) {}

HistoryRecord::HistoryRecord() : id(newUUID()), date(Date::now()) {}

HistoryRecord::HistoryRecord(std::string node, std::string name, std::string source)
    : id(newUUID()),
      node(std::move(node)),
      name(std::move(name)),
      source(std::move(source)),
      date(Date::now()) {}

Photo::Photo() : id(newUUID()) {}

// Only this constructor sets processingVersion. Photo() leaves it absent.
Photo::Photo(std::string path)
    : id(newUUID()), path(std::move(path)), processingVersion(currentProcessingVersion) {}

// path is the managed copy for a preserved photo, so this returns that copy's file name, not the
// name from originalPath.
std::string Photo::name() const { return fileName(path); }

}  // namespace quarel
