#include "common/error.h"

#include <gtest/gtest.h>

namespace qorvel {
namespace {

TEST(Error, PrintsContextThenCause) {
    const Error inner("连接被拒绝", ErrorCode::connectionRefused);
    const Error outer("下载文件失败", Error("请求失败", inner));
    EXPECT_EQ(outer.text(), "下载文件失败: 请求失败: 连接被拒绝");
    EXPECT_TRUE(outer.is(ErrorCode::connectionRefused));
    EXPECT_EQ(Error("x").code(), ErrorCode::other);
}

}  // namespace
}  // namespace qorvel
