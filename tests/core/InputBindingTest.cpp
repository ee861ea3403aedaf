/*
 * Runs binding texts through ParseInputBinding and checks every field of the result. A plain text
 * is a key name, while a prefix before a colon selects mouse button, pad button or pad axis; case
 * and surrounding blanks do not matter. A text that does not fit the grammar gives an empty
 * optional.
 */
#include "core/InputBinding.h"

#include <gtest/gtest.h>

using namespace nyra::core;

TEST(InputBindingParse, GrammarTable) {
    struct Case {
        const char* text;
        bool parses;
        BindingKind kind;
        Key key;
        MouseButton mouse;
        PadButton padButton;
        PadAxis padAxis;
    };
    // Fields that a text does not set must keep their defaults, which is why a key row still lists
    // Left, A and LeftX. Pad and PadAxis texts share the kind Gamepad, so the kind alone does not
    // tell a button from an axis. Rows that must fail leave the rest empty, as the loop never
    // compares it.
    const Case cases[] = {
        {"W", true, BindingKind::Key, Key::W, MouseButton::Left, PadButton::A, PadAxis::LeftX},
        {"leftshift", true, BindingKind::Key, Key::LeftShift, MouseButton::Left, PadButton::A, PadAxis::LeftX},
        {"  Grave\t", true, BindingKind::Key, Key::Grave, MouseButton::Left, PadButton::A, PadAxis::LeftX},
        {"NUMPADENTER", true, BindingKind::Key, Key::NumPadEnter, MouseButton::Left, PadButton::A, PadAxis::LeftX},
        {"  padaxis:righttrigger  ", true, BindingKind::Gamepad, Key::Unknown, MouseButton::Left, PadButton::A,
         PadAxis::RightTrigger},
        {"PadAxis:LeftY", true, BindingKind::Gamepad, Key::Unknown, MouseButton::Left, PadButton::A, PadAxis::LeftY},
        {"pad:dpadleft", true, BindingKind::Gamepad, Key::Unknown, MouseButton::Left, PadButton::DPadLeft, PadAxis::LeftX},
        {"Pad:Start", true, BindingKind::Gamepad, Key::Unknown, MouseButton::Left, PadButton::Start, PadAxis::LeftX},
        {"MOUSE:button5", true, BindingKind::MouseButton, Key::Unknown, MouseButton::Button5, PadButton::A, PadAxis::LeftX},
        {"Mouse:Right", true, BindingKind::MouseButton, Key::Unknown, MouseButton::Right, PadButton::A, PadAxis::LeftX},
        {"Unknown", false, {}, {}, {}, {}, {}},
        {"", false, {}, {}, {}, {}, {}},
        {"   \t ", false, {}, {}, {}, {}, {}},
        {"Pad:", false, {}, {}, {}, {}, {}},
        {"Pad:Trigger", false, {}, {}, {}, {}, {}},
        {"Pad:LeftX", false, {}, {}, {}, {}, {}},
        {"PadAxis:", false, {}, {}, {}, {}, {}},
        {"PadAxis:A", false, {}, {}, {}, {}, {}},
        // An unknown axis name is not retried as a key, even when the rest is a key name.
        {"PadAxis:W", false, {}, {}, {}, {}, {}},
        {"Mouse:", false, {}, {}, {}, {}, {}},
        {"Mouse:Button6", false, {}, {}, {}, {}, {}},
        {"W S", false, {}, {}, {}, {}, {}},
        {"Key:W", false, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // The scale is not part of the text; the unusual -0.5 shows that the argument is passed
        // through for every kind.
        const std::optional<InputBinding> b = ParseInputBinding(c.text, -0.5f);
        ASSERT_EQ(b.has_value(), c.parses) << '"' << c.text << '"';
        // Reached without a value only for rows that are expected to fail, since the assertion
        // above stops the test on a mismatch.
        if (!b) continue;
        EXPECT_EQ(b->kind, c.kind) << c.text;
        EXPECT_EQ(b->key, c.key) << c.text;
        EXPECT_EQ(b->mouseButton, c.mouse) << c.text;
        EXPECT_EQ(b->padButton, c.padButton) << c.text;
        EXPECT_EQ(b->padAxis, c.padAxis) << c.text;
        // The grammar has no modifier syntax here, so callers set shift, ctrl and alt on the
        // parsed binding themselves.
        EXPECT_FALSE(b->shift || b->ctrl || b->alt) << c.text;
        EXPECT_EQ(b->scale, -0.5f) << c.text;
    }
}
