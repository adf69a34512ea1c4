/*
 * Tests the toggle, two-way choice and numeric slider setting rows, each bound to one key of a
 * freshly built settings object's property set. Each test builds a row, checks that the row shows
 * the stored value or its default when the key is absent, drives the control, then checks both the
 * in-memory property and the saved file. The fixture's helpers read the file back as XML and pump
 * the message loop until the expected value shows up there. A last test pins the row's label,
 * description and divider bands and where each kind of control sits.
 */
#include "QloSettingWidgets.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using tls::uitest::Scheme;

namespace
{
class SettingWidgets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Done before the settings are constructed, so each test starts without values written by
        // an earlier one.
        tls::test::clearUserFolders();
        settings = std::make_unique<QloSettings>();
    }

    juce::PropertySet& props() { return settings->properties; }

    /** The value stored in the settings file on disk (it is saved 250 ms after a change). */
    juce::String valueOnDisk(const juce::String& key)
    {
        // Reads the whole saved file each call. An unreadable or missing file and an absent key
        // both give an empty string, so an empty result cannot tell "not saved" from "saved as
        // empty".
        const auto file = settings->properties.getFile();
        auto xml = juce::XmlDocument::parse(file);
        if (xml == nullptr)
            return {};
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute("name") == key)
                return e->getStringAttribute("val");
        return {};
    }

    bool waitForDisk(const juce::String& key, const juce::String& expected)
    {
        // Polls for up to 3000 ms because the write lands about 250 ms after the change, not at
        // once.
        return tls::test::pumpUntil([&] { return valueOnDisk(key) == expected; }, 3000);
    }

    // triggerClick delivers the click later through the message loop, so this wraps onClick to
    // learn when the handler has run before the test reads any state.
    static void click(juce::Button& button)
    {
        bool done = false;
        auto previous = button.onClick;
        button.onClick = [&]
        {
            // Runs the widget's own handler first, so the setting is already written when `done`
            // becomes true.
            previous();
            done = true;
        };
        button.triggerClick();
        ASSERT_TRUE(tls::test::pumpUntil([&] { return done; }));
        // Put back because the wrapper captures the local `done` by reference; left in place, a
        // later click would write to a dead variable.
        button.onClick = previous;
    }

    Scheme scheme;
    std::unique_ptr<QloSettings> settings;
};
} // namespace

TEST_F(SettingWidgets, ToggleShowsTheStoredBooleanAndWritesTheFile)
{
    // The key is absent, so the row falls back to its default, which is off unless the last
    // argument says otherwise.
    QloToggleSetting missing(scheme, props(), "normaliseMatches", "Normalise", "Level previews");
    EXPECT_FALSE(missing.getButton().getToggleState());
    EXPECT_EQ(missing.getButton().getName(), "toggleButton");
    QloToggleSetting missingDefaultOn(scheme, props(), "normaliseMatches", "Normalise", "Level previews",
                                      true);
    EXPECT_TRUE(missingDefaultOn.getButton().getToggleState());

    click(missing.getButton());
    EXPECT_TRUE(missing.getButton().getToggleState());
    EXPECT_TRUE(props().getBoolValue("normaliseMatches", false));
    // The file holds booleans as "1" and "0", not as "true" and "false".
    EXPECT_TRUE(waitForDisk("normaliseMatches", "1"));

    click(missing.getButton());
    EXPECT_FALSE(missing.getButton().getToggleState());
    EXPECT_TRUE(waitForDisk("normaliseMatches", "0"));

    // A stored value wins over the default of false.
    props().setValue("autoMultiplyBpm", true);
    QloToggleSetting stored(scheme, props(), "autoMultiplyBpm", "Auto", "Multiply");
    EXPECT_TRUE(stored.getButton().getToggleState());
}

TEST_F(SettingWidgets, TwoWayChoiceFollowsTheStoredText)
{
    const juce::StringArray shown{"4 Bars", "8 Bars"}, values{"4", "8"};
    // Each case clears the key, optionally stores a text and builds a new row. The "other" case
    // shows that text matching neither value falls to the first choice even when the default is
    // the second.
    const struct
    {
        const char* stored; // nullptr: nothing stored
        bool defaultFirst;
        bool firstShown;
    } cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"4", false, true},
        {"8", true, false},    {"other", false, true},
    };
    for (const auto& c : cases)
    {
        props().removeValue("barsToMatch");
        if (c.stored != nullptr)
            props().setValue("barsToMatch", c.stored);
        QloTwoWaySetting row(scheme, props(), "barsToMatch", shown, values, "Bars", "How many",
                             c.defaultFirst);
        EXPECT_TRUE(row.hasControl());
        // A toggle state of true means the first of the two texts is shown.
        EXPECT_EQ(row.getButton().getToggleState(), c.firstShown) << (c.stored ? c.stored : "(none)");
    }

    props().removeValue("barsToMatch");
    QloTwoWaySetting row(scheme, props(), "barsToMatch", shown, values, "Bars", "How many", true);
    EXPECT_EQ(row.getButton().getName(), "twoChoiceButton");
    // With the default on the first choice, the first click stores "8" and the second stores "4"
    // again.
    click(row.getButton());
    EXPECT_EQ(props().getValue("barsToMatch"), "8");
    EXPECT_TRUE(waitForDisk("barsToMatch", "8"));
    click(row.getButton());
    EXPECT_TRUE(waitForDisk("barsToMatch", "4"));
}

TEST_F(SettingWidgets, TwoWayWithoutExactlyTwoTextsHasNoControl)
{
    // Three shown texts against two values leaves the row without a control. It adds no children
    // even after layout and never writes the key.
    QloTwoWaySetting row(scheme, props(), "syncToMatchPoint", {"Bar", "Record", "Other"}, {"0", "1"}, "Sync",
                         "Where", true);
    EXPECT_FALSE(row.hasControl());
    row.setSize(400, 116);
    EXPECT_EQ(row.getNumChildComponents(), 0);
    EXPECT_FALSE(props().containsKey("syncToMatchPoint"));
}

TEST_F(SettingWidgets, SliderShowsTheStoredNumberSnapsToStepsAndWritesTheFile)
{
    props().setValue("playVolume", "-12");
    // Range -32 to 0 with a step of 1 and a default of -6; the stored "-12" is parsed as a number.
    QloNumericSliderSetting stored(scheme, props(), "playVolume", "Volume", "dBFS", -32.0, 0.0, 1.0, -6.0);
    EXPECT_DOUBLE_EQ(stored.getSlider().getValue(), -12.0);
    EXPECT_EQ(stored.getSlider().getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ(stored.getSlider().findColour(juce::Slider::textBoxTextColourId), scheme[QloColour::text]);

    props().setValue("shiftUp", "");
    // An empty stored string counts as missing, so the default of 6 is shown.
    QloNumericSliderSetting empty(scheme, props(), "shiftUp", "Up", "Semitones", 0.0, 6.0, 1.0, 6.0);
    EXPECT_DOUBLE_EQ(empty.getSlider().getValue(), 6.0);
    EXPECT_EQ(props().getValue("shiftUp"), ""); // reading writes nothing

    // Steps are counted from the minimum: (-7.4 - -32) is 24.6 steps, which rounds to 25, giving
    // -32 + 25 = -7.
    stored.getSlider().setValue(-7.4); // snaps to whole steps; the change is stored
    EXPECT_DOUBLE_EQ(stored.getSlider().getValue(), -7.0);
    // Pumped because the slider's change reaches the property set through the message loop.
    EXPECT_TRUE(tls::test::pumpUntil([&] { return props().getDoubleValue("playVolume") == -7.0; }));
    EXPECT_TRUE(
        tls::test::pumpUntil([&] { return valueOnDisk("playVolume").getDoubleValue() == -7.0; }, 3000));
}

TEST_F(SettingWidgets, RowBandsAndControlPlacement)
{
    QloToggleSetting toggle(scheme, props(), "normaliseMatches", "Normalise", "Text");
    // At 400 by 116 the label band is y 15 to 44, the description is 53 to 106, and the divider is
    // the last pixel row. The 58-wide toggle is right-aligned: 400 - 58 = 342.
    toggle.setSize(400, 116);
    EXPECT_EQ(toggle.getLabelRect(), juce::Rectangle<float>(0, 15, 400, 29));
    EXPECT_EQ(toggle.getDescriptionRect(), juce::Rectangle<float>(0, 53, 400, 53));
    EXPECT_EQ(toggle.getDividerRect(), juce::Rectangle<float>(0, 115, 400, 1));
    EXPECT_EQ(toggle.getButton().getBounds(), juce::Rectangle<int>(342, 15, 58, 29));

    // A short row loses its lowest bands first.
    toggle.setSize(400, 80);
    // At a height of 80 the description is cut to 80 - 53 = 27 and there is no room left for the
    // divider.
    EXPECT_EQ(toggle.getDescriptionRect(), juce::Rectangle<float>(0, 53, 400, 27));
    EXPECT_TRUE(toggle.getDividerRect().isEmpty());
    toggle.setSize(400, 30);
    // At a height of 30 the label keeps only 30 - 15 = 15 pixels and the description vanishes.
    EXPECT_EQ(toggle.getLabelRect(), juce::Rectangle<float>(0, 15, 400, 15));
    EXPECT_TRUE(toggle.getDescriptionRect().isEmpty());

    QloTwoWaySetting twoWay(scheme, props(), "barsToMatch", {"4", "8"}, {"4", "8"}, "Bars", "Text", true);
    twoWay.setSize(400, 116);
    // The two-way button is 144 wide, right-aligned: 400 - 144 = 256.
    EXPECT_EQ(twoWay.getButton().getBounds(), juce::Rectangle<int>(256, 15, 144, 29));
    twoWay.setSize(100, 116); // a control never wider than the line
    EXPECT_EQ(twoWay.getButton().getBounds(), juce::Rectangle<int>(0, 15, 100, 29));

    QloNumericSliderSetting slider(scheme, props(), "playVolume", "Volume", "Text", -32, 0, 1, -6);
    slider.setSize(400, 116);
    // The slider is 150 wide, right-aligned: 400 - 150 = 250.
    EXPECT_EQ(slider.getSlider().getBounds(), juce::Rectangle<int>(250, 15, 150, 29));
}
