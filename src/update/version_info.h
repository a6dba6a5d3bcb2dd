#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"
#include "common/json.h"

namespace qorvel::update {

// One release as the update service describes it.
struct VersionInfo {
    std::string Version;
    std::string DownloadURL;
    std::string ReleaseDate;
    std::string Changelog;

    static constexpr auto jsonFields = std::tuple{
        json::field("version", &VersionInfo::Version),
        json::field("download_url", &VersionInfo::DownloadURL),
        json::field("release_date", &VersionInfo::ReleaseDate),
        json::field("changelog", &VersionInfo::Changelog),
    };

    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// The envelope of the update service's answer: Code 200 means that Data holds the latest release.
struct ApiResponse {
    std::int64_t Code = 0;
    std::string Message;
    VersionInfo Data;

    static constexpr auto jsonFields = std::tuple{
        json::field("code", &ApiResponse::Code),
        json::field("message", &ApiResponse::Message),
        json::field("data", &ApiResponse::Data),
    };
};

// An answer's body as decoded: the envelope, or a bare VersionInfo standing in for one.
struct DecodedAnswer {
    ApiResponse response;
    bool bareVersionInfo = false;
};

// Decodes the body as the envelope; only when that fails, as a bare VersionInfo with a version. Fails with
// "解析版本信息JSON失败: <the envelope's decoding error> (原始响应: <body>)".
[[nodiscard]] Result<DecodedAnswer> decodeAnswer(std::string_view body);

// The release that a decoded answer announces, or the service's error ("API错误: ...") or an empty version.
[[nodiscard]] Result<VersionInfo> announcedRelease(const ApiResponse& response);

// Versions compare as byte strings, nothing numeric: v0.1.10 sorts before v0.1.3, V0.2.0 before v0.1.3.
[[nodiscard]] bool isNewer(std::string_view candidate, std::string_view current);

}  // namespace qorvel::update
