/*
 * Holds one interface pointer and calls Release when the pointer is dropped or replaced, or when
 * the owner ends. Moves hand the reference over and copies are refused, so each reference is
 * released once. put and put_void release the current reference before handing out the slot for an
 * out-parameter.
 */
#pragma once
// Owner of one COM interface reference.

#include <unknwn.h>

#include <utility>

namespace quen::um::executables::updater {

template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    com_ptr& operator=(com_ptr&& other) noexcept
    {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~com_ptr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept
    {
        // exchange clears p_ before Release runs, so the owner already reads as empty during the
        // call.
        if (auto* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    template <typename U>
    HRESULT query_to(com_ptr<U>& out) const noexcept
    {
        return p_->QueryInterface(__uuidof(U), out.put_void());
    }

private:
    T* p_ = nullptr;
};

} // namespace quen::um::executables::updater
