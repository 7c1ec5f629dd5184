// Project packages through the service: write one photo out, load one in as
// a new photo of this library.
#include "Commands.hpp"
#include "PhotoView.hpp"
#include "projects/QuarelProject.hpp"

namespace quarel::app {

Json projectSave(Context& context) {
    const Photo& photo = context.photo();
    auto written = QuarelProject::exportPackage(photo, context.args.string("path"));
    return Json{{"photo", photoJson(photo)}, {"path", written.string()}};
}

Json projectOpen(Context& context) {
    Photo photo = QuarelProject::load(context.args.string("path"), context.root);
    context.library.photos.push_back(photo);
    context.changed = true;
    return Json{{"photo", photoJson(photo)}};
}

}  // namespace quarel::app
