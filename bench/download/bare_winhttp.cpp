// The yardstick of run.sh: the plainest WinHTTP download there is. A synchronous session, reads into a
// 1 MiB buffer, each written straight to the file; no limits, no cancellation, no progress. Prints the
// transfer's seconds and size in the form download_bench uses.
//
//   bare_winhttp <host> <port> <path> <file>

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Passing -1 makes MultiByteToWideChar count the terminating null too: "abc" gives a length of 4,
// and the final resize cuts the string to 3 so that size() matches the text.
std::wstring wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
    result.resize(static_cast<std::size_t>(length) - 1);
    return result;
}

// GetLastError is read while the arguments are evaluated, before fprintf can change it, so call
// this straight after the failing call. The return value is meant as the exit code of main.
int failed(const char* step) {
    std::fprintf(stderr, "%s failed: %lu\n", step, GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: bare_winhttp <host> <port> <path> <file>\n", stderr);
        return 2;
    }
    // Started before the session exists, so connecting and waiting for the response count as
    // transfer time.
    const auto start = std::chrono::steady_clock::now();
    // Each handle is opened only if the one before it was, so a failure at any stage leaves
    // request null and the single test below catches it. The flags of 0 keep the session
    // synchronous and the request plain HTTP.
    HINTERNET session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = session ? WinHttpConnect(session, wide(argv[1]).c_str(),
                                                    static_cast<INTERNET_PORT>(std::atoi(argv[2])), 0)
                                   : nullptr;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", wide(argv[3]).c_str(), nullptr,
                                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    if (!request ||
        !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        return failed("request");
    }
    // Opened only once a response has arrived: CREATE_ALWAYS empties an existing file, which a
    // failed request thus leaves as it was.
    HANDLE file = CreateFileW(wide(argv[4]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return failed("CreateFile");
    }
    std::vector<char> buffer(std::size_t{1024} * 1024);
    unsigned long long total = 0;
    while (true) {
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
            return failed("WinHttpReadData");
        }
        // A successful read of zero bytes marks the end of the body. Earlier reads may return less
        // than the buffer holds, so both the write and the total go by read.
        if (read == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) {
            return failed("WriteFile");
        }
        total += read;
    }
    // Closed before the clock is read, so the printed seconds include the closing of the file and
    // the handles.
    CloseHandle(file);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.3f bytes=%llu\n", seconds.count(), total);
    return 0;
}
