#include "platform/native_process.hpp"

#include "platform/unique_resource.hpp"

#include <cstddef>
#include <limits>
#include <new>

namespace quen::um::executables::updater {
namespace {

// The native records, declared from their documented 64-bit layouts.

constexpr std::int32_t status_name_too_long = static_cast<std::int32_t>(0xC0000106);
constexpr std::int32_t status_no_memory = static_cast<std::int32_t>(0xC0000017);
constexpr std::int32_t status_procedure_not_found = static_cast<std::int32_t>(0xC000007A);

struct counted_string {
    std::uint16_t length;         // bytes, without a terminator
    std::uint16_t maximum_length; // bytes
    const wchar_t* buffer;
};
static_assert(sizeof(counted_string) == 16);

struct object_attributes {
    std::uint32_t length;
    HANDLE root_directory;
    counted_string* object_name;
    std::uint32_t attributes;
    void* security_descriptor;
    void* security_quality_of_service;
};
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
    static const native_calls calls = [] {
        native_calls found;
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

// The destroy call is found at run time, so the owner's release goes through
// the resolved table; an owner holds parameters only once the table is whole.
void destroy_process_parameters(void* parameters) noexcept
{
    resolve_native_calls().destroy_parameters(parameters);
}
using unique_process_parameters = unique_resource<null_is_empty_traits<void*, &destroy_process_parameters>>;

std::optional<counted_string> describe(std::wstring_view text)
{
    const std::size_t bytes = text.size() * sizeof(wchar_t);
    if (bytes > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    const auto length = static_cast<std::uint16_t>(bytes);
    return counted_string{length, length, text.data()};
}

// The counted forms of the start's texts; they point into the caller's
// strings, which outlive the call.
struct start_texts {
    counted_string image;
    counted_string command_line;
    std::optional<counted_string> folder;
    counted_string nt_image;
};

std::optional<start_texts> describe_texts(const std::wstring& image_path, std::wstring_view command_line,
                                          const std::optional<std::wstring>& current_folder,
                                          const std::wstring& nt_image_name)
{
    const std::optional<counted_string> image = describe(image_path);
    const std::optional<counted_string> line = describe(command_line);
    const std::optional<counted_string> nt_image = describe(nt_image_name);
    const std::optional<counted_string> folder = current_folder ? describe(*current_folder) : std::nullopt;
    if (!image || !line || !nt_image || (current_folder && !folder)) {
        return std::nullopt;
    }
    return start_texts{*image, *line, folder, *nt_image};
}

// No environment block: the new process gets a copy of this one's, which is
// how the core receives variables set just before its start.
std::int32_t create_parameters(const native_calls& calls, start_texts& texts, unique_process_parameters& parameters)
{
    const std::int32_t status = calls.create_parameters(
        parameters.put(), &texts.image, nullptr, texts.folder ? &*texts.folder : nullptr, &texts.command_line,
        nullptr, nullptr, nullptr, nullptr, nullptr, process_parameters_normalized);
    if (status < 0) {
        return status;
    }
    return parameters ? status : status_no_memory;
}

// The attribute list and the blocks that it points to. They stay where they
// are until the call has returned, so the list is neither copied nor moved.
class start_attributes {
public:
    explicit start_attributes(const counted_string& nt_image)
        : list_block_(allocate_zeroed(sizeof(process_attribute_list))), client_id_(allocate_zeroed(client_id_size)),
          image_info_(allocate_zeroed(image_info_size)), std_handle_info_(allocate_zeroed(std_handle_info_size))
    {
        if (!is_complete()) {
            return;
        }
        list_ = new (list_block_.get()) process_attribute_list{};
        list_->total_length = sizeof(process_attribute_list);
        list_->attributes[0] = {attribute_client_id, client_id_size, address_of(client_id_.get()), nullptr};
        list_->attributes[1] = {attribute_image_info, image_info_size, address_of(image_info_.get()), nullptr};
        list_->attributes[2] = {attribute_image_name, nt_image.length, address_of(nt_image.buffer), nullptr};
        list_->attributes[3] = {attribute_std_handle_info, std_handle_info_size, address_of(std_handle_info_.get()),
                                nullptr};
        list_->attributes[4] = {attribute_mitigation_options, sizeof(no_mitigation_options_),
                                address_of(&no_mitigation_options_), nullptr};
        list_->attributes[5] = {attribute_parent_process, sizeof(HANDLE), address_of(GetCurrentProcess()), nullptr};
    }
    start_attributes(const start_attributes&) = delete;
    start_attributes& operator=(const start_attributes&) = delete;

    bool is_complete() const noexcept { return list_block_ && client_id_ && image_info_ && std_handle_info_; }
    process_attribute_list* list() const noexcept { return list_; }

    // What the call wrote into the client-id block: the new process's and
    // its first thread's identifiers.
    DWORD process_id() const noexcept { return client_id_part(0); }
    DWORD thread_id() const noexcept { return client_id_part(1); }

private:
    static unique_process_heap_block allocate_zeroed(std::size_t size)
    {
        return unique_process_heap_block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    }
    static std::uintptr_t address_of(const volatile void* pointer) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(pointer);
    }
    DWORD client_id_part(std::size_t index) const noexcept
    {
        const auto* parts = static_cast<const std::uintptr_t*>(client_id_.get());
        return static_cast<DWORD>(parts[index]);
    }

    unique_process_heap_block list_block_;
    unique_process_heap_block client_id_;
    unique_process_heap_block image_info_;
    unique_process_heap_block std_handle_info_;
    std::uint64_t no_mitigation_options_ = 0;
    process_attribute_list* list_ = nullptr;
};

// Some calls hand back an invalid handle value rather than null for "none".
unique_handle own_handed_back(HANDLE handle) noexcept
{
    return unique_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// On success (and in two failure states) the call hands back handles to the
// image file, its section or the image's options key. Left open they would
// keep the core's image open and mapped, so that it could never be replaced
// while this process lives; owned here, they close as the start returns.
struct handed_back_handles {
    explicit handed_back_handles(const create_info& info) noexcept
    {
        switch (info.state) {
        case create_success:
            file = own_handed_back(info.success.file_handle);
            section = own_handed_back(info.success.section_handle);
            break;
        case create_fail_on_section_create:
            file = own_handed_back(info.fail_on_section_create.file_handle);
            break;
        case create_fail_exe_name:
            options_key = own_handed_back(info.fail_exe_name.options_key);
            break;
        default:
            break;
        }
    }

    unique_handle file;
    unique_handle section;
    unique_handle options_key;
};

// The last error belongs to the caller's failed call, not to these closes.
void reset_keeping_last_error(process_handles& started) noexcept
{
    const DWORD last_error = GetLastError();
    started.reset();
    SetLastError(last_error);
}

} // namespace

// The phases: resolve the native calls, describe the texts, create the
// parameters, lay out the attributes, start; each phase that fails returns
// its status with the owner left empty.
std::int32_t create_user_process(std::wstring image_path, std::wstring_view command_line, process_handles& started,
                                 std::optional<std::wstring> current_folder)
{
    reset_keeping_last_error(started);

    const native_calls& calls = resolve_native_calls();
    if (calls.create_parameters == nullptr || calls.destroy_parameters == nullptr || calls.create_process == nullptr) {
        return status_procedure_not_found;
    }

    const std::wstring nt_image_name = L"\\??\\" + image_path;
    std::optional<start_texts> texts = describe_texts(image_path, command_line, current_folder, nt_image_name);
    if (!texts) {
        return status_name_too_long;
    }

    unique_process_parameters parameters;
    if (const std::int32_t status = create_parameters(calls, *texts, parameters); status < 0) {
        return status;
    }

    const start_attributes attributes(texts->nt_image);
    if (!attributes.is_complete()) {
        return status_no_memory;
    }

    create_info info{};
    info.size = sizeof(info);
    info.state = create_initial;
    info.initial.flags = write_output_on_exit;
    object_attributes no_object_attributes{};
    no_object_attributes.length = sizeof(no_object_attributes);

    // Process flags 0: no handle is inherited. Thread flags 0: it runs at once.
    PROCESS_INFORMATION& record = *started.put();
    const std::int32_t status = calls.create_process(&record.hProcess, &record.hThread, MAXIMUM_ALLOWED,
                                                     MAXIMUM_ALLOWED, &no_object_attributes, &no_object_attributes, 0,
                                                     0, parameters.get(), &info, attributes.list());
    const handed_back_handles handed_back(info);
    if (status < 0) {
        // A failed call writes nothing that should be closed, but an owner
        // must never hold a value it did not get.
        started.release();
        return status;
    }
    record.dwProcessId = attributes.process_id();
    record.dwThreadId = attributes.thread_id();
    return status;
}

} // namespace quen::um::executables::updater
