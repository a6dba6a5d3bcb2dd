/*
 * Enters the network share as a trusted add-in catalog in the current user's registry, once for
 * each listed Office version. registerTrustedCatalog settles the host name and the catalog's
 * identifier first, because without them there is nothing to write, and then walks the versions. A
 * failure in one version is noted and the walk goes on; the result is a success as soon as one
 * version took its values. The registry, the host name and the random source are reached through
 * CatalogSystem, so the logic here does not depend on the platform.
 */
#include "assistant/office/trusted_catalog.h"

#include <cstdio>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "assistant/office/share.h"
#include "log/log.h"

namespace qorvel {
namespace {

constexpr std::uint32_t showInMenuFlag = 1;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before every text but the first: "a" and "b" with "; " give "a; b",
        // and an empty list gives an empty text.
        text.append(i == 0 ? "" : separator).append(texts[i]);
    }
    return text;
}

// Every key opened during one registration, closed in the reverse order of opening on the way out.
class OpenKeys {
public:
    OpenKeys() = default;
    OpenKeys(const OpenKeys&) = delete;
    OpenKeys& operator=(const OpenKeys&) = delete;
    ~OpenKeys() {
        // A subkey is kept after its parent, so going backwards closes it first. A destructor has
        // no way to return an error, so a failed close is only logged.
        for (auto& [key, basePath] : std::ranges::reverse_view(keys_)) {
            closeKey(*key, basePath);
        }
    }

    // The reference points to the key object itself, not to the vector's slot, so it stays valid
    // when later calls make the vector grow. It ends with this OpenKeys object.
    CatalogKey& keep(std::unique_ptr<CatalogKey> key, const std::string& basePath) {
        keys_.emplace_back(std::move(key), basePath);
        return *keys_.back().first;
    }

private:
    static void closeKey(CatalogKey& key, const std::string& basePath) {
        if (auto closed = key.close(); !closed) {
            log::error().err(closed.error()).str("path", basePath).msg("关闭注册表键时出错");
        }
    }

    std::vector<std::pair<std::unique_ptr<CatalogKey>, std::string>> keys_;
};

struct CatalogValues {
    std::string id;
    std::string url;
};

// Writes the values of one version: the texts of the failed writes, empty when the version succeeded.
std::vector<std::string> writeValues(CatalogKey& catalog, std::string_view version,
                                     const CatalogValues& values) {
    std::vector<std::string> opErrors;
    // Records a failure and carries on, so Url is attempted even when Id failed and both can
    // appear in the version's message.
    const auto writeText = [&](std::string_view name, std::string_view text) {
        if (auto written = catalog.writeString(name, text); !written) {
            log::error()
                .str("version", version)
                .str("key", name)
                .err(written.error())
                .msg("设置注册表值失败");
            opErrors.push_back("设置 " + std::string(name) + " 失败: " + written.error().text());
        }
    };
    writeText("Id", values.id);
    writeText("Url", values.url);
    // A failure here stays out of opErrors, so a version whose Id and Url were written still
    // counts as registered.
    if (auto written = catalog.writeDword("Flags", showInMenuFlag); !written) {
        log::warn()
            .str("version", version)
            .str("key", "Flags")
            .u32("value", showInMenuFlag)
            .err(written.error())
            .msg("设置 Flags 值失败 (非致命)");
    }
    return opErrors;
}

}  // namespace

// For "16.0" this gives Software\Microsoft\Office\16.0\WEF\TrustedCatalogs, relative to the user's
// root key.
std::string catalogListPath(std::string_view version) {
    return "Software\\Microsoft\\Office\\" + std::string(version) + "\\WEF\\TrustedCatalogs";
}

// For the host PC1 this gives \\PC1\publicShare. The name is the same constant that the share is
// created with, so the two cannot drift apart.
std::string catalogShareUrl(std::string_view host) {
    return "\\\\" + std::string(host) + "\\" + std::string(shareName);
}

Status registerTrustedCatalog(const CatalogSystem& system) {
    auto host = system.hostName();
    if (!host) {
        log::error().err(host.error()).msg("无法获取本地主机名");
        return fail("无法获取本地主机名", host.error());
    }
    auto catalogID = generateGUID_JS_Strict(system.random);
    if (!catalogID) {
        log::error().err(catalogID.error()).msg("生成目录标识失败");
        return fail("生成目录标识失败", catalogID.error());
    }
    // Built once before the loop, so all versions get the same identifier and address.
    const CatalogValues values{.id = *catalogID, .url = catalogShareUrl(*host)};

    // Declared outside the loop: the keys of every version stay open until the function returns,
    // on the error path too.
    OpenKeys openKeys;
    int successCount = 0;
    std::vector<std::string> Merror;
    for (std::string_view version : officeVersions) {
        const std::string basePath = catalogListPath(version);
        auto list = system.createUserKey(basePath);
        // Logged as information only, since the version may simply not be installed, but still
        // collected for the case that no version succeeds.
        if (!list) {
            log::info()
                .str("version", version)
                .err(list.error())
                .msg("无法打开/创建 TrustedCatalogs 键，可能此 Office 版本未安装或无 WEF 支持，跳过");
            Merror.push_back("版本 " + std::string(version) + ": 无法打开/创建主键 " + basePath + ": " +
                             list.error().text());
            continue;
        }
        CatalogKey& listKey = openKeys.keep(std::move(*list), basePath);

        // The subkey is named after the share, so registering again opens the same entry and
        // overwrites its values instead of adding a second one.
        auto catalog = listKey.createSubkey(shareName);
        if (!catalog) {
            log::error()
                .str("version", version)
                .str("catalogKeyPath", shareName)
                .err(catalog.error())
                .msg("无法在 TrustedCatalogs 下创建/打开目录子键");
            Merror.push_back("版本 " + std::string(version) + ": 无法创建/打开子键 " +
                             std::string(shareName) + ": " + catalog.error().text());
            continue;
        }
        CatalogKey& catalogKey = openKeys.keep(std::move(*catalog), basePath);

        const std::vector<std::string> opErrors = writeValues(catalogKey, version, values);
        if (opErrors.empty()) {
            ++successCount;
            continue;
        }
        const std::string failure = "版本 " + std::string(version) + " (" + basePath + "\\" +
                                    std::string(shareName) + "): 设置键值时出错: " + joined(opErrors, "; ");
        log::error().msg(failure);
        Merror.push_back(failure);
    }

    // If 14.0 fails while 16.0 and 15.0 are written, the count is 2 and the one collected message
    // becomes a warning. If all three fail, the count is 0 and the caller gets the three messages,
    // one per line.
    if (successCount == 0) {
        log::error()
            .num("totalVersionsAttempted", static_cast<std::int64_t>(officeVersions.size()))
            .strs("errors", Merror)
            .msg("未能成功为任何 Office 版本写入受信任加载项目录注册表项");
        return fail(joined(Merror, "\n"));
    }
    if (!Merror.empty()) {
        log::warn().strs("errors", Merror).msg("部分 Office 版本注册失败或跳过");
    }
    return {};
}

Status RegisterOfficeTrustedCatalog() {
    return registerTrustedCatalog(platformCatalogSystem());
}

}  // namespace qorvel
