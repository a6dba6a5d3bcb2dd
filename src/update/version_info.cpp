/*
 * Decodes the update service's answer, checks that it announces a release, and orders versions.
 * Both accepted answer shapes end up as an ApiResponse, so announcedRelease needs no case for
 * either.
 */
#include "update/version_info.h"

#include <algorithm>
#include <utility>

namespace qorvel::update {

Result<DecodedAnswer> decodeAnswer(std::string_view body) {
    auto envelope = json::decode<ApiResponse>(body);
    if (envelope) {
        return DecodedAnswer{.response = std::move(*envelope), .bareVersionInfo = false};
    }
    // Some deployments of the service answer with the release alone.
    if (auto bare = json::decode<VersionInfo>(body); bare && !bare->Version.empty()) {
        // The code is set to 200 here because announcedRelease refuses any other.
        return DecodedAnswer{
            .response = {.Code = 200, .Message = "OK (Direct Parse)", .Data = std::move(*bare)},
            .bareVersionInfo = true,
        };
    }
    // The cause is the envelope's decoding error, even when the bare form was tried too.
    return std::unexpected(
        Error("解析版本信息JSON失败", std::move(envelope.error()), " (原始响应: " + std::string(body) + ")"));
}

Result<VersionInfo> announcedRelease(const ApiResponse& response) {
    if (response.Code != 200) {
        const std::string reason = response.Message.empty()
                                       ? "API返回非200状态码: " + std::to_string(response.Code)
                                       : response.Message;
        return fail("API错误: " + reason);
    }
    if (response.Data.Version.empty()) {
        return fail("API返回的版本信息无效 (版本号为空)");
    }
    return response.Data;
}

// Compares the texts byte by byte, without parsing numbers. Equal versions are not newer, and
// "1.2.1" is newer than its prefix "1.2".
bool isNewer(std::string_view candidate, std::string_view current) {
    const auto asByte = [](char c) { return static_cast<unsigned char>(c); };
    return std::ranges::lexicographical_compare(current, candidate, {}, asByte, asByte);
}

}  // namespace qorvel::update
