/*
 * Scoped guards that change an environment variable or the current directory while a local object
 * lives. Each constructor saves the present value before setting the new one, and the destructor
 * writes the saved one back. Both settings belong to the whole process, so guards nested on the
 * same setting must end in reverse order.
 */
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_folder.h"

// Helpers for the Windows tests: a folder of their own, and process-wide settings put back afterwards.
namespace qorvel::testing {

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        // The size counts the terminator: for "abc" it is 4, and the second call returns 3, which
        // trims the string.
        if (const DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0); size > 0) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), size));
            old_ = std::move(old);
        }
        SetEnvironmentVariableW(name_.c_str(), value.c_str());
    }
    // A null value deletes the variable, which restores one that was not set before.
    ~ScopedEnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& path)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedCurrentDirectory() {
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace qorvel::testing
