#pragma once
// What the agreement's tests start from: its fonts and brushes, and a text
// laid out as the dialog lays out its own, from the text area's corner.

#include "testing/screen_test_support.hpp"
#include "ui/eula_dialog.hpp"
#include "ui/eula_document.hpp"
#include "ui/eula_layout.hpp"
#include "ui/eula_syntax.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace quen::um::executables::updater::test_support {

class eula_text_fixture : public testing::Test {
protected:
    void SetUp() override
    {
        start_gdiplus_for_tests();
        resources_ = std::make_unique<eula_resources>();
        ASSERT_NE(resources_->body_font, nullptr) << "no usable font";
        context_ = eula_layout_context(*resources_);
    }

    layout_result lay_out(std::string_view text, Gdiplus::PointF from = Gdiplus::PointF(45.0f, 45.0f))
    {
        return layout_node(context_, parse_eula_document(eula_grammar, text), from, body(), &resources_->text_brush);
    }

    const Gdiplus::Font* body() const { return resources_->body_font.get(); }

    std::unique_ptr<eula_resources> resources_;
    layout_context context_;
};

} // namespace quen::um::executables::updater::test_support
