// The local service on a loopback port of its own choosing, for the browser test and the benchmark. It
// serves as the assistant does: on one loop, run here by the main thread.
//
//   localhttp_serve --data-dir DIR [--port N] [--log-file]
//
// Prints "listening on PORT" once it serves, then serves until it is ended. With --log-file the events
// go to the log file in the current folder, as in the assistant; otherwise to standard error.

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assistant/localhttp/local_routes.h"
#include "assistant/localhttp/server.h"
#include "common/path_text.h"
#include "log/log.h"
#include "loop/event_loop.h"
#include "platform/executable.h"

namespace {

int usage() {
    std::fputs("usage: localhttp_serve --data-dir DIR [--port N] [--log-file]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qorvel::localhttp;
    LocalServices services;
    ServerAddress address;
    address.port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            services.dataDir = qorvel::pathFromUtf8(argv[++i]);
        } else if (arg == "--port" && i + 1 < argc) {
            address.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--log-file") {
            qorvel::InitLogging();
        } else {
            return usage();
        }
    }
    if (services.dataDir.empty()) {
        return usage();
    }
    services.pathRelay.executablePath = qorvel::platform::executablePath;
    boost::asio::io_context loop(1);
    const auto port = LocalHttpServer::serveForever(loop, address, makeLocalRoutes(std::move(services)));
    if (!port) {
        std::fprintf(stderr, "%s\n", port.error().text().c_str());
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);
    qorvel::loop::runLoop(loop, "事件循环处理异常");
    return 0;
}
