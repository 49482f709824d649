#pragma once
// A dialog's button: its caption and what a click on it does.

#include "ui/localized_text.hpp"

#include <functional>
#include <utility>

namespace quen::um::executables::updater {

struct window;

struct dialog_button {
    dialog_button(const localized_text_literal& label_literal, std::function<void(window&)> action)
        : label(label_literal), on_click(std::move(action))
    {
    }

    localized_text label;
    // May be empty; clicking such a button raises std::bad_function_call.
    std::function<void(window&)> on_click;
};

} // namespace quen::um::executables::updater
