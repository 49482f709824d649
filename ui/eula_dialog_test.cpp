// The agreement dialog: its paint on a bitmap of our own, checked by pixel,
// and the dialog itself on the screen, driven by real pointer input from
// another thread while this one runs the modal loop.

#include "ui/eula_dialog.hpp"

#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/painted_bitmap.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/ui/dialog_colours_test_support.hpp"
#include "ui/eula_document.hpp"
#include "ui/eula_syntax.hpp"
#include "testing/ui/eula_text_test_fixture.hpp"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quen::um::executables::updater {
namespace {

using test_support::eventually;
using test_support::pixel_at;

using namespace std::chrono_literals;

using namespace test_support::dialog_colours;

constexpr Gdiplus::ARGB panel_frame = 0xFF1E1E1E;
constexpr Gdiplus::ARGB panel = 0xFF0F0F0F;
constexpr Gdiplus::ARGB blue = 0xFF0069BA;
constexpr Gdiplus::ARGB blue_hover = 0xFF147DCE;
constexpr Gdiplus::ARGB blue_pressed = 0xFF005FB0;

// Where the parts lie in the 680 x 500 window.
const Gdiplus::PointF on_accept{285.0f, 455.0f};
const Gdiplus::PointF on_cancel{395.0f, 455.0f};
const Gdiplus::PointF in_text{300.0f, 200.0f};

class EulaDialog : public test_support::eula_text_fixture {
protected:
    eula_dialog_state state_of(std::string_view text)
    {
        layout_result layout = lay_out(text);
        return make_eula_dialog_state(*resources_, std::move(layout.items), layout.cursor);
    }

    eula_dialog_state built_in_state() { return state_of(eula_document()); }

    std::unique_ptr<Gdiplus::Bitmap> render(const eula_dialog_state& state)
    {
        return test_support::painted_bitmap(eula_dialog_width, eula_dialog_height, eula_paint,
                                            const_cast<eula_dialog_state*>(&state));
    }
};

// Rows of the panel's inside that hold something other than the panel colour.
bool has_ink(Gdiplus::Bitmap& bitmap, int top, int bottom)
{
    for (int y = top; y < bottom; ++y) {
        for (int x = 31; x < 619; ++x) {
            if (pixel_at(bitmap, x, y) != panel) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(EulaDialog, PaintsBorderBackgroundAndFramedPanel)
{
    const eula_dialog_state state = built_in_state();
    auto bitmap = render(state);
    for (const auto& [x, y] : {std::pair{0, 0}, {679, 0}, {0, 499}, {679, 499}, {340, 0}, {0, 250}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), dialog_border) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{1, 1}, {678, 498}, {20, 250}, {660, 250}, {340, 420}, {340, 490}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), dialog_background) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{30, 30}, {649, 30}, {30, 409}, {649, 409}, {340, 30}, {30, 200}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), panel_frame) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{31, 31}, {648, 408}, {40, 200}, {620, 200}, {340, 400}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), panel) << x << "," << y;
    }
}

// The clip hides every run outside the text area: at the top the text
// continues below the panel, at the end of the travel above it, and the last
// line comes to y 340.
TEST_F(EulaDialog, TextShowsOnlyInsideTheTextAreaAtBothEndsOfTheTravel)
{
    eula_dialog_state state = built_in_state();
    ASSERT_GT(state.content_end.Y, 380.0f * 4);
    auto top = render(state);
    EXPECT_TRUE(has_ink(*top, 45, 60)) << "the first line at y 45";
    EXPECT_FALSE(has_ink(*top, 31, 45));
    EXPECT_FALSE(has_ink(*top, 395, 409));

    state.scroll = eula_thumb_travel;
    auto end = render(state);
    EXPECT_FALSE(has_ink(*end, 31, 45));
    EXPECT_TRUE(has_ink(*end, 340, 356)) << "the last line at y 340";
    EXPECT_FALSE(has_ink(*end, 357, 409)) << "nothing below the last line";
    for (int y = 31; y < 409; ++y) {
        for (const int x : {31, 44, 615, 629}) {
            ASSERT_EQ(pixel_at(*end, x, y), panel) << x << "," << y;
        }
    }
}

struct colour_case : test_support::named_case {
    Gdiplus::PointF mouse;
    Gdiplus::PointF press;
    bool dragging;
    std::int32_t scroll;
    Gdiplus::ARGB thumb;  // at (635, 40 + scroll + 25)
    Gdiplus::ARGB accept; // at (237, 442)
    Gdiplus::ARGB cancel; // at (347, 442)
};

class EulaDialogColours : public EulaDialog, public testing::WithParamInterface<colour_case> {};

TEST_P(EulaDialogColours, ThumbAndButtonsFollowPointerPressAndDrag)
{
    const auto& param = GetParam();
    eula_dialog_state state = state_of("Short text.\n");
    state.mouse = param.mouse;
    state.press = param.press;
    state.dragging = param.dragging;
    state.scroll = param.scroll;
    auto bitmap = render(state);
    EXPECT_EQ(pixel_at(*bitmap, 635, 40 + param.scroll + 25), param.thumb);
    EXPECT_EQ(pixel_at(*bitmap, 237, 442), param.accept);
    EXPECT_EQ(pixel_at(*bitmap, 347, 442), param.cancel);
    if (param.scroll != 0) {
        EXPECT_EQ(pixel_at(*bitmap, 635, 65), panel) << "the thumb has left the top";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, EulaDialogColours,
    testing::Values(colour_case{"AtRest", {0, 0}, {0, 0}, false, 0, dialog_grey, blue, dialog_grey},
                    colour_case{"PointerOnThumb", {632, 80}, {0, 0}, false, 0, dialog_grey_hover, blue, dialog_grey},
                    colour_case{"ThumbEdgesRightAndBottomOutside", {640, 90}, {0, 0}, false, 0, dialog_grey, blue,
                                dialog_grey},
                    colour_case{"DraggingOnThumb", {635, 45}, {635, 45}, true, 0, dialog_grey_pressed, blue,
                                dialog_grey},
                    colour_case{"DraggingOffThumb", {300, 300}, {635, 45}, true, 0, dialog_grey, blue, dialog_grey},
                    colour_case{"ThumbAtTheEnd", {635, 355}, {0, 0}, false, 310, dialog_grey_hover, blue, dialog_grey},
                    colour_case{"PointerOnAccept", on_accept, {0, 0}, false, 0, dialog_grey, blue_hover, dialog_grey},
                    colour_case{"PressedOnAccept", on_accept, {240, 445}, false, 0, dialog_grey, blue_pressed,
                                dialog_grey},
                    colour_case{"PressedOnAcceptPointerOnCancel", on_cancel, on_accept, false, 0, dialog_grey, blue,
                                dialog_grey_hover},
                    colour_case{"PressedOnCancel", on_cancel, {440, 465}, false, 0, dialog_grey, blue,
                                dialog_grey_pressed},
                    colour_case{"ButtonEdgesRightAndBottomOutside", {335, 470}, {335, 470}, false, 0, dialog_grey, blue,
                                dialog_grey}),
    test_support::case_name());

// ---------------------------------------------------------------------------
// On the screen.

// How long the screen may take to show what the input did, on a busy machine.
constexpr auto screen_time = 10s;

// The dialog's state belongs to the dialog's thread, which changes it without
// a lock. The user thread reads and changes it there only: inside a message
// sent to the window, which a hook on the dialog's thread runs before the
// window sees it. Between two messages the state is whole.
const UINT run_on_dialog_thread_message = RegisterWindowMessageW(L"tarvendo-test-run-on-dialog-thread");

LRESULT CALLBACK run_sent_function(int code, WPARAM wparam, LPARAM lparam)
{
    const auto& sent = *reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && sent.message == run_on_dialog_thread_message) {
        (*reinterpret_cast<const std::function<void()>*>(sent.lParam))();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

using unique_hhook = unique_resource<null_is_empty_traits<HHOOK, &UnhookWindowsHookEx>>;

// What the user thread sees of the dialog: its window, where it is, and its
// state through the dialog's own thread.
struct on_screen {
    on_screen(HWND window, const RECT& window_rect)
        : handle(window), rect(window_rect),
          hook(SetWindowsHookExW(WH_CALLWNDPROC, run_sent_function, nullptr,
                                 GetWindowThreadProcessId(window, nullptr)))
    {
    }

    HWND handle;
    RECT rect;
    unique_hhook hook;

    // Runs `action` on the dialog's thread; false when the window is gone
    // and nothing ran.
    bool run(const std::function<void()>& action) const
    {
        bool ran = false;
        const std::function<void()> wrapped = [&] {
            action();
            ran = true;
        };
        SendMessageW(handle, run_on_dialog_thread_message, 0, reinterpret_cast<LPARAM>(&wrapped));
        return ran;
    }
    // What `what` gives on the dialog's thread; a value-initialised one when
    // the window is gone.
    template <typename Read>
    auto read(Read what) const
    {
        decltype(what()) value{};
        run([&] { value = what(); });
        return value;
    }
    // True once the dialog has taken in a pointer move to `point`: every
    // input before it has been handled then, and the dialog is still open.
    bool saw_pointer_at(const eula_dialog_state& state, Gdiplus::PointF point) const
    {
        return eventually(
            [&] {
                return read([&] { return state.mouse.X == point.X && state.mouse.Y == point.Y; });
            },
            screen_time);
    }

    void move_to(Gdiplus::PointF point, const char* then = "") const
    {
        ASSERT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} {}", rect.left + static_cast<int>(point.X),
                                                        rect.top + static_cast<int>(point.Y), then)),
                  0);
    }
    void xdotool(const std::string& arguments) const { ASSERT_EQ(test_support::run_xdotool(arguments), 0); }
    // Sent, not posted: the dialog has acted on it when this returns.
    void wheel(int delta) const { SendMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0); }
    Gdiplus::ARGB pixel(int x, int y) const
    {
        const RECT probe{rect.left + x, rect.top + y, rect.left + x + 1, rect.top + y + 1};
        return pixel_at(*test_support::capture_screen(probe), 0, 0) | 0xFF000000;
    }
};

// Shows the dialog on this thread; `user` drives it from another. Whatever
// the user left open is closed from outside at the end. Returns the result.
std::int32_t run_with_user(eula_dialog_state& state, const std::function<void(const on_screen&)>& user)
{
    // The pointer starts off the window, so that no move reaches it before
    // the user's own.
    test_support::run_xdotool("mousemove 0 0");
    const unique_handle driver_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread driver([&] {
        const scope_exit done([&] { SetEvent(driver_done.get()); });
        const HWND handle = test_support::wait_for_process_window(GetCurrentProcessId(), 30000);
        if (handle == nullptr) {
            ADD_FAILURE() << "the dialog did not show";
            return;
        }
        RECT rect{};
        GetWindowRect(handle, &rect);
        const on_screen screen(handle, rect);
        if (!screen.hook) {
            ADD_FAILURE() << "no hook on the dialog's thread: " << GetLastError();
        } else {
            user(screen);
        }
        // A user that ends the dialog waits for that itself.
        if (IsWindow(handle)) {
            PostMessageW(handle, WM_CLOSE, 0, 0);
        }
    });
    // A message that the driver sent just as the dialog ended is answered
    // here (the window gone, nothing runs), so the driver never waits for
    // a thread that no longer reads its messages.
    const auto join_driver = [&] {
        const HANDLE done = driver_done.get();
        while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG message{};
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        }
        driver.join();
    };
    std::int32_t result = -1;
    try {
        result = run_eula_dialog(state);
    } catch (...) {
        join_driver();
        throw;
    }
    join_driver();
    return result;
}

using EulaDialogOnScreen = EulaDialog;

TEST_F(EulaDialogOnScreen, WheelMovesTheThumbInTruncatedStepsOnlyOverThePanel)
{
    eula_dialog_state state = built_in_state();
    const std::int32_t result = run_with_user(state, [&](const on_screen& screen) {
        const auto scroll = [&] { return screen.read([&] { return state.scroll; }); };
        const auto settles_at = [&](std::int32_t expected) {
            eventually([&] { return scroll() == expected; }, screen_time);
            return scroll();
        };
        // Sent, so handled when wheel() returns: a scroll of 0 then is no late one.
        screen.wheel(-120);
        EXPECT_EQ(scroll(), 0) << "before the pointer has moved in the window";

        screen.move_to(in_text);
        ASSERT_TRUE(screen.saw_pointer_at(state, in_text));
        screen.xdotool("click 5"); // one notch towards the user
        EXPECT_EQ(settles_at(3), 3);
        screen.xdotool("click 4");
        EXPECT_EQ(settles_at(0), 0);
        screen.wheel(120);
        EXPECT_EQ(scroll(), 0) << "the top is the limit";

        screen.run([&] { state.scroll = 100; });
        screen.wheel(120);
        EXPECT_EQ(scroll(), 97);
        screen.wheel(-120);
        EXPECT_EQ(scroll(), 100);
        screen.wheel(8);
        EXPECT_EQ(scroll(), 99) << "99.8 truncated";
        screen.wheel(-8);
        EXPECT_EQ(scroll(), 99) << "99.2 truncated: small steps never move towards the end";

        screen.run([&] { state.scroll = 309; });
        screen.wheel(-120);
        EXPECT_EQ(scroll(), 310);
        screen.wheel(-120);
        EXPECT_EQ(scroll(), 310) << "the end is the limit";
        EXPECT_TRUE(eventually([&] { return screen.pixel(635, 40 + 310 + 25) == dialog_grey; }, screen_time))
            << "the thumb at the end";

        screen.move_to(on_accept);
        ASSERT_TRUE(screen.saw_pointer_at(state, on_accept));
        screen.wheel(120);
        EXPECT_EQ(scroll(), 310) << "the wheel does nothing over the buttons";
    });
    EXPECT_EQ(result, 0) << "a close from another program counts as acceptance";
}

TEST_F(EulaDialogOnScreen, DragFollowsThePointerStopsAtBothEndsAndItsReleaseClicksNothing)
{
    eula_dialog_state state = built_in_state();
    bool closed_by_release = true;
    const std::int32_t result = run_with_user(state, [&](const on_screen& screen) {
        const auto scroll = [&] { return screen.read([&] { return state.scroll; }); };
        const auto dragging = [&] { return screen.read([&] { return state.dragging; }); };
        const auto settles_at = [&](std::int32_t expected) {
            eventually([&] { return scroll() == expected; }, screen_time);
            return scroll();
        };
        screen.move_to({635.0f, 65.0f});
        ASSERT_TRUE(screen.saw_pointer_at(state, {635.0f, 65.0f}));
        EXPECT_TRUE(eventually([&] { return screen.pixel(632, 42) == dialog_grey_hover; }, screen_time)) << "hover";
        screen.xdotool("mousedown 1");
        ASSERT_TRUE(eventually(dragging, screen_time));
        EXPECT_TRUE(eventually([&] { return screen.pixel(632, 42) == dialog_grey_pressed; }, screen_time))
            << "pressed";

        screen.move_to({635.0f, 35.0f});
        ASSERT_TRUE(screen.saw_pointer_at(state, {635.0f, 35.0f}));
        EXPECT_EQ(scroll(), 0) << "motion above the top is lost";
        screen.move_to({635.0f, 135.0f});
        EXPECT_EQ(settles_at(100), 100) << "the thumb follows the motion since the last move";
        screen.move_to({635.0f, 490.0f});
        EXPECT_EQ(settles_at(310), 310);
        screen.move_to({635.0f, 470.0f});
        EXPECT_EQ(settles_at(290), 290) << "moving back moves the thumb back at once";

        screen.move_to(on_accept);
        EXPECT_EQ(settles_at(275), 275);
        EXPECT_TRUE(eventually([&] { return screen.pixel(635, 40 + 275 + 25) == dialog_grey; }, screen_time))
            << "dragging with the pointer off the thumb";
        screen.xdotool("mouseup 1");
        // A move after the release reaches the dialog only if the release
        // left it open.
        screen.move_to(in_text);
        closed_by_release = !screen.saw_pointer_at(state, in_text);
        if (closed_by_release) {
            return;
        }
        EXPECT_FALSE(dragging()) << "the release was taken in before the move";
        EXPECT_EQ(scroll(), 275);
    });
    EXPECT_FALSE(closed_by_release) << "a press on the thumb released on Accept only ends the drag";
    EXPECT_EQ(result, 0);
}

TEST_F(EulaDialogOnScreen, ButtonActsOnlyWhenPressAndReleaseLieOnIt)
{
    eula_dialog_state state = built_in_state();
    bool closed_by_release = true;
    const std::int32_t result = run_with_user(state, [&](const on_screen& screen) {
        screen.move_to(on_accept);
        EXPECT_TRUE(eventually([&] { return screen.pixel(237, 442) == blue_hover; }, screen_time));
        screen.xdotool("mousedown 1");
        EXPECT_TRUE(eventually([&] { return screen.pixel(237, 442) == blue_pressed; }, screen_time));
        screen.move_to(on_cancel);
        EXPECT_TRUE(eventually([&] { return screen.pixel(347, 442) == dialog_grey_hover; }, screen_time));
        EXPECT_EQ(screen.pixel(237, 442), blue);
        screen.xdotool("mouseup 1");
        // A move after the release reaches the dialog only if the release
        // left it open.
        const Gdiplus::PointF aside{660.0f, 480.0f};
        screen.move_to(aside);
        closed_by_release = !screen.saw_pointer_at(state, aside);
        if (closed_by_release) {
            return;
        }
        EXPECT_TRUE(screen.read([&] { return state.press.X == 0.0f && state.press.Y == 0.0f; }))
            << "the release was taken in before the move";

        // One picture of the dialog for people to look at, once Cancel has
        // lost its hover on the screen too.
        EXPECT_TRUE(eventually([&] { return screen.pixel(347, 442) == dialog_grey; }, screen_time));
        auto shot = test_support::capture_screen(screen.rect);
        test_support::save_png(*shot, test_support::test_artifacts_folder() / "eula_dialog.png");

        screen.move_to(on_cancel, "click 1");
        EXPECT_TRUE(eventually([&] { return !IsWindow(screen.handle); }, screen_time)) << "Cancel ends the dialog";
    });
    EXPECT_FALSE(closed_by_release) << "a press on Accept released on Cancel does nothing";
    EXPECT_EQ(result, 1) << "Cancel";
}

// A link opens through the shell's handler of its scheme. The test's own
// scheme runs this program, which writes down what it was asked to open.
TARVENDO_TEST_CHILD(record_opened_link)
{
    const std::wstring scheme = child_argument.substr(0, child_argument.find(L':'));
    std::wofstream(std::filesystem::temp_directory_path() / (scheme + L".txt"), std::ios::app) << child_argument
                                                                                                << L"\n";
    return 0;
}

// The handlers of the test's scheme that still run: this program's image,
// started by this process.
int running_link_handlers()
{
    const unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        ADD_FAILURE() << "no process snapshot: " << GetLastError();
        return -1;
    }
    const std::wstring image = std::filesystem::path(test_support::this_executable_path()).filename().wstring();
    int running = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        running += entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, image.c_str()) == 0
            ? 1
            : 0;
    }
    return running;
}

class registered_scheme {
public:
    registered_scheme() : name_(fmt::format(L"tarvendo-link-test-{}", GetCurrentProcessId()))
    {
        // Wine reads scheme handlers from the machine's classes only.
        const std::wstring command = fmt::format(L"\"{}\" --tarvendo-test-child=record_opened_link \"%1\"",
                                                 test_support::this_executable_path());
        const std::wstring command_key = name_ + L"\\shell\\open\\command";
        RegSetKeyValueW(HKEY_CLASSES_ROOT, name_.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
        RegSetKeyValueW(HKEY_CLASSES_ROOT, command_key.c_str(), nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        std::filesystem::remove(log_path());
    }
    ~registered_scheme()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, name_.c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, name_.c_str());
        std::error_code ignored;
        std::filesystem::remove(log_path(), ignored);
    }

    std::wstring url(const wchar_t* rest) const { return name_ + L":" + rest; }
    std::wstring opened() const
    {
        std::wifstream in(log_path());
        std::wstringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path log_path() const { return std::filesystem::temp_directory_path() / (name_ + L".txt"); }

    std::wstring name_;
};

TEST_F(EulaDialogOnScreen, LinkOpensOnlyWhenPressAndReleaseLieOnIt)
{
    const registered_scheme scheme;
    eula_dialog_state state = state_of("Two links: https://a.example/first and https://b.example/second here.\n");
    std::vector<text_item*> links;
    for (text_item& item : state.items) {
        if (!item.link.empty()) {
            links.push_back(&item);
        }
    }
    ASSERT_EQ(links.size(), 2u);
    links[0]->link = scheme.url(L"first");
    links[1]->link = scheme.url(L"second");
    const auto centre = [](const text_item& item) {
        return Gdiplus::PointF(item.bounds.X + item.bounds.Width / 2, item.bounds.Y + item.bounds.Height / 2);
    };
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    const auto cursor_shown = [] {
        CURSORINFO info{};
        info.cbSize = sizeof(info);
        GetCursorInfo(&info);
        return info.hCursor;
    };

    const std::int32_t result = run_with_user(state, [&](const on_screen& screen) {
        screen.move_to(centre(*links[0]));
        EXPECT_TRUE(eventually([&] { return cursor_shown() == hand; }, screen_time)) << "the hand over a link";
        screen.move_to(in_text);
        EXPECT_TRUE(eventually([&] { return cursor_shown() != hand; }, screen_time)) << "the arrow elsewhere";

        screen.move_to(centre(*links[0]), "mousedown 1");
        screen.move_to(centre(*links[1]), "mouseup 1");
        screen.move_to(centre(*links[0]), "click 1");
        // The releases start their handlers before the dialog takes the next
        // input: once a later move is seen and every handler has ended, what
        // they wrote is all there will be.
        screen.move_to(in_text);
        EXPECT_TRUE(screen.saw_pointer_at(state, in_text));
        EXPECT_TRUE(eventually([] { return running_link_handlers() == 0; }, 30s));
    });
    EXPECT_EQ(scheme.opened(), scheme.url(L"first") + L"\n") << "opened once, and only the link under both";
    EXPECT_EQ(result, 0);
}

TEST_F(EulaDialogOnScreen, LinkThatCannotBeOpenedEndsTheDialogWithItsError)
{
    eula_dialog_state state = state_of("See https://a.example/x now.\n");
    text_item* link = nullptr;
    for (text_item& item : state.items) {
        link = item.link.empty() ? link : &item;
    }
    ASSERT_NE(link, nullptr);
    link->link = fmt::format(L"tarvendo-no-handler-{}:x", GetCurrentProcessId());
    const Gdiplus::PointF point(link->bounds.X + 2.0f, link->bounds.Y + 2.0f);
    try {
        run_with_user(state, [&](const on_screen& screen) {
            screen.move_to(point, "click 1");
            EXPECT_TRUE(eventually([&] { return !IsWindow(screen.handle); }, screen_time))
                << "the failed open ends the dialog";
        });
        FAIL() << "the dialog ended without an error";
    } catch (const ResultException& e) {
        EXPECT_EQ(e.GetFailureInfo().location, 0x19913AB650D8DFDDu);
        EXPECT_TRUE(FAILED(e.GetErrorCode()));
    }
}

struct ending_case : test_support::named_case {
    Gdiplus::PointF click;
    const char* then; // more xdotool input after the click
    bool accepted;
};

class EulaDialogEnding : public EulaDialog, public testing::WithParamInterface<ending_case> {};

TEST_P(EulaDialogEnding, EveryCloseButCancelAccepts)
{
    test_support::run_xdotool("mousemove 0 0");
    std::thread user([&] {
        const HWND handle = test_support::wait_for_process_window(GetCurrentProcessId(), 30000);
        if (handle == nullptr) {
            ADD_FAILURE() << "the dialog did not show";
            return;
        }
        RECT rect{};
        GetWindowRect(handle, &rect);
        const Gdiplus::PointF click = GetParam().click;
        test_support::run_xdotool(fmt::format("mousemove {} {} click 1 {}", rect.left + static_cast<int>(click.X),
                                              rect.top + static_cast<int>(click.Y), GetParam().then));
        if (!eventually([&] { return !IsWindowVisible(handle); }, screen_time)) {
            ADD_FAILURE() << "the input did not end the dialog";
            PostMessageW(handle, WM_CLOSE, 0, 0);
        }
    });
    const bool accepted = show_eula_dialog();
    user.join();
    EXPECT_EQ(accepted, GetParam().accepted);
}

// Without a window manager the click is what gives the popup the keyboard
// focus; it lands between the panel and the buttons.
INSTANTIATE_TEST_SUITE_P(
    Roads, EulaDialogEnding,
    testing::Values(ending_case{"Accept", on_accept, "", true}, ending_case{"Cancel", on_cancel, "", false},
                    ending_case{"AltF4", {340.0f, 425.0f}, "key alt+F4", true}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
