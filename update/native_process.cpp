/*
 * Starts a program through ntdll's NtCreateUserProcess, with the record layouts it needs declared
 * here and their sizes checked by static_assert. create_user_process first looks up the three
 * ntdll entry points, which happens once per process. It then turns its strings into counted
 * strings, builds the process parameters, and fills a creation record and a six-entry attribute
 * list held in zeroed heap blocks before making the call. Whatever the outcome, it closes the
 * handles the call leaves in the creation record before returning. The caller's two handle owners
 * are emptied first and hold only what a successful call wrote. Failures come back as negative
 * status values, not exceptions.
 */
#include "update/native_process.hpp"

#include <cstddef>
#include <limits>
#include <new>

namespace quen::um::executables::updater {
namespace {

// The native records, declared from their documented 64-bit layouts.

constexpr std::int32_t status_name_too_long = static_cast<std::int32_t>(0xC0000106);
// Each status is cast to a signed 32-bit value, so, like every failure status, it compares below
// 0, which is the test the code and its callers use.
constexpr std::int32_t status_no_memory = static_cast<std::int32_t>(0xC0000017);
constexpr std::int32_t status_procedure_not_found = static_cast<std::int32_t>(0xC000007A);

// A length-counted UTF-16 string that borrows its buffer: the text needs no terminator, and
// whatever it points into must outlive every use of the record.
struct counted_string {
    std::uint16_t length;         // bytes, without a terminator
    std::uint16_t maximum_length; // bytes
    const wchar_t* buffer;
};
// With 8-byte pointers, two 16-bit lengths, 4 bytes of padding and the pointer give 16.
static_assert(sizeof(counted_string) == 16);

struct object_attributes {
    std::uint32_t length;
    HANDLE root_directory;
    counted_string* object_name;
    std::uint32_t attributes;
    void* security_descriptor;
    void* security_quality_of_service;
};
// 4 + 4 padding + 8 + 8 + 4 + 4 padding + 8 + 8 = 48, so only the 64-bit layout passes.
static_assert(sizeof(object_attributes) == 48);

// The states the call leaves in the creation record.
enum create_state : std::int32_t {
    create_initial = 0,
    create_fail_on_file_open = 1,
    create_fail_on_section_create = 2,
    create_fail_exe_format = 3,
    create_fail_machine_mismatch = 4,
    create_fail_exe_name = 5,
    create_success = 6,
};

struct create_info_initial {
    std::uint32_t flags; // bit 0: write the output state on return
    ACCESS_MASK additional_file_access;
};

struct create_info_fail_on_section_create {
    HANDLE file_handle;
};

struct create_info_fail_exe_name {
    HANDLE options_key; // the image's execution-options key
};

struct create_info_success {
    std::uint32_t output_flags;
    HANDLE file_handle;
    HANDLE section_handle;
    std::uint64_t user_process_parameters_native;
    std::uint32_t user_process_parameters_wow64;
    std::uint32_t current_parameter_flags;
    std::uint64_t peb_address_native;
    std::uint32_t peb_address_wow64;
    std::uint64_t manifest_address;
    std::uint32_t manifest_size;
};

// Both input and output: the caller sets size, the initial state and initial.flags, and after the
// call, state names the one union member that holds valid data.
struct create_info {
    std::size_t size;
    create_state state;
    union {
        create_info_initial initial;
        create_info_fail_on_section_create fail_on_section_create;
        create_info_fail_exe_name fail_exe_name;
        create_info_success success;
    };
};
// A 16-byte header (size 8, state 4, padding 4) plus the largest member, success, at 72 bytes
// gives 88.
static_assert(sizeof(create_info) == 88);
static_assert(offsetof(create_info, success) == 16);
static_assert(offsetof(create_info_success, file_handle) == 8);
static_assert(offsetof(create_info_success, section_handle) == 16);

struct process_attribute {
    std::uintptr_t attribute;
    std::size_t size;
    std::uintptr_t value; // the value itself or a pointer to it
    std::size_t* return_length;
};
static_assert(sizeof(process_attribute) == 32);

constexpr std::size_t attribute_count = 6;

// The call reads as many entries as total_length covers: 8 + 6 × 32 = 200 bytes here, so all six.
struct process_attribute_list {
    std::size_t total_length;
    process_attribute attributes[attribute_count];
};
static_assert(sizeof(process_attribute_list) == 200);

constexpr std::uintptr_t attribute_client_id = 0x10003;
constexpr std::uintptr_t attribute_image_info = 0x6;
constexpr std::uintptr_t attribute_image_name = 0x20005;
constexpr std::uintptr_t attribute_std_handle_info = 0x2000a;
constexpr std::uintptr_t attribute_mitigation_options = 0x20010;
constexpr std::uintptr_t attribute_parent_process = 0x60000;

constexpr std::size_t client_id_size = 16;
constexpr std::size_t image_info_size = 64;
constexpr std::size_t std_handle_info_size = 8;

constexpr std::uint32_t process_parameters_normalized = 1;
constexpr std::uint32_t write_output_on_exit = 1;

using create_process_parameters_fn = std::int32_t(NTAPI*)(void** parameters, counted_string* image_path,
                                                          counted_string* dll_path, counted_string* current_folder,
                                                          counted_string* command_line, void* environment,
                                                          counted_string* window_title,
                                                          counted_string* desktop_info, counted_string* shell_info,
                                                          counted_string* runtime_data, std::uint32_t flags);
using destroy_process_parameters_fn = std::int32_t(NTAPI*)(void* parameters);
using create_user_process_fn = std::int32_t(NTAPI*)(HANDLE* process, HANDLE* thread, ACCESS_MASK process_access,
                                                     ACCESS_MASK thread_access, object_attributes* process_attributes,
                                                     object_attributes* thread_attributes,
                                                     std::uint32_t process_flags, std::uint32_t thread_flags,
                                                     void* parameters, create_info* info,
                                                     process_attribute_list* attributes);

// ntdll has no import library entry for these under MinGW, so they are looked
// up once; a missing one makes every start fail with a status.
struct native_calls {
    create_process_parameters_fn create_parameters = nullptr;
    destroy_process_parameters_fn destroy_parameters = nullptr;
    create_user_process_fn create_process = nullptr;
};

const native_calls& resolve_native_calls()
{
    // A function-local static is initialised once, even when the first calls race, so
    // GetProcAddress runs at most once per process, and a name not found stays null for good.
    static const native_calls calls = [] {
        native_calls found;
        // ntdll is mapped into every Windows process, so GetModuleHandleW is enough, and no module
        // reference has to be released.
        if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll != nullptr) {
            found.create_parameters = reinterpret_cast<create_process_parameters_fn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCreateProcessParametersEx")));
            found.destroy_parameters = reinterpret_cast<destroy_process_parameters_fn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDestroyProcessParameters")));
            found.create_process = reinterpret_cast<create_user_process_fn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateUserProcess")));
        }
        return found;
    }();
    return calls;
}

struct process_heap_traits {
    using pointer = void*;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer p) noexcept { return p != nullptr; }
    // HeapFree must get the heap the block came from, and allocate_zeroed also takes it from
    // GetProcessHeap.
    static void close(pointer p) noexcept { HeapFree(GetProcessHeap(), 0, p); }
};
using unique_heap_block = unique_resource<process_heap_traits>;

struct process_parameters_traits {
    using pointer = void*;
    static pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer p) noexcept { return p != nullptr; }
    // Only reached for a non-null record, and records are only made after create_user_process has
    // checked that destroy_parameters is non-null.
    static void close(pointer p) noexcept { resolve_native_calls().destroy_parameters(p); }
};
using unique_process_parameters = unique_resource<process_parameters_traits>;

unique_heap_block allocate_zeroed(std::size_t size)
{
    // A failed HeapAlloc returns null, so the owner tests false, and callers must check it before
    // use.
    return unique_heap_block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
}

std::optional<counted_string> describe(std::wstring_view text)
{
    // wchar_t is 2 bytes on Windows, so the 16-bit byte count caps the text at 32,767 characters:
    // 32,767 gives 65,534 and fits, while 32,768 gives 65,536 and is refused.
    const std::size_t bytes = text.size() * sizeof(wchar_t);
    if (bytes > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    const auto length = static_cast<std::uint16_t>(bytes);
    // Both lengths equal the text's byte count, and no terminator is counted.
    return counted_string{length, length, text.data()};
}

// The last error belongs to the caller's failed call, not to this close.
void reset_keeping_last_error(unique_handle& owner) noexcept
{
    // Closing a handle can overwrite the thread's last error, so it is saved first and restored
    // after.
    const DWORD last_error = GetLastError();
    owner.reset();
    SetLastError(last_error);
}

// On success (and in two failure states) the call hands back handles to the
// image file, its section or the image's options key. Left open they keep
// the core's image open and mapped, so that it could never be replaced while
// this process lives.
void close_handed_back_handles(const create_info& info) noexcept
{
    const auto close = [](HANDLE handle) {
        // Null and INVALID_HANDLE_VALUE are not handles to close, so both are skipped.
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    };
    // Only these three states carry handles, and every other state leaves nothing to close.
    switch (info.state) {
    case create_success:
        close(info.success.file_handle);
        close(info.success.section_handle);
        break;
    case create_fail_on_section_create:
        close(info.fail_on_section_create.file_handle);
        break;
    case create_fail_exe_name:
        close(info.fail_exe_name.options_key);
        break;
    default:
        break;
    }
}

} // namespace

std::int32_t create_user_process(std::wstring image_path, std::wstring_view command_line, unique_handle& process,
                                 unique_handle& thread, std::optional<std::wstring> current_folder)
{
    const native_calls& calls = resolve_native_calls();
    // All three are needed; without the destroy call, parameters built here could never be freed.
    // The owners are still emptied, so that after every return they hold nothing from before.
    if (calls.create_parameters == nullptr || calls.destroy_parameters == nullptr || calls.create_process == nullptr) {
        reset_keeping_last_error(thread);
        reset_keeping_last_error(process);
        return status_procedure_not_found;
    }

    const std::wstring nt_image_name = L"\\??\\" + image_path;

    std::optional<counted_string> image_text = describe(image_path);
    std::optional<counted_string> command_line_text = describe(command_line);
    std::optional<counted_string> folder_text;
    if (current_folder) {
        folder_text = describe(*current_folder);
    }
    const std::optional<counted_string> nt_image_text = describe(nt_image_name);
    // current_folder without folder_text means the folder was too long. Having no folder at all is
    // allowed and passes null to the builder.
    if (!image_text || !command_line_text || !nt_image_text || (current_folder && !folder_text)) {
        reset_keeping_last_error(thread);
        reset_keeping_last_error(process);
        return status_name_too_long;
    }

    // No environment block: the new process gets a copy of this one's, which
    // is how the core receives variables set just before its start.
    unique_process_parameters parameters;
    // The builder writes the new record's pointer through put(). From then on, the
    // unique_process_parameters owner frees it with RtlDestroyProcessParameters on every path out
    // of this function.
    const std::int32_t parameters_status = calls.create_parameters(
        parameters.put(), &*image_text, nullptr, folder_text ? &*folder_text : nullptr, &*command_line_text,
        nullptr, nullptr, nullptr, nullptr, nullptr, process_parameters_normalized);
    // A success status with no record still counts as a failure, and it is reported as
    // status_no_memory.
    if (parameters_status < 0 || !parameters) {
        reset_keeping_last_error(thread);
        reset_keeping_last_error(process);
        return parameters_status < 0 ? parameters_status : status_no_memory;
    }

    // size lets the call check which record layout it was given. Bit 0 of flags asks it to write
    // the output state on return, which close_handed_back_handles relies on.
    create_info info{};
    info.size = sizeof(info);
    info.state = create_initial;
    info.initial.flags = write_output_on_exit;

    object_attributes attributes{};
    // An unnamed record with no root, passed for both the process and its first thread.
    attributes.length = sizeof(attributes);

    // The list and the three output buffers come zeroed from the process heap. Their owners free
    // them when this function returns, after the call has finished with them.
    unique_heap_block list_block = allocate_zeroed(sizeof(process_attribute_list));
    unique_heap_block client_id = allocate_zeroed(client_id_size);
    unique_heap_block image_info = allocate_zeroed(image_info_size);
    unique_heap_block std_handle_info = allocate_zeroed(std_handle_info_size);
    if (!list_block || !client_id || !image_info || !std_handle_info) {
        reset_keeping_last_error(thread);
        reset_keeping_last_error(process);
        return status_no_memory;
    }
    // Entry 4 points at this stack value, so it must stay in scope until the call has returned.
    std::uint64_t no_mitigation_options = 0;

    // Constructed in place so that the list is a live object inside the heap block.
    auto* list = new (list_block.get()) process_attribute_list{};
    list->total_length = sizeof(process_attribute_list);
    // Entries 0, 1 and 3 hand the call zeroed buffers of the stated sizes to write into. Entry 2
    // is the NT image name, sized in bytes without a terminator from nt_image_text.
    list->attributes[0] = {attribute_client_id, client_id_size, reinterpret_cast<std::uintptr_t>(client_id.get()),
                           nullptr};
    list->attributes[1] = {attribute_image_info, image_info_size, reinterpret_cast<std::uintptr_t>(image_info.get()),
                           nullptr};
    list->attributes[2] = {attribute_image_name, nt_image_text->length,
                           reinterpret_cast<std::uintptr_t>(nt_image_name.c_str()), nullptr};
    list->attributes[3] = {attribute_std_handle_info, std_handle_info_size,
                           reinterpret_cast<std::uintptr_t>(std_handle_info.get()), nullptr};
    list->attributes[4] = {attribute_mitigation_options, sizeof(no_mitigation_options),
                           reinterpret_cast<std::uintptr_t>(&no_mitigation_options), nullptr};
    // Unlike the other entries, this value is the handle itself: the pseudo-handle from
    // GetCurrentProcess, which makes this process the parent.
    list->attributes[5] = {attribute_parent_process, sizeof(HANDLE),
                           reinterpret_cast<std::uintptr_t>(GetCurrentProcess()), nullptr};

    // The owners are emptied right before the call, so put() receives empty slots, and the last
    // error of any earlier failure survives the closes.
    reset_keeping_last_error(thread);
    reset_keeping_last_error(process);

    // Process flags 0: no handle is inherited. Thread flags 0: it runs at once.
    const std::int32_t status =
        calls.create_process(process.put(), thread.put(), MAXIMUM_ALLOWED, MAXIMUM_ALLOWED, &attributes, &attributes,
                             0, 0, parameters.get(), &info, list);
    // Runs on success and failure alike, because the state, not the status, says which handles
    // came back.
    close_handed_back_handles(info);
    if (status < 0) {
        // A failed call writes nothing that should be closed, but an owner
        // must never hold a value it did not get.
        process.release();
        thread.release();
    }
    // Negative means failure, as with the three named statuses; on success, process and thread own
    // the new handles.
    return status;
}

} // namespace quen::um::executables::updater
