#pragma once
// Owners of a COM string (BSTR) and of a VARIANT.

#include <oleauto.h>

#include <comdef.h>

#include <string_view>
#include <utility>

namespace quen::um::executables::updater {

class unique_bstr {
public:
    unique_bstr() noexcept = default;
    // Raises _com_error with E_OUTOFMEMORY when the string cannot be allocated.
    explicit unique_bstr(std::wstring_view text)
        : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
        if (value_ == nullptr) {
            throw _com_error(E_OUTOFMEMORY);
        }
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
    BSTR release() noexcept { return std::exchange(value_, nullptr); }
    void reset(BSTR value = nullptr) noexcept { SysFreeString(std::exchange(value_, value)); }
    BSTR* put() noexcept
    {
        reset();
        return &value_;
    }
    std::wstring_view view() const noexcept { return {value_, SysStringLen(value_)}; }

private:
    BSTR value_ = nullptr;
};

class unique_variant {
public:
    unique_variant() noexcept { VariantInit(&value_); }
    // A VT_BSTR variant that owns a copy of the text.
    explicit unique_variant(std::wstring_view text) : unique_variant()
    {
        unique_bstr copy(text);
        value_.vt = VT_BSTR;
        value_.bstrVal = copy.release();
    }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { VariantClear(&value_); }

    // Passed by value to COM calls, which copy nothing and take no ownership.
    const VARIANT& get() const noexcept { return value_; }

private:
    VARIANT value_;
};

} // namespace quen::um::executables::updater
