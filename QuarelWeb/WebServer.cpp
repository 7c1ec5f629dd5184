// The routes. Pictures and exports are rendered by the service into a private
// staging folder of the library and removed once sent; uploads are staged
// there and removed after the import, whatever happens.
#include "WebServer.hpp"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "AccessRules.hpp"
#include "PageFiles.hpp"
#include "RevisionFeed.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"

namespace quarel::web {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

// Renders whose picture is sent as the answer's body.
const std::set<std::string> kPictureCommands = {"preview", "reference", "mask-stroke-preview"};
// The agent's group commands and import by path stay with the command line.
const std::set<std::string> kNotFromThePage = {"import", "begin", "end", "export"};
// How long an event stream waits for a change before it sends a keep-alive comment line instead.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Longest upload name accepted, counted in bytes after any folder part is dropped.
constexpr std::size_t kMaximumFileName = 200;

// Nothing when the header is absent, so an empty header stays distinct from a missing one.
std::optional<std::string> header(const Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

// Gathers the method, path and headers that AccessRules::check judges, each as sent or as nothing.
RequestFacts factsOf(const Request& request) {
    return {request.method,
            request.path,
            header(request, "Host"),
            header(request, "Origin"),
            header(request, "Cookie"),
            header(request, "Authorization"),
            header(request, "Content-Type"),
            header(request, "Content-Length"),
            header(request, "Transfer-Encoding")};
}

void answerJson(Response& response, const Json& answer, int status = 200) {
    response.status = status;
    // Every JSON answer is marked no-store, so the browser keeps no copy of what the service
    // reported.
    response.set_header("Cache-Control", "no-store");
    response.set_content(compactJson(answer), "application/json");
}

void refuse(Response& response, int status, const std::string& message) {
    // Refusals take the service's own answer shape, {"ok": false, "error": message}, with the HTTP
    // status beside it.
    answerJson(response, {{"ok", false}, {"error", message}}, status);
}

// Percent-encoded UTF-8, as a header carries text that is not ASCII.
std::string percentEncoded(const std::string& text) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    // Unreserved ASCII passes through. Every other byte, each byte of a multi-byte UTF-8 character
    // included, becomes %XX from its two nibbles: a space (0x20) gives "%20", and 0xE5 gives
    // "%E5".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// A body that fails to parse and JSON that is not an object both give nothing; "[1]" is refused.
std::optional<Json> jsonBody(const Request& request) {
    try {
        Json body = parseJson(request.body);
        if (body.is_object()) return body;
    } catch (const QuarelError&) {
    }
    return std::nullopt;
}

// A staged file or folder, removed however the request ends.
struct Staged {
    fs::path path;
    // Errors are swallowed because a destructor must not throw; a path that is already gone is no
    // error to remove_all.
    ~Staged() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// Unknown formats fall back to ".png", so "webp" gives ".png".
std::string extensionFor(const std::string& format) {
    if (format == "jpeg" || format == "jpg") return ".jpg";
    if (format == "tiff" || format == "tif") return ".tif";
    return ".png";
}

}  // namespace

struct WebServer::Impl {
    Exchange exchange;
    fs::path library;
    fs::path page;
    fs::path staging;
    std::string token;
    httplib::Server server;
    // Null until bind() knows the port. The pre-routing handler uses it for every request, so
    // bind() must come before serve().
    std::unique_ptr<AccessRules> rules;
    RevisionFeed feed;
    std::mutex capabilitiesMutex;
    // The capabilities answer, cached after the first successful read and guarded by
    // capabilitiesMutex.
    std::optional<Json> capabilities;

    // Members initialize in declaration order. staging therefore reads library after it has been
    // moved in, and the feed copies the exchange already stored.
    Impl(Exchange exchange, fs::path library, fs::path page, std::string token)
        : exchange(std::move(exchange)),
          library(std::move(library)),
          page(std::move(page)),
          staging(this->library / "web"),
          token(std::move(token)),
          feed(this->exchange) {}

    // The service's answer, or a refusal of ours when it cannot be reached.
    Json ask(const Json& request) {
        // A failed exchange becomes an answer in the service's shape, so routes pass it on like
        // any other refusal.
        try {
            return exchange(request);
        } catch (const QuarelError& error) {
            return {{"ok", false}, {"error", error.message()}};
        }
    }

    // The service is asked once. A failed read throws and is not cached, so the next caller asks
    // again. The returned reference points into the cache, which is never replaced once set.
    const Json& commands() {
        std::lock_guard lock(capabilitiesMutex);
        if (!capabilities) {
            Json answer = ask({{"command", "capabilities"}});
            if (!answer.value("ok", false)) throw QuarelError(answer.value("error", "无法读取命令清单"));
            capabilities = std::move(answer);
        }
        return capabilities->at("commands");
    }

    // A fresh UUID per render or export keeps concurrent requests from sharing a staged file.
    fs::path stagedName(const std::string& extension) { return staging / (newUUID() + extension); }

    void routes();
    void command(const Request& request, Response& response);
    void picture(const Request& request, Response& response);
    void exportFile(const Request& request, Response& response);
    void upload(const Request& request, Response& response, const httplib::ContentReader& reader);
    void events(Response& response);
    void pageFileOf(const Request& request, Response& response);
};

void WebServer::Impl::routes() {
    // Each open event stream holds one of these 32 workers while it stays open, waiting up to 15 s
    // between writes. The pool is shared by streams and ordinary requests alike.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Bodies above the access rules' upload limit are refused by httplib before any handler runs.
    server.set_payload_max_length(AccessRules::maximumUpload);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    // These headers go on every answer. The page may load only its own resources, plus blob and
    // data images, and it may not be framed. No type sniffing and no referrer are allowed.
    server.set_default_headers({{"Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; "
                                                            "frame-ancestors 'none'"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"}});
    // Runs before any route. Unhandled lets routing go on; Handled sends the answer built here.
    server.set_pre_routing_handler([this](const Request& request, Response& response) {
        RequestFacts facts = factsOf(request);
        // The first visit: the token of the printed address becomes a cookie and leaves the address.
        if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
            // The token alone is judged: any old cookie is dropped, and the query's token stands
            // in as a bearer credential.
            facts.cookie.reset();
            facts.authorization = "Bearer " + request.get_param_value("token");
            const Verdict verdict = rules->check(facts);
            if (!verdict.allowed()) {
                refuse(response, verdict.status, verdict.reason);
            } else {
                response.set_header("Set-Cookie", rules->cookie());
                response.set_header("Cache-Control", "no-store");
                // A 303 makes the browser GET "/" without the query, so the token leaves the
                // address once the cookie is set.
                response.set_redirect("/", 303);
            }
            return httplib::Server::HandlerResponse::Handled;
        }
        const Verdict verdict = rules->check(facts);
        if (verdict.allowed()) return httplib::Server::HandlerResponse::Unhandled;
        refuse(response, verdict.status, verdict.reason);
        // A refused body is never read: the connection cannot carry another request.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/api/capabilities", [this](const Request&, Response& response) {
        try {
            // commands() fills the cache or throws. The lock is then taken again to send the whole
            // stored answer, not just its command list.
            commands();
            std::lock_guard lock(capabilitiesMutex);
            answerJson(response, *capabilities);
        } catch (const QuarelError& error) {
            refuse(response, 503, error.message());
        }
    });
    server.Get("/api/events", [this](const Request&, Response& response) { events(response); });
    server.Post("/api/command", [this](const Request& request, Response& response) { command(request, response); });
    server.Post("/api/render", [this](const Request& request, Response& response) { picture(request, response); });
    server.Post("/api/export", [this](const Request& request, Response& response) { exportFile(request, response); });
    server.Post("/api/upload", [this](const Request& request, Response& response,
                                      const httplib::ContentReader& reader) { upload(request, response, reader); });
    // Any other GET names a page file. httplib tries handlers in registration order, so this
    // catch-all stays last.
    server.Get(".*", [this](const Request& request, Response& response) { pageFileOf(request, response); });
}

void WebServer::Impl::command(const Request& request, Response& response) {
    std::optional<Json> body = jsonBody(request);
    if (!body || !body->contains("command") || !body->at("command").is_string())
        return refuse(response, 400, "请求须为带 command 的 JSON 对象");
    const std::string name = body->at("command");
    // Picture commands belong to /api/render; the others are kept off the page entirely.
    if (kNotFromThePage.count(name) || kPictureCommands.count(name))
        return refuse(response, 400, "网页不能使用此命令：" + excerpt(name));
    try {
        const Json& all = commands();
        // A command absent from the capabilities list reaches the service unchecked here.
        if (all.contains(name)) {
            const Json& properties = all.at(name).at("options").at("properties");
            // As the refusal says, any option whose schema carries a pattern is taken for a file
            // path, and the whole command is refused.
            for (const auto& [option, schema] : properties.items())
                if (schema.contains("pattern"))
                    return refuse(response, 400, "网页不能使用需要文件路径的命令：" + name);
            // Everything the page writes is the person's.
            if (properties.contains("source")) (*body)["source"] = "user";
        }
    } catch (const QuarelError& error) {
        // Capabilities that cannot be read give 503, and the command is not sent.
        return refuse(response, 503, error.message());
    }
    // The service's answer is returned with status 200, even when it reports ok false.
    answerJson(response, ask(*body));
}

void WebServer::Impl::picture(const Request& request, Response& response) {
    std::optional<Json> body = jsonBody(request);
    if (!body || !body->contains("command") || !body->at("command").is_string() ||
        !kPictureCommands.count(body->at("command").get<std::string>()))
        return refuse(response, 400, "请求须为 preview、reference 或 mask-stroke-preview");
    // Output paths are always chosen here, inside the staging folder.
    if (body->contains("output") || body->contains("mask-output"))
        return refuse(response, 400, "网页不能指定文件路径");
    const std::string format = body->value("format", "png");
    // Destroyed at any return below, so the rendered file is removed whether or not it was sent.
    Staged output{stagedName(extensionFor(format))};
    (*body)["output"] = output.path.string();
    Json answer = ask(*body);
    const std::string command = body->at("command");
    // The answer names its result after the command, except mask-stroke-preview, whose result sits
    // under "strokePreview".
    const std::string key = command == "mask-stroke-preview" ? "strokePreview" : command;
    // Without a path, the answer goes back as plain JSON, such as a refusal from the service.
    if (!answer.value("ok", false) || !answer.contains(key) || !answer.at(key).contains("path"))
        return answerJson(response, answer);
    std::string bytes;
    try {
        bytes = readFile(output.path);
    } catch (const QuarelError& error) {
        return refuse(response, 500, error.message());
    }
    // The staged path is erased so the page never sees where the picture was written.
    answer.at(key).erase("path");
    response.set_header("Cache-Control", "no-store");
    // The answer travels in a header beside the picture's bytes; percent-encoding keeps non-ASCII
    // text out of the header.
    response.set_header("X-Ravelith-Answer", percentEncoded(compactJson(answer)));
    response.set_content(std::move(bytes), format == "jpeg" ? "image/jpeg" : "image/png");
}

void WebServer::Impl::exportFile(const Request& request, Response& response) {
    std::optional<Json> body = jsonBody(request);
    if (!body || !body->contains("photo")) return refuse(response, 400, "请求须为带 photo 的 JSON 对象");
    if (body->contains("output")) return refuse(response, 400, "网页不能指定文件路径");
    // A layer's mask goes out as the grey PNG mask-export writes; the photo in the format asked for.
    const bool mask = body->contains("mask");
    (*body)["command"] = mask ? "mask-export" : "export";
    // A mask is always PNG, and a photo defaults to JPEG. The chosen format is written back so the
    // service writes what the staged file's extension names.
    const std::string format = mask ? "png" : body->value("format", "jpeg");
    if (!mask) (*body)["format"] = format;
    // Shared so the releaser given to the content provider holds it. When httplib drops that
    // releaser after the response, Staged removes the file.
    auto output = std::make_shared<Staged>(Staged{stagedName(extensionFor(format))});
    (*body)["output"] = output->path.string();
    Json answer = ask(*body);
    if (!answer.value("ok", false)) return answerJson(response, answer);
    std::error_code error;
    // The length is read up front because the content provider must announce it before streaming.
    const auto size = fs::file_size(output->path, error);
    if (error) return refuse(response, 500, "导出文件无法读取");
    std::string name = (mask ? "mask" : "ravelith") + extensionFor(format);
    // The download is named from the photo's stem: "IMG_1.CR3" gives "IMG_1.jpg", or
    // "IMG_1-mask.png" for a mask.
    if (auto photo = answer.find("photo"); photo != answer.end() && photo->contains("name"))
        name = fs::path(photo->at("name").get<std::string>()).stem().string() + (mask ? "-mask" : "") +
               extensionFor(format);
    answer.at(mask ? "maskExport" : "export").erase("path");
    response.set_header("Cache-Control", "no-store");
    // filename gives an ASCII name that every browser reads. filename* carries the real UTF-8
    // name, percent-encoded.
    response.set_header("Content-Disposition", "attachment; filename=\"export" + extensionFor(format) +
                                                   "\"; filename*=UTF-8''" + percentEncoded(name));
    response.set_header("X-Ravelith-Answer", percentEncoded(compactJson(answer)));
    // Streamed from the staged file, which goes once sent (or abandoned).
    auto file = std::make_shared<std::ifstream>(output->path, std::ios::binary);
    response.set_content_provider(
        size, format == "png" ? "image/png" : format == "tiff" ? "image/tiff" : "image/jpeg",
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            // httplib asks by offset. Each call reads at most 1 MiB from there, and returning
            // false ends the stream when nothing was read or the write failed.
            std::string chunk(std::min<size_t>(length, 1 << 20), '\0');
            file->seekg(std::streamoff(offset));
            file->read(chunk.data(), std::streamsize(chunk.size()));
            const auto got = file->gcount();
            return got > 0 && sink.write(chunk.data(), size_t(got));
        },
        [output](bool) {});
}

void WebServer::Impl::upload(const Request& request, Response& response, const httplib::ContentReader& reader) {
    // Only the last path component is kept: "../x/photo.jpg" becomes "photo.jpg".
    const std::string given = request.has_param("name") ? request.get_param_value("name") : "";
    const std::string name = fs::path(given).filename().string();
    if (name.empty() || name.front() == '.' || name.size() > kMaximumFileName || name.find('\0') != std::string::npos)
        return refuse(response, 400, "上传须带有效的文件名（name）");
    // Each upload gets its own folder, so two uploads with the same name never collide. The folder
    // is removed at return, after the service has answered.
    Staged folder{staging / newUUID()};
    const fs::path file = folder.path / name;
    try {
        createDirectories(folder.path);
        std::ofstream out(file, std::ios::binary);
        // The reader hands over body chunks. Returning the stream's state stops reading at the
        // first failed write.
        bool written = reader([&](const char* data, size_t length) {
            out.write(data, std::streamsize(length));
            return bool(out);
        });
        // Closing flushes, so a late write error shows in out before the check.
        out.close();
        if (!written || !out) return refuse(response, 500, "上传未能写入");
    } catch (const QuarelError& error) {
        return refuse(response, 500, error.message());
    }
    // A mask image for a photo's layer (a new one, or in place of a layer's), else a photo.
    if (request.has_param("photo")) {
        Json mask = {{"photo", request.get_param_value("photo")}, {"input", file.string()}, {"source", "user"}};
        if (request.has_param("mask")) {
            mask["command"] = "mask-replace";
            mask["mask"] = request.get_param_value("mask");
        } else {
            mask["command"] = "mask-import";
            if (request.has_param("layer-name")) mask["name"] = request.get_param_value("layer-name");
        }
        return answerJson(response, ask(mask));
    }
    // Otherwise the staged file is imported as a photo. Here the path is the server's own, unlike
    // the import refused from /api/command.
    answerJson(response, ask({{"command", "import"}, {"paths", {file.string()}}}));
}

void WebServer::Impl::events(Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", [this, last = std::uint64_t(0), opened = false](size_t, httplib::DataSink& sink) mutable {
            std::optional<RevisionFeed::Event> event;
            // The first call sends the whole picture when the feed has one; otherwise it waits
            // like every later call.
            if (!opened) event = feed.snapshot();
            opened = true;
            // If last is 4 and the feed has reached 6, next returns event 6 carrying every photo,
            // and last becomes 6.
            if (!event) event = feed.next(last, kKeepAlive);
            // Once stopped, the stream ends even if an event arrived.
            if (feed.stopped()) return false;
            // An SSE comment line, sent when nothing changed within 15 s, keeps the connection
            // open; the page's event handler never sees it.
            std::string text = ": 保持连接\n\n";
            if (event) {
                last = event->number;
                text = "event: revisions\ndata: " + event->data + "\n\n";
            }
            return sink.write(text.data(), text.size());
        });
}

void WebServer::Impl::pageFileOf(const Request& request, Response& response) {
    const std::optional<fs::path> file = pageFile(page, request.path);
    const std::string type = file ? pageFileType(*file) : "";
    // A file whose type is not listed answers 404, like a missing one.
    if (!file || type.empty()) return refuse(response, 404, "页面文件不存在");
    try {
        // no-cache makes the browser revalidate, so a changed page file is picked up.
        response.set_header("Cache-Control", "no-cache");
        response.set_content(readFile(*file), type);
    } catch (const QuarelError& error) {
        refuse(response, 404, error.message());
    }
}

WebServer::WebServer(Exchange exchange, fs::path library, fs::path page, std::string token)
    : impl_(std::make_unique<Impl>(std::move(exchange), std::move(library), std::move(page), std::move(token))) {
    // What a killed run left; then a folder only this user may enter.
    std::error_code error;
    // Clears what a killed run left before the folder is made again.
    fs::remove_all(impl_->staging, error);
    // Made empty, then limited to its owner by mode 0700, so other users cannot reach staged
    // pictures and uploads.
    createDirectories(impl_->staging);
    ::chmod(impl_->staging.c_str(), 0700);
    // Routes are set here, but the access rules only exist once bind() has run.
    impl_->routes();
}

WebServer::~WebServer() {
    stop();
    std::error_code error;
    // Removed after stop(), taking any staged file still left.
    fs::remove_all(impl_->staging, error);
}

int WebServer::bind(int port) {
    // Only loopback is bound. Port 0 lets httplib pick a free port and return it, or -1; an
    // explicit port is returned as is when binding succeeds.
    const int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                                : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw QuarelError("无法在本机端口上监听：" + std::to_string(port));
    // AccessRules gets the port actually bound, so a request for port 0 yields rules for the port
    // chosen.
    impl_->rules = std::make_unique<AccessRules>(impl_->token, bound);
    return bound;
}

// Blocks, accepting connections, until stop().
void WebServer::serve() { impl_->server.listen_after_bind(); }

void WebServer::stop() {
    // The feed stops first, so event streams waiting in next() wake and end rather than holding
    // workers until their 15 s wait runs out.
    impl_->feed.stop();
    impl_->server.stop();
}

}  // namespace quarel::web
