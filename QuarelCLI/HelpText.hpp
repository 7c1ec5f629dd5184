// The version line and the help text, printed exactly as they stand.
#pragma once

#include <string_view>

#include "platform/Version.hpp"

namespace quarel::cli {


// Printed exactly as it stands when --help appears anywhere or no command is given. Both
// assertions below check this literal, so any edit to it must keep them true: the byte count, and
// the version after the first "ravelith ".
inline constexpr std::string_view helpText =
R"HELP(岚映坊 / ravelith 0.6.0
`quarel` is a compatible command alias; every command below also accepts `ravelith`.
Use --data-dir /absolute/library or QUAREL_DATA_DIR to select an isolated library.

quarel status | capabilities | photos
quarel import /absolute/photo.jpg [/absolute/folder]
quarel inspect PHOTO
quarel select PHOTO
quarel begin PHOTO --name '自然调色'
quarel adjust PHOTO --group GROUP --revision N --values '{"exposure":0.4}'
quarel end PHOTO --group GROUP
quarel undo PHOTO
quarel redo PHOTO
quarel preview PHOTO --output /absolute/preview.png
quarel export PHOTO --output /absolute/output.jpg --format jpeg --quality 0.9 --long-edge 2048
quarel reference PHOTO --output /absolute/reference.png
quarel mask-create PHOTO --group GROUP --revision N --name '人物'
quarel mask-import PHOTO --group GROUP --revision N --input /absolute/mask.png
quarel mask-arm-stroke PHOTO --mask MASK --group GROUP --revision N
quarel mask-stroke PHOTO --mask MASK --group GROUP --revision N --stroke-file /absolute/stroke.json
quarel mask-adjust PHOTO --mask MASK --group GROUP --revision N --values '{"exposure":0.5}'
quarel mask-update PHOTO --mask MASK --group GROUP --revision N --settings '{"inverted":true}'
quarel mask-export PHOTO --mask MASK --output /absolute/mask.png
quarel history PHOTO
quarel checkout PHOTO --node NODE_OR_root
quarel checkpoint PHOTO --name '保存编辑'
quarel batch PHOTO --group GROUP --revision N --operations '[{"kind":"global","values":{"exposure":0.2}}]'
quarel mask-delete PHOTO --mask MASK --group GROUP --revision N
quarel mask-replace PHOTO --mask MASK --input /absolute/mask.png --group GROUP --revision N
quarel raw-cameras --search Canon
quarel preview PHOTO --output /absolute/region.png --region '{"x":0.2,"y":0.2,"width":0.3,"height":0.3}'
PNG/TIFF default to 16-bit. TIFF also accepts --bit-depth 32 (floating point, linear ICC).
quarel project-save PHOTO --path /absolute/edit.quarel
quarel project-open --path /absolute/edit.quarel
quarel verify-original PHOTO
inspect --full true includes history graph. Exports accept --color-space prophoto.
quarel layer-create PHOTO --scope global --name '明暗' --group GROUP --revision N
quarel layer-adjust PHOTO --layer LAYER --values '{"exposure":0.4}' --group GROUP --revision N
quarel layer-rename PHOTO --layer LAYER --name '新名称' --group GROUP --revision N
quarel layer-delete PHOTO --layer LAYER --group GROUP --revision N
quarel layer-order PHOTO --order '["base-global","LAYER"]' --group GROUP --revision N
quarel layer-view PHOTO --layer LAYER --visible false
quarel preview PHOTO --output /absolute/view.png --use-view true
quarel save PHOTO
quarel close-tab PHOTO
All commands return JSON. Preview/export require a new output path.)HELP";

// Counts bytes, not characters: each non-ASCII name and example takes several bytes in the source
// encoding. After changing any line, recount the whole literal and update both the number and the
// message, or the build stops here.
static_assert(helpText.size() == 2744, "the help text is 2,744 bytes");
// find locates the first "ravelith " with a trailing space, which is on the title line; the
// backticked mention after it has no space. Adding 9 skips those nine characters, and the next
// versionText.size() bytes must equal versionText. Raising the version without editing the title
// therefore fails to compile.
static_assert(helpText.substr(helpText.find("ravelith ") + 9, versionText.size()) == versionText,
              "the help text names the current version");

}  // namespace quarel::cli
