#include "platform/user_processes.h"

namespace qorvel::platform {

// Only the Windows install folder's programs are ever looked for; the portable code is tested with
// stand-ins.
Result<std::vector<std::unique_ptr<HeldProcess>>> otherProcessesOfThisUser() {
    return fail("此平台不支持列出进程");
}

}  // namespace qorvel::platform
