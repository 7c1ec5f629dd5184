// JSON coding of the records (being written).
#include "records/RecordJson.hpp"

#include "platform/Error.hpp"

namespace quarel {

#define QUAREL_STUB(T) \
    Json toJson(const T&) { throw QuarelError("not yet"); } \
    template <> T fromJson<T>(const Json&, const JsonLocation&) { throw QuarelError("not yet"); }
QUAREL_STUB(MaskPoint)
QUAREL_STUB(BrushStroke)
QUAREL_STUB(PhotoMask)
QUAREL_STUB(MaskChange)
QUAREL_STUB(Edit)
QUAREL_STUB(HistoryNode)
QUAREL_STUB(HistoryRecord)
QUAREL_STUB(HistoryPosition)
QUAREL_STUB(HistoryAction)
QUAREL_STUB(Photo)

}  // namespace quarel
