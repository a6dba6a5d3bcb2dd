/*
 * Builds the error, coded as cancelled, that stopped steps wrap as cause.
 */
#include "updater/app/cancellation.h"

namespace qorvel::updater {

Error cancellationError() {
    return Error("操作已取消", ErrorCode::cancelled);
}

}  // namespace qorvel::updater
