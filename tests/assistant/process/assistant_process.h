#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/handle.h"

namespace qorvel::testing {

// Waits until `done` holds, checking every 50 ms, for at most `limit`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The assistant's program as the build made it.
std::filesystem::path builtAssistant();

// The events of the assistant's log file in `folder`, in order; lines that are no JSON object (one cut
// off while the assistant writes it) are left out.
std::vector<nlohmann::json> logEvents(const std::filesystem::path& folder);

// Whether an event of that log has the message.
bool logHas(const std::filesystem::path& folder, const std::string& message);

// The value "kiruAi" under the current user's Run key as the registry holds it, of whatever type.
struct RunValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// Nothing when there is no such value.
std::optional<RunValue> readRunValue();
// Writes the value, or deletes it for nothing.
void writeRunValue(const std::optional<RunValue>& value);

// The assistant registers itself to start at login; a value it leaves behind would start it with the
// prefix. Whatever stood there before the test, of any type, stands there again afterwards.
class SavedRunValue {
public:
    SavedRunValue() : saved_(readRunValue()) {}
    ~SavedRunValue() { writeRunValue(saved_); }
    SavedRunValue(const SavedRunValue&) = delete;
    SavedRunValue& operator=(const SavedRunValue&) = delete;

private:
    std::optional<RunValue> saved_;
};

// A started copy of the assistant, ended when the object goes (and by its job if the test dies).
class AssistantProcess {
public:
    // Starts `program` in `workingDirectory`, standard output into a pipe, input and errors discarded.
    AssistantProcess(const std::filesystem::path& program, const std::filesystem::path& workingDirectory);
    ~AssistantProcess();
    AssistantProcess(const AssistantProcess&) = delete;
    AssistantProcess& operator=(const AssistantProcess&) = delete;

    // The exit code once the process has ended, within `limit`.
    std::optional<DWORD> exitCode(std::chrono::milliseconds limit);
    [[nodiscard]] bool running() const;

    // Ends the process as a crash or Task Manager would, leaving the test's job open; waits until it has ended.
    void terminate();

    // What the process wrote on standard output; call after it has ended.
    std::string output();

    // The top-level window of the given class that belongs to the process, hidden or not.
    [[nodiscard]] HWND findWindow(const wchar_t* className) const;

    // True once the tray's window exists and the event loop answers it.
    bool waitUntilServing(std::chrono::milliseconds limit);

    // What the tray delivers when the user picks the menu entry at `index`.
    void chooseMenuEntry(std::size_t index) const;

private:
    DWORD id_ = 0;
    win32::UniqueHandle job_;
    win32::UniqueHandle process_;
    win32::UniqueHandle outputPipe_;
};

}  // namespace qorvel::testing
