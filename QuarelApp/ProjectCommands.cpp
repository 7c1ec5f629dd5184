// Project packages through the service: write one photo out, load one in as
// a new photo of this library.
#include "Commands.hpp"
#include "PhotoView.hpp"
#include "projects/QuarelProject.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

Json projectSave(Context& context) {
    const Photo& photo = context.photo();
    auto written = QuarelProject::exportPackage(photo, context.args.string("path"));
    return Json{{"photo", photoJson(photo)}, {"path", written.string()}};
}

Json projectOpen(Context& context) {
    Photo photo = QuarelProject::load(context.args.string("path"), context.root);
    // The load publishes originals/ID/ and masks/ID/, one ID for both.
    const fs::path originals = fs::path(photo.path).parent_path();
    context.discardUnlessSaved = {originals, originals.parent_path().parent_path() / "masks" / originals.filename()};
    context.updateLibrary([&](LibraryEdit& edit) { edit.added.push_back(photo); });
    return Json{{"photo", photoJson(photo)}};
}

}  // namespace quarel::app
