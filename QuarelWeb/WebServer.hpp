// ravelith-web's HTTP server: the page's files, the service's commands as the
// person's, pictures, uploads, exports and the revision feed, each request
// behind the access rules. The service is reached through the client's
// exchange, so what a command does stays in the service.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Json.hpp"

namespace quarel::web {

class WebServer {
public:
    using Exchange = std::function<Json(const Json&)>;

    // `library`: the library's folder, where uploads and pictures are staged
    // in a private folder; `page`: the page's files; `token`: the run's secret.
    WebServer(Exchange exchange, std::filesystem::path library, std::filesystem::path page, std::string token);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds 127.0.0.1:`port`, 0 for a free port; returns the port. Throws QuarelError.
    int bind(int port);
    // Serves until stop().
    void serve();
    // From any thread: ends the event streams and the server.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarel::web
