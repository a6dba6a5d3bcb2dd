/*
 * Checks how Error joins its context, its cause and an optional tail into one text, and how a code
 * is found through the chain of causes.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace qorvel {
namespace {

TEST(Error, PrintsContextThenCause) {
    const Error inner("连接被拒绝", ErrorCode::connectionRefused);
    const Error outer("下载文件失败", Error("请求失败", inner));
    EXPECT_EQ(outer.text(), "下载文件失败: 请求失败: 连接被拒绝");
    // The code sits two causes down, and is() still finds it from the outermost error.
    EXPECT_TRUE(outer.is(ErrorCode::connectionRefused));
    EXPECT_EQ(Error("x").code(), ErrorCode::other);
}

TEST(Error, TextCanGoOnAfterTheCause) {
    const Error outer("读取响应体失败", Error("请求超时", ErrorCode::timeout), " (状态: 200 OK)");
    EXPECT_EQ(outer.text(), "读取响应体失败: 请求超时 (状态: 200 OK)");
    EXPECT_EQ(outer.cause()->text(), "请求超时");
    EXPECT_TRUE(outer.is(ErrorCode::timeout));
}

}  // namespace
}  // namespace qorvel
