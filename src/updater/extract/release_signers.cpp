#include "updater/extract/release_signers.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/path_text.h"
#include "common/strings.h"
#include "updater/extract/planning.h"

namespace qorvel::updater {
namespace {

using platform::FileSignature;
using platform::Signer;

constexpr std::size_t copyChunk = std::size_t{256} * 1024;

// "O / CN", as the window and the log show a signer.
std::string signerText(const Signer& signer) {
    return "\"" + signer.organization + " / " + signer.commonName + "\"";
}

// The file's name as Windows writes it: the last component, without trailing dots and blanks.
std::string_view writtenName(std::string_view sanitizedPath) {
    return asWindowsSees(sanitizedPath.substr(sanitizedPath.rfind('\\') + 1));
}

// What Windows would load as a program or a library, by the name it writes the file under.
bool programOrLibrary(std::string_view sanitizedPath) {
    const std::string_view name = writtenName(sanitizedPath);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view extension = name.substr(dot);
    return equalsIgnoreAsciiCase(extension, ".exe") || equalsIgnoreAsciiCase(extension, ".dll");
}

// One release file written out for its check, removed again on every way out.
class CheckedCopy {
public:
    explicit CheckedCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~CheckedCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    CheckedCopy(const CheckedCopy&) = delete;
    CheckedCopy& operator=(const CheckedCopy&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    Status write(const zip::ZipArchive& archive, const zip::ZipEntry& entry,
                 std::vector<char>& buffer) const {
        auto content = archive.openEntry(entry);
        if (!content) {
            return std::unexpected(content.error());
        }
        auto output = platform::OutputFile::create(path_);
        if (!output) {
            return std::unexpected(output.error());
        }
        if (auto copied = copyContent(*content, *output, buffer); !copied) {
            return copied;
        }
        return output->close();
    }

private:
    std::filesystem::path path_;
};

// The publisher that the release must have, or nothing when the running program has no signature that
// names one.
std::optional<Signer> runningPublisher(const FileSignature& running, const std::filesystem::path& program,
                                       const std::function<void(std::string_view)>& log) {
    const std::string name = utf8Text(program);
    if (running.state == FileSignature::State::notSigned) {
        log("正在运行的程序没有数字签名 (开发版本)，不校验更新文件的签名: " + name);
        return std::nullopt;
    }
    if (!running.signer) {
        log("正在运行的程序的数字签名无效 (" + running.reason +
            ")，无法读取签名者，不校验更新文件的签名: " + name);
        return std::nullopt;
    }
    // An expired certificate without a time stamp still names the publisher whose releases may follow.
    if (running.state == FileSignature::State::invalid) {
        log("正在运行的程序的数字签名无效 (" + running.reason + "): " + name);
    }
    log("校验更新文件的签名，发布者: " + signerText(*running.signer));
    return running.signer;
}

// The failure names both signers, and the updater logs what its window shows; only the system's reason
// for an invalid signature goes to the log alone.
Status checkFile(const std::string& name, const FileSignature& signature, const Signer& publisher,
                 const std::function<void(std::string_view)>& log) {
    switch (signature.state) {
        case FileSignature::State::notSigned:
            return fail(name + " 没有数字签名");
        case FileSignature::State::invalid:
            log(name + " 的数字签名无效 (" + signature.reason + ")" +
                (signature.signer ? "，签名者: " + signerText(*signature.signer) : std::string()));
            return fail(name + " 的数字签名无效或文件已被修改");
        case FileSignature::State::valid:
            break;
    }
    const Signer signer = signature.signer.value_or(Signer{});
    if (signer != publisher) {
        return fail(name + " 的签名者 " + signerText(signer) + " 与正在运行的程序 " + signerText(publisher) +
                    " 不同");
    }
    return {};
}

}  // namespace

Status checkReleaseSigners(const std::stop_token& ctx, const PreparedRelease& release,
                           const std::filesystem::path& runningProgram, const std::filesystem::path& tempDir,
                           const SignatureReader& read, const std::function<void(std::string_view)>& log) {
    const auto publisher = runningPublisher(read(runningProgram), runningProgram, log);
    if (!publisher) {
        return {};
    }
    std::vector<char> buffer(copyChunk);
    for (const auto& info : release.files()) {
        if (!programOrLibrary(info.sanitizedPath)) {
            continue;
        }
        if (ctx.stop_requested()) {
            return fail("校验被取消", Error("操作已取消", ErrorCode::cancelled));
        }
        // Under its own name: the check must see the file as the install folder will have it.
        const CheckedCopy copy(tempDir / pathFromUtf8(writtenName(info.sanitizedPath)));
        if (auto written = copy.write(release.archive(), *info.file, buffer); !written) {
            return fail("写入待校验的文件失败 '" + info.originalName + "'", written.error());
        }
        if (auto checked = checkFile(info.originalName, read(copy.path()), *publisher, log); !checked) {
            return checked;
        }
    }
    return {};
}

}  // namespace qorvel::updater
