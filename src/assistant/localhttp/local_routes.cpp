#include "assistant/localhttp/local_routes.h"

#include <memory>

#include "assistant/localhttp/backup_routes.h"

namespace qorvel::localhttp {

Router makeLocalRoutes(LocalServices services) {
    auto store = std::make_shared<BackupStore>(services.dataDir);
    auto relay = std::make_shared<const PathRelay>(std::move(services.pathRelay));
    Router router;
    router.add({"/backup/write", [store](const HttpRequest& r) { return handleBackupWrite(*store, r); }});
    router.add({"/backup/list", [store](const HttpRequest& r) { return handleBackupList(*store, r); }});
    router.add(
        {"/backup/download", [store](const HttpRequest& r) { return handleBackupDownload(*store, r); }});
    router.add({"/read/phoneinput",
                [tempDir = services.tempDir](const HttpRequest& r) { return handlePhoneInput(tempDir, r); }});
    router.add({"/read/path", [relay](const HttpRequest& r) { return handleReadPath(*relay, r); },
                Runs::whileWaiting});
    return router;
}

}  // namespace qorvel::localhttp
