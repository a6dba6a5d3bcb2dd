/*
 * Sends one POST to the WPS relay and reduces the exchange to a body or an error.
 * sendWpsPostRequest fills in the address, the headers and the time limit, sends, reads the whole
 * body and accepts status 200 only. Callers get the raw text and interpret it themselves.
 */
#include "assistant/wps/relay_client.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "assistant/wps/print.h"
#include "common/error.h"
#include "log/log.h"
#include "platform/http/http_client.h"

namespace qorvel::wps {

// Counts bytes; an n beyond the end gives the whole text, so "abc" with 50 stays "abc".
std::string firstN(std::string_view s, std::size_t n) {
    return std::string(s.substr(0, n));
}

// Everything but Content-Length is fixed. The bodyLength must be the byte count of the body that
// is sent, or the receiver would cut it short or wait for more.
http::Headers relayHeaders(std::size_t bodyLength) {
    return {
        {"Host", "127.0.0.1:58890"},
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/135.0.0.0 Safari/537.36"},
        {"Content-Length", std::to_string(bodyLength)},
        {"Accept", "*/*"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cache-Control", "no-cache"},
        {"Connection", "keep-alive"},
        {"Content-Type", "text/plain;charset=UTF-8"},
        {"Origin", "null"},
        {"Pragma", "no-cache"},
        {"Sec-Ch-Ua", R"("Google Chrome";v="135", "Not-A.Brand";v="8", "Chromium";v="135")"},
        {"Sec-Ch-Ua-Mobile", "?0"},
        {"Sec-Ch-Ua-Platform", R"("Windows")"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "cross-site"},
    };
}

Result<std::string> sendWpsPostRequest(http::HttpClient& client, std::string_view endpoint,
                                       std::string_view body) {
    http::Request request;
    request.method = "POST";
    request.url = std::string(relayBaseUrl) + std::string(endpoint);
    request.headers = relayHeaders(body.size());
    request.body = std::string(body);
    request.timeLimit = relayTimeLimit;

    print("----- Sending POST Request -----\n");
    print("URL: %s %s\n", request.method.c_str(), request.url.c_str());
    print("-------------------------\n");

    auto response = client.send(request);
    if (!response) {
        // Refused means that nothing accepts connections on the relay's port, so the message names
        // the base address rather than the endpoint.
        if (response.error().is(ErrorCode::connectionRefused)) {
            return fail("无法连接到 WPS 服务 (" + std::string(relayBaseUrl) + ")。错误", response.error());
        }
        return fail("请求 WPS 服务失败 (" + request.url + ")", response.error());
    }
    // Read before the status is looked at, because an error answer's body goes into the log and
    // the message.
    auto answer = (*response)->readAll();
    if (!answer) {
        return fail("读取响应体失败 (" + request.url + ")", answer.error());
    }
    const int status = (*response)->status();
    // Other success codes, such as 204, count as errors too.
    if (status != 200) {
        log::printf("错误: POST 请求 %s 返回状态 %d", request.url.c_str(), status);
        log::printf("错误 POST 响应体: %s", answer->c_str());
        return fail("WPS 服务返回错误状态 (" + request.url + "): " + std::to_string(status) + " - " +
                    *answer);
    }
    return answer;
}

}  // namespace qorvel::wps
