#pragma once
// Owners of the COM apartment, BSTR strings and VARIANTs.

#include <windows.h>

#include <oleauto.h>

#include <string_view>
#include <utility>

namespace quen::um::executables::updater {

// The thread's membership of a COM apartment. What a failed entry means is
// the caller's decision, so the result is handed back, not raised; only an
// entry that succeeded is left again.
class com_apartment {
public:
    explicit com_apartment(DWORD model) noexcept : result_(CoInitializeEx(nullptr, model)) {}
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    ~com_apartment()
    {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    HRESULT result() const noexcept { return result_; }

private:
    HRESULT result_;
};

class unique_bstr {
public:
    unique_bstr() noexcept = default;
    // SysAllocStringLen; a null result (out of memory) is the caller's to check.
    explicit unique_bstr(std::wstring_view text) noexcept
        : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;
    unique_bstr(unique_bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    unique_bstr& operator=(unique_bstr&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.value_, nullptr));
        }
        return *this;
    }
    ~unique_bstr() { reset(); }

    BSTR get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    std::wstring_view view() const noexcept { return {value_, value_ != nullptr ? SysStringLen(value_) : 0u}; }
    void reset(BSTR value = nullptr) noexcept { SysFreeString(std::exchange(value_, value)); }
    // For out-parameters.
    BSTR* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    BSTR value_ = nullptr;
};

// A VARIANT cleared when the scope ends; VariantClear releases what it holds
// (a BSTR, an interface).
class unique_variant {
public:
    unique_variant() noexcept { VariantInit(&value_); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { VariantClear(&value_); }

    VARIANT& get() noexcept { return value_; }
    const VARIANT& get() const noexcept { return value_; }
    VARIANT* put() noexcept
    {
        VariantClear(&value_);
        return &value_;
    }

private:
    VARIANT value_;
};

} // namespace quen::um::executables::updater
