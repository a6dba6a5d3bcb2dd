/*
 * Gives the process its persistent identity: the id is read from a file, checked as a UUID and
 * kept in globalServerID. When the file cannot be read, is empty or holds something else, a new id
 * is generated and written over it. File errors cost no more than the persistence, while a failing
 * generator is fatal.
 */
#include "assistant/wps/server_id.h"

#include <filesystem>
#include <fstream>
#include <ios>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "assistant/wps/print.h"
#include "assistant/wps/text.h"
#include "common/error.h"
#include "common/uuid.h"
#include "log/log.h"

namespace qorvel::wps {

std::string globalServerID;

namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file sets the fail bit of content, not of in, so it gives an empty string instead
    // of nullopt.
    content << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(content).str();
}

Status writeWholeFile(const std::filesystem::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the one test below catches a failed open, write or flush.
    out.close();
    if (!out) {
        return fail("写入文件失败 (" + file.string() + ")");
    }
    return {};
}

std::string newServerId(const std::filesystem::path& file, const RandomSource& random) {
    auto generated = generateGUID_JS_Strict(random);
    if (!generated) {
        // The dereferences below rely on this call not returning.
        log::fatal().err(generated.error()).msg(generated.error().text());
    }
    print("生成新的 ServerID (JS Strict Style): %s\n", generated->c_str());
    // The new id is used even when it cannot be saved; the next start then finds no valid file and
    // generates another.
    if (auto written = writeWholeFile(file, *generated); !written) {
        log::printf("警告: 无法保存 ServerID 到 %s: %s\n", file.string().c_str(),
                    written.error().text().c_str());
    }
    return *generated;
}

std::string loadServerId(const std::filesystem::path& file, const RandomSource& random) {
    const auto content = readWholeFile(file);
    if (content && !content->empty()) {
        const std::string id(trimSpace(*content));
        auto parsed = parseUuid(id);
        if (parsed) {
            print("从 %s 读取 ServerID: %s\n", file.string().c_str(), id.c_str());
            return id;
        }
        print("警告: %s 中的内容不是有效的 UUID (%s): %s, 将生成新的 ID。\n", file.string().c_str(),
              parsed.error().text().c_str(), content->c_str());
    }
    return newServerId(file, random);
}

}  // namespace

void initServerID(const std::filesystem::path& file, const RandomSource& random) {
    globalServerID = loadServerId(file, random);
}

}  // namespace qorvel::wps
