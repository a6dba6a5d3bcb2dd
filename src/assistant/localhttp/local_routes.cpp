#include "assistant/localhttp/local_routes.h"

#include <memory>

#include "assistant/localhttp/backup_routes.h"

namespace qorvel::localhttp {

Router makeLocalRoutes(LocalServices services) {
    auto store = std::make_shared<BackupStore>(services.dataDir);
    auto relay = std::make_shared<const PathRelay>(std::move(services.pathRelay));
    Router router;
    // Backups run apart from the loop: tens of megabytes of JSON take long to decode and write, and a
    // folder's lock may be held by another request. A small backup whose folder is free is downloaded
    // on the loop.
    router.add({"/backup/write", [store](const HttpRequest& r) { return handleBackupWrite(*store, r); },
                Runs::withFiles});
    router.add({"/backup/list", [store](const HttpRequest& r) { return handleBackupList(*store, r); },
                Runs::withFiles});
    router.add({"/backup/download", [store](const HttpRequest& r) { return handleBackupDownload(*store, r); },
                Runs::withFiles, [store](const HttpRequest& r) { return downloadAtOnce(*store, r); }});
    router.add({"/read/phoneinput",
                [tempDir = services.tempDir](const HttpRequest& r) { return handlePhoneInput(tempDir, r); }});
    router.add({"/read/path", [relay](const HttpRequest& r) { return handleReadPath(*relay, r); },
                Runs::whileWaiting});
    return router;
}

}  // namespace qorvel::localhttp
