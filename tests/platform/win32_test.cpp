/*
 * Tests the thin layer over the Windows API: conversion between UTF-8 and UTF-16, ownership of
 * handles, and errors built from system codes. The text cases check both directions against fixed
 * pairs, then ill-formed and very long input. The handle test asks the system whether the raw
 * handle is still open, rather than relying on the wrapper's own state.
 */
#include <gtest/gtest.h>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace qorvel::win32 {
namespace {

// The query fails for a closed handle. The answer holds only until the system gives the same value
// to a new handle, so it is asked right after the close.
bool isOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(WideText, RoundTripsAndReplacesIllFormedText) {
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "net share", L"net share"},
        {"chinese", "共享文件夹", L"\u5171\u4EAB\u6587\u4EF6\u5939"},
        {"outside the basic plane", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(toUtf8(c.wide), c.utf8) << c.name;
    }
    // The literal is split because `b` is a hex digit and would otherwise become part of the
    // `\xFF` escape.
    EXPECT_EQ(toWide("a\xFF"
                     "b"),
              L"a\uFFFD"
              L"b");
    EXPECT_EQ(toUtf8(std::wstring(L"a\xD800"
                                  L"b")),
              "a\xEF\xBF\xBD"
              "b");
}

// Long text goes through the system in pieces; a character must never be cut where they meet.
TEST(WideText, LongTextKeepsEveryCharacter) {
    // Each round adds 7 UTF-8 bytes or 3 UTF-16 units, and the leading "a" shifts them all by one,
    // so a cut at a round size is likely to fall inside a character.
    std::string utf8 = "a";
    std::wstring wide = L"a";
    for (int i = 0; i < 400'000; ++i) {
        utf8 += "共\xF0\x9F\x98\x80";
        wide += L"\u5171\xD83D\xDE00";
    }
    EXPECT_EQ(toWide(utf8), wide);
    EXPECT_EQ(toUtf8(wide), utf8);
}

TEST(UniqueHandle, ClosesOnResetAndDestructionAndMovesOwnership) {
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        UniqueHandle first(raw);
        UniqueHandle second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        // Moves the handle back into the emptied wrapper; the event must survive both moves and
        // close once at the end of the block.
        first = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    UniqueHandle handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    raw = handle.get();
    handle.reset();
    EXPECT_FALSE(isOpen(raw));
    // Some Windows calls return INVALID_HANDLE_VALUE on failure, so it must count as no handle
    // just as null does.
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
}

TEST(LastError, WrapsTheSystemMessageAndItsKind) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    const Error notFound = lastError("打开文件失败");
    EXPECT_TRUE(notFound.is(ErrorCode::notFound));
    EXPECT_EQ(notFound.context(), "打开文件失败");
    ASSERT_NE(notFound.cause(), nullptr);
    const std::string& message = notFound.cause()->context();
    EXPECT_NE(message.find("(错误码 2)"), std::string::npos) << message;
    EXPECT_GT(message.size(), std::string("(错误码 2)").size()) << "the system's text is missing";
    // System messages usually end in a line break, which must not reach the error text.
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;

    EXPECT_TRUE(windowsError("等待", WAIT_TIMEOUT).is(ErrorCode::timeout));
    EXPECT_TRUE(windowsError("读取", ERROR_OPERATION_ABORTED).is(ErrorCode::cancelled));
    EXPECT_TRUE(windowsError("写入", ERROR_ACCESS_DENIED).is(ErrorCode::other));
}

}  // namespace
}  // namespace qorvel::win32
