#pragma once
// Scope-bound owners for handles, keys and memory: move-only, released by the
// scope that owns them on every exit path, exceptions included.

#include <windows.h>

#include <objbase.h>
#include <winsvc.h>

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

// For the calls whose "no handle" is null (processes, threads, events,
// tokens); the file calls' INVALID_HANDLE_VALUE goes into unique_hfile, so
// each owner's type shows its call's convention.
struct handle_traits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    // The result of the close is ignored: nothing useful can follow a failed close.
    static void close(pointer h) noexcept { CloseHandle(h); }
};

// Most owners: the value's type, the call that releases it, and what "no
// value" is. Results of the releases are ignored: nothing useful can follow.
template <typename Pointer, auto Release>
struct null_is_empty_traits {
    using pointer = Pointer;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { Release(h); }
};

// For the calls whose "no handle" is INVALID_HANDLE_VALUE alone (CreateFileW,
// FindFirstFileW, CreateToolhelp32Snapshot), so a null result is not taken for one.
template <auto Release>
struct invalid_handle_is_empty_traits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool is_valid(pointer h) noexcept { return h != INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { Release(h); }
};

using unique_handle = unique_resource<handle_traits>;
using unique_hfile = unique_resource<invalid_handle_is_empty_traits<&CloseHandle>>;
using unique_hkey = unique_resource<null_is_empty_traits<HKEY, &RegCloseKey>>;
using unique_hlocal = unique_resource<null_is_empty_traits<HLOCAL, &LocalFree>>;
using unique_hglobal = unique_resource<null_is_empty_traits<HGLOBAL, &GlobalFree>>;
using unique_cotaskmem = unique_resource<null_is_empty_traits<void*, &CoTaskMemFree>>;
using unique_sc_handle = unique_resource<null_is_empty_traits<SC_HANDLE, &CloseServiceHandle>>;
using unique_hwnd = unique_resource<null_is_empty_traits<HWND, &DestroyWindow>>;

// HeapAlloc's blocks on the process heap, which its free call needs named.
inline void free_process_heap_block(void* block) noexcept
{
    HeapFree(GetProcessHeap(), 0, block);
}
using unique_process_heap_block = unique_resource<null_is_empty_traits<void*, &free_process_heap_block>>;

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
