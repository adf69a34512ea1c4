/*
 * Tests the small widgets one at a time without a window: image buttons, text and choice buttons,
 * the icon text field and the loading spinner. Each test makes its own default-colour scheme,
 * sizes the widget and checks the rectangles it reports, the colours it picks and how it answers
 * clicks. The message loop is pumped wherever a click or a text change arrives asynchronously. The
 * spinner tests call its step directly to trace the arc tick by tick.
 */
#include "QloEmbeddedResources.h"
#include "QloImageButtons.h"
#include "QloTextWidgets.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using qlo::EmbeddedImage;
using tls::uitest::Scheme;

namespace
{
// Compares each edge with a float tolerance, since layouts produce fractions such as 22.5 that an
// exact rectangle comparison could miss by rounding.
void expectRect(juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_FLOAT_EQ(actual.getX(), expected.getX());
    EXPECT_FLOAT_EQ(actual.getY(), expected.getY());
    EXPECT_FLOAT_EQ(actual.getWidth(), expected.getWidth());
    EXPECT_FLOAT_EQ(actual.getHeight(), expected.getHeight());
}

struct ClickCounter
{
    // Replaces any existing onClick handler. The lambda captures `this`, so the counter must
    // outlive every click still pending.
    explicit ClickCounter(juce::Button& button)
    {
        button.onClick = [this] { ++clicks; };
    }
    int clicks = 0;
};
} // namespace

TEST(ImageButton, NameIsTheTooltipAndDisabledLooksAreFainter)
{
    Scheme scheme;
    juce::Component parent;
    QloImageButton button("Page Back", scheme, true, 6.0f, qlo::getSvgText(EmbeddedImage::pageRight));
    parent.addAndMakeVisible(button);
    EXPECT_EQ(button.getName(), "Page Back");
    EXPECT_EQ(button.getTooltip(), "Page Back");

    button.setImageOpacity(0.5f);
    EXPECT_FLOAT_EQ(button.getEffectiveOpacity(), 0.5f);
    button.setEnabled(false);
    // Disabled looks use 0.3 whatever image opacity was set.
    EXPECT_FLOAT_EQ(button.getEffectiveOpacity(), 0.3f);
    button.setEnabled(true);
    // JUCE treats a component as disabled when any parent is, so a disabled parent alone also
    // gives the faint look.
    parent.setEnabled(false);
    EXPECT_FLOAT_EQ(button.getEffectiveOpacity(), 0.3f);
}

TEST(ImageAndTextButton, LayoutPlacesIconThenText)
{
    Scheme scheme;
    QloImageAndTextButton button("btnRefresh", scheme, "REFRESH", juce::Font(15.0f));
    EXPECT_TRUE(button.hasImage()); // always the refresh icon

    // Worked numbers: an inset of 6 leaves a height of 30 - 12 = 18 and an 18-pixel square icon at
    // the side margin. The text starts at 22.5 + 18 = 40.5 and is 75 - 18 = 57 wide.
    button.setSize(120, 30); // inset 6: inner height 18, side margin 22.5, text span 75
    expectRect(button.getIconRect(), {22.5f, 6.0f, 18.0f, 18.0f});
    expectRect(button.getTextRect(), {40.5f, 6.0f, 57.0f, 18.0f});

    button.setInset(-1.0f); // a negative inset lays out with 3 and h - 6
    // The icon grows to 24 square, so the text starts at 46.5 and is 75 - 24 = 51 wide.
    expectRect(button.getIconRect(), {22.5f, 3.0f, 24.0f, 24.0f});
    expectRect(button.getTextRect(), {46.5f, 3.0f, 51.0f, 24.0f});
}

TEST(ToggleAndTextButton, NarrowButtonHasAnEmptyBoxAndClickFlipsWithoutNotification)
{
    Scheme scheme;
    QloToggleAndTextButton button(scheme, "Apply filters now", juce::Font(15.0f));
    // The name is "btnToggle" followed by the text with its spaces removed.
    EXPECT_EQ(button.getName(), "btnToggleApplyfiltersnow");

    button.setSize(30, 100);
    // A width of 30 is less than the two 22.5 margins, so the box has zero width while keeping the
    // height 100 - 6 = 94.
    expectRect(button.getBoxRect(), {22.5f, 3.0f, 0.0f, 94.0f});
    EXPECT_FLOAT_EQ(button.getTextRect().getWidth(), 0.0f);

    button.setSize(200, 30); // side 22.5, span 155, box 24
    expectRect(button.getBoxRect(), {22.5f, 3.0f, 24.0f, 24.0f});
    // The text starts after the 24-wide box: 22.5 + 24 = 46.5, and it is 155 - 24 = 131 wide.
    expectRect(button.getTextRect(), {46.5f, 3.0f, 131.0f, 24.0f});

    ClickCounter counter(button);
    button.triggerClick();
    ASSERT_TRUE(tls::test::pumpUntil([&] { return counter.clicks == 1; }));
    EXPECT_TRUE(button.getToggleState());
    button.triggerClick();
    ASSERT_TRUE(tls::test::pumpUntil([&] { return counter.clicks == 2; }));
    EXPECT_FALSE(button.getToggleState());
    // A predicate that is never true simply runs the message loop for 50 ms, so any stray
    // notification would have arrived before the count is checked.
    tls::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(counter.clicks, 2); // flipping the toggle sent no further click
}

TEST(RecordButton, StatesAndTexts)
{
    Scheme scheme;
    QloRecordButton button("record", scheme);
    // A new record button starts in state 1.
    EXPECT_EQ(button.getState(), 1);

    const struct
    {
        int state;
        const char* text;
    } cases[] = {{1, "Match"}, {2, "Waiting"}, {3, "Listening"}, {4, "Matching"}, {5, ""}, {0, ""}};
    for (const auto& c : cases)
    {
        button.setState(c.state);
        EXPECT_EQ(button.getState(), c.state);
        EXPECT_EQ(QloRecordButton::getStateText(c.state), c.text) << c.state;
    }
}

TEST(TextButton, DisabledHighlightedTextIsAtHalfAlpha)
{
    Scheme scheme;
    QloTextButton button("Show Log Folder...", scheme, "Show Log Folder...", 15.0f,
                         juce::Justification::centredLeft);
    EXPECT_EQ(button.getName(), "Show Log Folder...");
    EXPECT_EQ(button.getTextColour(true), scheme[QloColour::textButtonTextHighlighted]);
    EXPECT_EQ(button.getTextColour(false), scheme[QloColour::textButtonText]);

    button.setEnabled(false);
    const auto faint = button.getTextColour(true);
    EXPECT_EQ(faint.withAlpha((juce::uint8)255),
              scheme[QloColour::textButtonTextHighlighted].withAlpha((juce::uint8)255));
    // Colour and alpha are checked separately: the colour keeps the palette's RGB and only the
    // alpha halves. The tolerance of 0.51 allows an odd alpha to round either way.
    EXPECT_NEAR(faint.getAlpha(), scheme[QloColour::textButtonTextHighlighted].getAlpha() / 2.0, 0.51);
}

TEST(TextWidgets, ComponentNames)
{
    Scheme scheme;
    // The names are built as "btn" plus the text, and as the text plus "-btn".
    EXPECT_EQ(QloTextBubbleButton("Save", scheme).getName(), "btnSave");
    EXPECT_EQ(QloChoiceButton("Harmony", true, false, scheme).getName(), "Harmony-btn");
}

TEST(ChoiceButton, RoundsOnlyTheRequestedEnds)
{
    Scheme scheme;
    const struct
    {
        bool left, right;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases)
    {
        QloChoiceButton button("x", c.left, c.right, scheme);
        button.setSize(100, 26);
        const auto& outline = button.getOutline();
        // At 100 by 26 the outline is inset by half a pixel on each side, giving 99 by 25.
        expectRect(outline.getBounds(), {0.5f, 0.5f, 99.0f, 25.0f});
        // Points just inside the corners lie outside a rounded corner.
        EXPECT_EQ(outline.contains(0.8f, 0.8f), !c.left) << c.left << c.right;
        EXPECT_EQ(outline.contains(0.8f, 25.2f), !c.left) << c.left << c.right;
        EXPECT_EQ(outline.contains(99.2f, 0.8f), !c.right) << c.left << c.right;
        EXPECT_EQ(outline.contains(99.2f, 25.2f), !c.right) << c.left << c.right;
    }

    // Clicking does not toggle it by itself.
    QloChoiceButton button("Drums", false, true, scheme);
    ClickCounter counter(button);
    button.triggerClick();
    ASSERT_TRUE(tls::test::pumpUntil([&] { return counter.clicks == 1; }));
    // The toggle state stays with whoever owns the button.
    EXPECT_FALSE(button.getToggleState());
}

TEST(TextEditor, LayoutWithAndWithoutIcon)
{
    Scheme scheme;
    QloTextEditor withIcon(scheme, qlo::getSvgText(EmbeddedImage::fieldEmail), "EMAIL ADDRESS");
    EXPECT_EQ(withIcon.getEditor().getTextToShowWhenEmpty(), "EMAIL ADDRESS");

    withIcon.setSize(300, 50);
    // The icon is 15 wide at x 20, and the height is 50 - 16 = 34 from y 8. The editor starts at
    // 52 and takes 300 - 52 - 20 = 228.
    expectRect(withIcon.getIconRect(), {20.0f, 8.0f, 15.0f, 34.0f});
    EXPECT_EQ(withIcon.getEditor().getBounds(), juce::Rectangle<int>(52, 8, 228, 34));

    withIcon.setSize(50, 50); // icon 10 wide, no gap, an empty editor at x 30
    expectRect(withIcon.getIconRect(), {20.0f, 8.0f, 10.0f, 34.0f});
    // At a width of 50 the icon shrinks to 10 and the editor is left with zero width at x 30.
    EXPECT_EQ(withIcon.getEditor().getBounds(), juce::Rectangle<int>(30, 8, 0, 34));

    QloTextEditor noIcon(scheme, {}, "PASSWORD");
    noIcon.setSize(40, 10);
    // Without an icon the editor starts at x 25. Sizes that would go negative become 0 (40 - 50
    // wide, 10 - 16 high), and at 300 by 50 it gets 300 - 50 = 250.
    EXPECT_EQ(noIcon.getEditor().getBounds(), juce::Rectangle<int>(25, 8, 0, 0));
    noIcon.setSize(300, 50);
    EXPECT_EQ(noIcon.getEditor().getBounds(), juce::Rectangle<int>(25, 8, 250, 34));
}

TEST(TextEditor, MissingInputTintIsClearedByTyping)
{
    Scheme scheme;
    QloTextEditor editor(scheme, qlo::getSvgText(EmbeddedImage::fieldPassword), "PASSWORD");
    editor.setSize(300, 50);

    // Renders the tinted icon and keeps its most opaque pixel, because antialiased edges carry the
    // tint only partly.
    auto iconColour = [&]
    {
        const auto image = tls::uitest::renderDrawable(*editor.getTintedDrawable());
        juce::Colour strongest;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt(x, y);
        return strongest;
    };

    EXPECT_TRUE(tls::uitest::coloursNear(iconColour(), scheme[QloColour::iconTint], 2));
    editor.showMissingInput();
    EXPECT_TRUE(tls::uitest::coloursNear(iconColour(), scheme[QloColour::missingInputTint], 2));

    editor.getEditor().setText("x", true);
    // Typing with notification clears the red tint, but only after the change comes through the
    // message loop.
    ASSERT_TRUE(tls::test::pumpUntil(
        [&] { return tls::uitest::coloursNear(iconColour(), scheme[QloColour::iconTint], 2); }));
}

TEST(TextEditor, InnerEditorKeepsTheLookAndFeelColoursAndThePlaceholderFollowsThePalette)
{
    // Makes the shared look-and-feel the default, so the inner editor's unset colours come from
    // it.
    tls::uitest::DefaultLookAndFeel lnf;
    Scheme scheme;
    QloTextEditor field(scheme, qlo::getSvgText(EmbeddedImage::fieldEmail), "EMAIL ADDRESS");
    field.setSize(300, 50);
    auto& inner = field.getEditor();
    for (const auto id : {juce::TextEditor::backgroundColourId, juce::TextEditor::textColourId,
                          juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId})
        EXPECT_FALSE(inner.isColourSpecified(id)) << id;

    // Only the placeholder takes a palette colour: the inner editor's picture changes with it.
    const auto before = inner.createComponentSnapshot(inner.getLocalBounds());
    const QloSchemeColours light{juce::Colour(0xffe8e4d0), juce::Colour(0xffd8d4c0),
                                 juce::Colour(0xffe04010)};
    const auto oldPlaceholder = scheme[QloColour::placeholderText];
    scheme.setColours(light, light, 1.0f); // dark text on light backgrounds
    // Guards the pixel check: had the placeholder colour stayed the same, an unchanged picture
    // would prove nothing.
    ASSERT_NE(scheme[QloColour::placeholderText], oldPlaceholder);
    const auto after = inner.createComponentSnapshot(inner.getLocalBounds());
    int changed = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y) ? 1 : 0;
    // The empty editor shows only its placeholder, so the changed pixels come from that text
    // taking the new palette colour.
    EXPECT_GT(changed, 20);
}

TEST(LoadingSpinner, AnimatesOnlyWhileVisibleAndResumesWhereItStopped)
{
    Scheme scheme;
    QloLoadingSpinner spinner(scheme);
    EXPECT_FALSE(spinner.isAnimating());

    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isAnimating());
    // Showing starts the animation, which advances the start angle on its own once messages are
    // pumped.
    ASSERT_TRUE(tls::test::pumpUntil([&] { return spinner.getStartAngle() > 0.0f; }));

    spinner.setVisible(false);
    EXPECT_FALSE(spinner.isAnimating());
    const auto start = spinner.getStartAngle(), end = spinner.getEndAngle();
    // The sleep plus pump give any timer left running a chance to move the angles; equality shows
    // none did.
    juce::Thread::sleep(100);
    tls::test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(spinner.getStartAngle(), start);
    EXPECT_EQ(spinner.getEndAngle(), end);

    spinner.setVisible(true);
    EXPECT_TRUE(spinner.isAnimating());
    // Leaves the spinner stopped again before the test ends.
    spinner.setVisible(false);
}

TEST(LoadingSpinner, ArcGrowsToAFullTurnThenStartsShortAgain)
{
    Scheme scheme;
    QloLoadingSpinner spinner(scheme);
    // One step is a 48th of a full turn.
    const auto pi = juce::MathConstants<float>::pi, step = pi / 24.0f;

    spinner.step();
    EXPECT_FLOAT_EQ(spinner.getStartAngle(), step);
    // One step moves the start by 1 step and the end by 1.8 steps, so the span grows 0.8 step per
    // tick.
    EXPECT_FLOAT_EQ(spinner.getEndAngle(), 1.8f * step);

    int jumps = 0;
    float previousSpan = spinner.getEndAngle() - spinner.getStartAngle();
    // The span reaches 2π (48 steps) after about 48 / 0.8 = 60 ticks, so 400 ticks cover several
    // wraps.
    for (int tick = 2; tick <= 400; ++tick)
    {
        spinner.step();
        const auto span = spinner.getEndAngle() - spinner.getStartAngle();
        if (span < previousSpan)
        {
            ++jumps;
            EXPECT_NEAR(previousSpan, 2.0f * pi, 1.0f * step) << tick; // jumps only after a full turn
            // After the reset the start lies past the end, so the span is negative.
            EXPECT_LT(span, 0.0f) << tick;
        }
        else
        {
            EXPECT_NEAR(span - previousSpan, 0.8f * step, 1e-3f) << tick;
        }
        // Both angles are wrapped together: they never drift away.
        EXPECT_LE(spinner.getStartAngle(), 5.0f * pi) << tick;
        previousSpan = span;
    }
    EXPECT_GE(jumps, 2);
}
