/*
 * Downloads an Office manifest into the share folder and points its development addresses at the
 * production site on the way. DownloadXML supplies the platform client and the built-in settings;
 * downloadManifest then fetches the whole body, rewrites the origins and stores the result. The
 * existing file is touched only in the last step, so a failure anywhere earlier leaves it in
 * place. Failures are logged where they occur and also returned to the caller.
 */
#include "assistant/office/manifest_download.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "assistant/localhttp/os.h"
#include "assistant/office/share.h"
#include "common/build_settings.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/http/url.h"

namespace qorvel {
namespace {

namespace fs = std::filesystem;

// The test server on the local network serves its pages from this port.
constexpr std::string_view testServerPort = "9800";

// The streams leave the reason of a failure in errno only.
Error streamCause() {
    // Must be called right after the failed stream operation, before another call can change
    // errno.
    return Error(std::generic_category().message(errno));
}

// Searches only the original text, so what is put in is never matched again. Replacing "-" with
// "--" in "a-b-c" copies "a", "b" and then the tail "c", giving "a--b--c". `from` must not be
// empty, since an empty match would never move start forward.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
        result.append(text, start, found - start).append(to);
        start = found + from.size();
    }
    return result.append(text, start);
}

// The new manifest goes into a file beside the target first and takes the target's place only when it is
// complete, so a failed write leaves the earlier manifest as it was.
Status storeManifest(const fs::path& target, std::string_view content) {
    fs::path partial = target;
    // += adds to the file name without a separator: "a.xml" becomes "a.xml.download" in the same
    // folder, so the later rename stays within one volume.
    partial += ".download";
    // Cleared so that an error left by some earlier call isn't reported as the cause of this one.
    errno = 0;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        const Error cause = streamCause();
        log::error().err(cause).msg("创建文件失败");
        return fail("创建文件失败", cause);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing writes out what is still buffered, so a full disk may show only now; the stream is
    // therefore checked after it. The file must also be closed before it can be renamed.
    out.close();
    Status saved{};
    if (!out) {
        saved = std::unexpected(streamCause());
    } else {
        saved = localhttp::replaceFile(partial, target);
    }
    if (!saved) {
        // A failed removal is ignored, so the error that gets reported is the one that stopped the
        // save.
        std::error_code ignored;
        fs::remove(partial, ignored);
        log::error().err(saved.error()).msg("保存文件失败");
        return fail("保存文件失败", saved.error());
    }
    return {};
}

}  // namespace

// Keeps only the host of the manifest's address: its scheme, port and path are dropped. A colon in
// the host marks an IPv6 address, which needs brackets in a URL, so ::1 becomes [::1].
std::string officeUrlFor(std::string_view manifestUrl) {
    const auto url = http::parseUrl(manifestUrl);
    const std::string host = url ? url->host : std::string{};
    const bool ipv6 = host.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host + "]" : host) + "/office";
}

ManifestSettings builtInManifestSettings() {
    return {
        .officeUrl = officeUrlFor(build::manifestUrl),
        .developmentOrigins = {"https://" + std::string(build::manifestTestServer) + ":" +
                                   std::string(testServerPort),
                               "http://localhost:3000", "http://localhost:3001"},
    };
}

// The origins are replaced one after another, each pass working on the result of the one before.
std::string rewriteOrigins(std::string content, const ManifestSettings& settings) {
    for (const std::string& origin : settings.developmentOrigins) {
        content = replaceAll(std::move(content), origin, settings.officeUrl);
    }
    return content;
}

Status downloadManifest(http::HttpClient& client, const ManifestSettings& settings, const std::string& url,
                        const std::string& fileName) {
    // Checked before any request, as without the folder there is nowhere to put the download.
    if (ShareDirectoryPath.empty()) {
        log::error().msg("共享文件夹路径未初始化");
        return fail("共享文件夹路径未初始化");
    }
    const fs::path target = pathFromUtf8(ShareDirectoryPath) / pathFromUtf8(fileName);

    auto response = client.send({.method = "GET", .url = url, .timeLimit = settings.timeLimit});
    if (!response) {
        log::error().err(response.error()).msg("下载文件失败");
        return fail("下载文件失败", response.error());
    }
    const http::ResponseHead& head = (*response)->head();
    // Only 200 counts as success, so an error page or a partial answer is never stored as a
    // manifest.
    if (head.status != 200) {
        log::error().str("status", head.statusLine).msg("服务器响应错误");
        return fail("服务器响应错误: " + head.statusLine);
    }
    // The whole body is read before rewriting, as an origin could otherwise be split between two
    // pieces and missed.
    auto body = (*response)->readAll();
    if (!body) {
        log::error().err(body.error()).msg("读取响应内容失败");
        return fail("读取响应内容失败", body.error());
    }
    if (auto stored = storeManifest(target, rewriteOrigins(std::move(*body), settings)); !stored) {
        return stored;
    }
    log::info().msg("文件写入成功");
    return {};
}

Status DownloadXML(const std::string& url, const std::string& fileName) {
    auto client = platformHttpClient();
    if (!client) {
        log::error().err(client.error()).msg("下载文件失败");
        return fail("下载文件失败", client.error());
    }
    return downloadManifest(**client, builtInManifestSettings(), url, fileName);
}

}  // namespace qorvel
