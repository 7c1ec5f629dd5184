// A library holding one photo (the compositing benchmark's layered photo
// unless told another), driven through the real client, with the peak
// memory of its service.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "client.hpp"
#include "platform/Files.hpp"
#include "storage/Library.hpp"
#include "test_photo.hpp"

namespace quarel::bench {

struct LayeredLibrary {
    explicit LayeredLibrary(Photo held = layeredPhoto(testJpeg())) {
        char pattern[] = "/tmp/quarel-bench-XXXXXX";
        root = mkdtemp(pattern);
        createDirectories(root / "inbox");
        createDirectories(root / "outbox");
        Library library;
        library.photos.push_back(std::move(held));
        photo = library.photos.front().id;
        Storage::save(library, root);
    }
    ~LayeredLibrary() {
        stop();
        std::filesystem::remove_all(root);
    }
    LayeredLibrary(const LayeredLibrary&) = delete;
    LayeredLibrary& operator=(const LayeredLibrary&) = delete;

    Json run(const std::vector<std::string>& arguments) { return runClient(root, arguments, root / "answer.json"); }
    // A new file's path in the library's folder.
    std::string output(const std::string& extension) {
        return (root / ("out-" + std::to_string(++outputs) + "." + extension)).string();
    }
    // VmHWM of the running service, in megabytes.
    double servicePeakMB() const {
        std::ifstream status("/proc/" + std::to_string(servicePid(root)) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
        return 0;
    }
    void stop() { stopService(root); }

    std::filesystem::path root;
    std::string photo;
    int outputs = 0;
};

}  // namespace quarel::bench
