// Mask change construction and its history label.
#include "masks/MaskChange.hpp"

namespace quarel {

// Parameters take `refinements` before `order`, but the initializer list follows the field order,
// so each argument still lands in its own field.
MaskChange::MaskChange(std::string kind, std::string mask, std::optional<std::string> name,
                       std::optional<std::string> imagePath, std::optional<BrushStroke> stroke,
                       std::optional<Values> values, std::optional<bool> enabled,
                       std::optional<bool> inverted, std::optional<double> feather,
                       std::optional<Values> refinements, std::optional<std::vector<std::string>> order)
    : kind(std::move(kind)),
      mask(std::move(mask)),
      name(std::move(name)),
      imagePath(std::move(imagePath)),
      stroke(std::move(stroke)),
      values(std::move(values)),
      enabled(enabled),
      inverted(inverted),
      feather(feather),
      order(std::move(order)),
      refinements(std::move(refinements)) {}

// Kinds are matched exactly; "replace", "settings" and any unrecognised kind share the last label,
// while "create" and "stroke" pick theirs by whether an image path is set or the stroke's mode is
// "erase".
std::string MaskChange::summary() const {
    if (kind == "create-global") return "新建全局图层";
    if (kind == "order") return "图层排序";
    if (kind == "delete") return "删除图层";
    if (kind == "create") return imagePath ? "导入图片蒙版" : "新建画笔蒙版";
    if (kind == "stroke") return stroke && stroke->mode == "erase" ? "擦除蒙版" : "绘制蒙版";
    if (kind == "adjust") return "局部调整";
    return "蒙版设置";
}

}  // namespace quarel
