#pragma once
// Scope-bound owners for handles, keys and memory: move-only, released by the
// scope that owns them on every road, exceptions included.

#include <windows.h>

#include <objbase.h>

#include <utility>

namespace quen::um::executables::updater {

// Traits give the handle type, its invalid values and how it is released.
template <typename Traits>
class unique_resource {
public:
    using pointer = typename Traits::pointer;

    unique_resource() noexcept = default;
    explicit unique_resource(pointer value) noexcept : value_(value) {}
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    unique_resource(unique_resource&& other) noexcept : value_(other.release()) {}
    unique_resource& operator=(unique_resource&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_resource() { reset(); }

    pointer get() const noexcept { return value_; }
    bool is_valid() const noexcept { return Traits::is_valid(value_); }
    explicit operator bool() const noexcept { return is_valid(); }

    pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(pointer value = Traits::invalid()) noexcept
    {
        const pointer old = std::exchange(value_, value);
        if (Traits::is_valid(old)) {
            Traits::close(old);
        }
    }
    // For out-parameters: releases what is held and hands out the slot.
    pointer* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::invalid();
};

struct handle_traits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    // Both conventions of "no handle" count, so either kind of API result can be held.
    static bool is_valid(pointer h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    // The result of the close is ignored: nothing useful can follow a failed close.
    static void close(pointer h) noexcept { CloseHandle(h); }
};

struct hkey_traits {
    using pointer = HKEY;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { RegCloseKey(h); }
};

struct hlocal_traits {
    using pointer = HLOCAL;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { LocalFree(h); }
};

struct cotaskmem_traits {
    using pointer = void*;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { CoTaskMemFree(h); }
};

using unique_handle = unique_resource<handle_traits>;
using unique_hkey = unique_resource<hkey_traits>;
using unique_hlocal = unique_resource<hlocal_traits>;
using unique_cotaskmem = unique_resource<cotaskmem_traits>;

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class scope_exit {
public:
    explicit scope_exit(F f) noexcept : f_(std::move(f)) {}
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;
    ~scope_exit()
    {
        if (active_) {
            f_();
        }
    }
    void dismiss() noexcept { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

} // namespace quen::um::executables::updater
