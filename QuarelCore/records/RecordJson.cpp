// The records' JSON trees, derived from their field descriptions.
#include "records/RecordJson.hpp"

#include "platform/JsonCoding.hpp"
#include "records/RecordFields.hpp"

namespace quarel {

// For each record type, this defines the toJson overload and the fromJson specialisation declared
// in RecordJson.hpp. Both delegate to the tree coders, which work from that type's describeFields.
#define QUAREL_RECORD_JSON(Record)                                      \
    Json toJson(const Record& value) { return encodeJsonTree(value); }  \
    template <>                                                         \
    Record fromJson<Record>(const Json& json, const JsonLocation& at) { \
        return decodeJsonTree<Record>(json, at);                        \
    }

// Each record type declared in RecordJson.hpp needs its line here. A declared specialisation with
// no line would fail only at link time.
QUAREL_RECORD_JSON(MaskPoint)
QUAREL_RECORD_JSON(BrushStroke)
QUAREL_RECORD_JSON(PhotoMask)
QUAREL_RECORD_JSON(MaskChange)
QUAREL_RECORD_JSON(Edit)
QUAREL_RECORD_JSON(HistoryNode)
QUAREL_RECORD_JSON(HistoryRecord)
QUAREL_RECORD_JSON(HistoryPosition)
QUAREL_RECORD_JSON(HistoryAction)
QUAREL_RECORD_JSON(Photo)

#undef QUAREL_RECORD_JSON

}  // namespace quarel
