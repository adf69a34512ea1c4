/*
 * Tests how QloColourScheme builds its whole palette from two backgrounds and an accent, how
 * QloSettings::parseColour reads colour text, how setColours(from, to, t) blends two colour sets,
 * and in what order listeners are notified, including when a listener removes one during the
 * callback. The second half steps QloColourSchemeManager by calling timerCallback by hand, so a
 * transition advances one tick at a time and can be checked without waiting for a timer. Each
 * SchemeManager test clears the user folders and makes fresh settings first. It builds the manager
 * only after writing any stored colours, because the constructor reads them at once.
 */
#include "QloColourScheme.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using tls::uitest::defaultColours;
using tls::uitest::Scheme;

namespace
{
// Pairs a palette entry with the ARGB value it should hold, so a whole list can be checked in one
// call.
struct Entry
{
    QloColour entry;
    juce::uint32 argb;
};

// Checks every listed entry. The enum is cast to int in the failure message so that a mismatch
// names the entry's index.
void expectEntries(const QloColourScheme& scheme, std::initializer_list<Entry> entries)
{
    for (const auto& e : entries)
        EXPECT_EQ(scheme[e.entry].getARGB(), e.argb) << "entry " << static_cast<int>(e.entry);
}
} // namespace

// A scheme that was never given colours holds 0xff7fff00 in every entry except errorRed. With no
// backgrounds set, it is not dark.
TEST(ColourScheme, NewPaletteHoldsTheUnsetColourAndTheErrorRed)
{
    QloColourScheme scheme;
    for (int i = 0; i < QloColourScheme::numEntries; ++i)
        EXPECT_EQ(scheme.getEntry(i).getARGB(),
                  i == static_cast<int>(QloColour::errorRed) ? 0xfff84948u : 0xff7fff00u)
            << "entry " << i;
    EXPECT_FALSE(scheme.isDark());
}

// The default backgrounds are dark, so text and the tint entries turn white and contrast turns
// black.
TEST(ColourScheme, DefaultColoursGiveADarkScheme)
{
    Scheme scheme(defaultColours());
    EXPECT_TRUE(scheme.isDark());
    expectEntries(scheme, {{QloColour::unset, 0xff7fff00},
                           {QloColour::pillFill, 0xffffffff},
                           {QloColour::iconTint, 0xffffffff},
                           {QloColour::playButtonIcon, 0xff00c2a2},
                           {QloColour::text, 0xffffffff},
                           {QloColour::contrast, 0xff000000},
                           {QloColour::windowBackground1, 0xff361f44},
                           {QloColour::windowBackground2, 0xff102832},
                           {QloColour::iconButtonFill, 0x26ffffff}, // text at 0.15
                           {QloColour::errorRed, 0xfff84948},
                           {QloColour::transparent, 0x00000000}});
    // Tooltip background: contrast mixed 10 % towards the text, at 0.6; text mixed the other way.
    EXPECT_EQ(scheme[QloColour::tooltipBackground].getAlpha(), 153);
    // Contrast is black and text is white, so a 10 % mix gives a red of about 0.1 × 255 = 25.5.
    // The tolerance of 2 absorbs rounding.
    EXPECT_NEAR(scheme[QloColour::tooltipBackground].getRed(), 25, 2);
    // The other way round: white moved 10 % towards black gives 0.9 × 255 = 229.5, so about 230.
    EXPECT_NEAR(scheme[QloColour::tooltipText].getRed(), 230, 2);
    // The missing-input tint is half red, half text colour.
    EXPECT_EQ(scheme[QloColour::missingInputTint].getRed(), 255);
    // A red channel of 255 with a green near 128 means green lies halfway between 0 and the white
    // text's 255 (127.5).
    EXPECT_NEAR(scheme[QloColour::missingInputTint].getGreen(), 128, 1);
    // The mid colour is the plain halfway blend of the two backgrounds.
    EXPECT_EQ(scheme.getMid(), juce::Colour(0xff361f44).interpolatedWith(juce::Colour(0xff102832), 0.5f));
}

// White backgrounds flip the scheme to light: text, pill fill and icon tint become black, and
// contrast becomes white.
TEST(ColourScheme, LightBackgroundsGiveBlackTextAndSwapTheShadeEntries)
{
    Scheme light(tls::uitest::lightColours());
    EXPECT_FALSE(light.isDark());
    expectEntries(light, {{QloColour::pillFill, 0xff000000},
                          {QloColour::iconTint, 0xff000000},
                          {QloColour::text, 0xff000000},
                          {QloColour::contrast, 0xffffffff},
                          {QloColour::windowBackground1, 0xffffffff},
                          {QloColour::windowBackground2, 0xffffffff},
                          {QloColour::playButtonIcon, 0xff0070f0}});

    // Mid-grey backgrounds so that "lighter" and "darker" both differ from the mid colour.
    const juce::Colour lightGrey(0xffc0c0c0), darkGrey(0xff404040);
    // The third colour is the accent. Both backgrounds are equal, so the mid colour is that grey.
    Scheme lightGreyScheme({lightGrey, lightGrey, juce::Colour(0xff808080)});
    Scheme darkGreyScheme({darkGrey, darkGrey, juce::Colour(0xff808080)});
    ASSERT_FALSE(lightGreyScheme.isDark());
    ASSERT_TRUE(darkGreyScheme.isDark());

    // On a dark scheme rowBox is the lighter shade and rowBoxActive the darker one; a light scheme
    // swaps them. The lighter entry sits 0.2 above the mid colour's lightness and the darker one
    // more than 0.1 below it. Both are drawn at alpha 51, which is 0.2 × 255.
    for (auto* scheme : {&lightGreyScheme, &darkGreyScheme})
    {
        const auto mid = scheme->getMid().getLightness();
        const auto lighterEntry = scheme->isDark() ? QloColour::rowBox : QloColour::rowBoxActive;
        const auto darkerEntry = scheme->isDark() ? QloColour::rowBoxActive : QloColour::rowBox;
        EXPECT_NEAR((*scheme)[lighterEntry].getLightness(), mid + 0.2f, 0.02f) << "dark " << scheme->isDark();
        EXPECT_LT((*scheme)[darkerEntry].getLightness(), mid - 0.1f) << "dark " << scheme->isDark();
        EXPECT_EQ((*scheme)[QloColour::rowBox].getAlpha(), 51);
        EXPECT_EQ((*scheme)[QloColour::rowBoxActive].getAlpha(), 51);
    }
}

// Eight hex digits are read as ARGB and six get an opaque alpha. A leading '#' is optional and
// case does not matter. Every other text here (empty, "#" alone, or 5, 9 or 3 digits) yields
// opaque red 0xffff0000.
TEST(ColourScheme, ParsesColourTexts)
{
    const struct
    {
        const char* text;
        juce::uint32 argb;
    } cases[] = {
        {"FF361F44", 0xff361f44},  {"#FF102832", 0xff102832}, {"00C2A2", 0xff00c2a2}, {"#00c2a2", 0xff00c2a2},
        {"80112233", 0x80112233},  {"#12345", 0xffff0000},    {"", 0xffff0000},       {"#", 0xffff0000},
        {"123456789", 0xffff0000}, {"fff", 0xffff0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QloSettings::parseColour(c.text).getARGB(), c.argb) << "\"" << c.text << "\"";
}

// Blending a colour set with itself must reproduce exactly the palette the Scheme constructor
// makes, at every proportion. ASSERT stops at the first entry that drifts.
TEST(ColourScheme, EqualEndsGiveTheSamePaletteForEveryProportion)
{
    Scheme reference(defaultColours());
    QloColourScheme scheme;
    for (float t : {0.0f, 0.3f, 0.5f, 0.99f, 1.0f})
    {
        scheme.setColours(defaultColours(), defaultColours(), t);
        for (int i = 0; i < QloColourScheme::numEntries; ++i)
            ASSERT_EQ(scheme.getEntry(i), reference.getEntry(i)) << "t " << t << " entry " << i;
    }
}

// The end points are exact: t = 0 leaves the from colours unchanged and t = 1 the to colours.
TEST(ColourScheme, ProportionZeroAppliesFromAndOneAppliesTo)
{
    const auto from = defaultColours();
    const auto to = tls::uitest::lightColours();
    QloColourScheme scheme;
    scheme.setColours(from, to, 0.0f);
    EXPECT_EQ(scheme[QloColour::windowBackground1], from.bg1);
    EXPECT_EQ(scheme[QloColour::playButtonIcon], from.accent);
    scheme.setColours(from, to, 1.0f);
    EXPECT_EQ(scheme[QloColour::windowBackground1], to.bg1);
    EXPECT_EQ(scheme[QloColour::playButtonIcon], to.accent);
}

namespace
{
// Appends its id to a shared log on each notification, then runs onChange if one is set. The
// removal tests use that hook to change the listener list while a notification is in progress.
struct RecordingListener : QloColourScheme::Listener
{
    RecordingListener(int idToRecord, std::vector<int>& logToUse) : id(idToRecord), log(logToUse) {}
    void colourSchemeChanged() override
    {
        log.push_back(id);
        if (onChange)
            onChange();
    }
    int id;
    // A reference, so the log must outlive the listener.
    std::vector<int>& log;
    std::function<void()> onChange;
};
} // namespace

// A second registration of the same listener is ignored, so the count stays 3. Notification runs
// in reverse order of registration. Removing a listener that was never added changes nothing.
TEST(ColourScheme, ListenersAreCalledOnceEachLastRegisteredFirst)
{
    QloColourScheme scheme;
    std::vector<int> log;
    RecordingListener a(1, log), b(2, log), c(3, log);
    scheme.addListener(&a);
    scheme.addListener(&b);
    scheme.addListener(&b); // a second registration is ignored
    scheme.addListener(&c);
    EXPECT_EQ(scheme.getNumListeners(), 3);

    scheme.setColours(defaultColours(), defaultColours(), 1.0f);
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));

    scheme.removeListener(&b);
    RecordingListener unknown(9, log);
    scheme.removeListener(&unknown);
    log.clear();
    scheme.setColours(defaultColours(), defaultColours(), 1.0f);
    EXPECT_EQ(log, (std::vector<int>{3, 1}));
}

// A listener removed during a notification is not called later in that round if it has not been
// called yet; the rest are each called once. In the second round the removed listener is gone in
// every case.
TEST(ColourScheme, RemovalsInsideCallbacksCallEveryRemainingListenerOnce)
{
    const struct
    {
        const char* what;
        int remover; // which listener removes
        int removed; // which one it removes
        std::vector<int> firstRound, secondRound;
    } cases[] = {
        {"itself", 2, 2, {3, 2, 1}, {3, 1}},
        {"one not yet called", 3, 1, {3, 2}, {3, 2}},
        {"one already called", 2, 3, {3, 2, 1}, {2, 1}},
    };
    for (const auto& c : cases)
    {
        QloColourScheme scheme;
        std::vector<int> log;
        RecordingListener l1(1, log), l2(2, log), l3(3, log);
        // Indexed by listener id. Slot 0 is left null so that ids 1 to 3 index the array directly.
        RecordingListener* byId[] = {nullptr, &l1, &l2, &l3};
        for (auto* l : {&l1, &l2, &l3})
            scheme.addListener(l);
        // The target pointer is captured by value. In the second round the remover may remove it
        // again, which is ignored as shown above.
        byId[c.remover]->onChange = [&scheme, target = byId[c.removed]] { scheme.removeListener(target); };

        scheme.setColours(defaultColours(), defaultColours(), 1.0f);
        EXPECT_EQ(log, c.firstRound) << c.what;
        log.clear();
        scheme.setColours(defaultColours(), defaultColours(), 1.0f);
        EXPECT_EQ(log, c.secondRound) << c.what;
    }
}

//==============================================================================
namespace
{
// Leaves manager null so that each test can write stored colours into the settings before building
// it.
class SchemeManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the user folders so that the new QloSettings starts with no stored colours.
        tls::test::clearUserFolders();
        settings = std::make_unique<QloSettings>();
    }

    // Calls timerCallback directly, so each call is exactly one transition step, independent of
    // real time.
    void tick(int times)
    {
        for (int i = 0; i < times; ++i)
            manager->timerCallback();
    }

    // Builds a colour set from two backgrounds and an accent given as ARGB values.
    static QloSchemeColours colours(juce::uint32 bg1, juce::uint32 bg2, juce::uint32 accent)
    {
        return {juce::Colour(bg1), juce::Colour(bg2), juce::Colour(accent)};
    }

    std::unique_ptr<QloSettings> settings;
    juce::Component owner;
    QloColourScheme palette;
    std::unique_ptr<QloColourSchemeManager> manager;
};
} // namespace

// The stored bg1 is used. The missing bg2 falls back to the default 0xff102832, and the unparsable
// accent becomes opaque red. A fresh manager sits at progress 1 with no timer and nothing queued.
TEST_F(SchemeManager, StartsIdleWithTheStoredColours)
{
    settings->properties.setValue("colourBg1", "#FF204060");
    settings->properties.setValue("colourAccent", "bad");
    manager = std::make_unique<QloColourSchemeManager>(owner, palette, *settings);

    EXPECT_EQ(palette[QloColour::windowBackground1].getARGB(), 0xff204060u);
    EXPECT_EQ(palette[QloColour::windowBackground2].getARGB(), 0xff102832u);
    EXPECT_EQ(palette[QloColour::playButtonIcon].getARGB(), 0xffff0000u); // unparsable: opaque red
    EXPECT_EQ(manager->getProgress(), 1.0f);
    EXPECT_FALSE(manager->isTimerRunning());
    EXPECT_FALSE(manager->hasPendingTarget());
}

// The timer runs every 41 ms and each tick adds 1/48 to the progress, so 24 ticks reach 0.5. Float
// rounding leaves 48 ticks just short of 1, so a 49th tick is needed to reach 1 and stop the
// timer. Until then getCurrentColours still reports the start colours.
TEST_F(SchemeManager, ATransitionTakesFortyNineTicksAt41Milliseconds)
{
    manager = std::make_unique<QloColourSchemeManager>(owner, palette, *settings);
    const auto start = defaultColours();
    const auto goal = colours(0xffffffff, 0xffe0e0e0, 0xff0000ff);

    manager->transitionTo(goal);
    EXPECT_TRUE(manager->isTimerRunning());
    EXPECT_EQ(manager->getTimerInterval(), 41);
    EXPECT_EQ(manager->getProgress(), 0.0f);

    tick(24);
    EXPECT_NEAR(manager->getProgress(), 0.5f, 1e-5f);
    EXPECT_EQ(palette[QloColour::windowBackground1],
              start.bg1.interpolatedWith(goal.bg1, manager->getProgress()));

    tick(24); // 48 additions of 1/48 in single precision stay just under 1
    EXPECT_LT(manager->getProgress(), 1.0f);
    EXPECT_TRUE(manager->isTimerRunning());
    EXPECT_EQ(manager->getCurrentColours().bg1, start.bg1);

    tick(1);
    EXPECT_EQ(manager->getProgress(), 1.0f);
    EXPECT_FALSE(manager->isTimerRunning());
    EXPECT_EQ(palette[QloColour::windowBackground1], goal.bg1);
    EXPECT_EQ(palette[QloColour::playButtonIcon], goal.accent);
    EXPECT_FALSE(palette.isDark());
    EXPECT_EQ(manager->getCurrentColours().bg1, goal.bg1);
}

// While a transition runs, new requests are queued but do not interrupt it. A later request
// replaces an earlier queued one, so the dropped colours are never applied.
TEST_F(SchemeManager, RequestsDuringATransitionQueueOnlyTheLatest)
{
    manager = std::make_unique<QloColourSchemeManager>(owner, palette, *settings);
    const auto first = colours(0xff808080, 0xff808080, 0xff00ff00);
    const auto dropped = colours(0xff112233, 0xff112233, 0xff112233);
    const auto last = colours(0xffffffff, 0xffffffff, 0xffff00ff);

    manager->transitionTo(first);
    tick(10);
    manager->transitionTo(dropped);
    manager->transitionTo(last);
    EXPECT_TRUE(manager->hasPendingTarget());
    EXPECT_EQ(manager->getTargetColours().bg1, first.bg1); // the running one is not interrupted

    // 10 + 39 = 49 ticks finish the first transition. That same tick starts the queued one from
    // the first transition's colours at progress 0.
    tick(39); // the first transition completes exactly, then the queued one starts from there
    EXPECT_EQ(palette[QloColour::windowBackground1], first.bg1);
    EXPECT_EQ(manager->getProgress(), 0.0f);
    EXPECT_FALSE(manager->hasPendingTarget());
    EXPECT_TRUE(manager->isTimerRunning());
    EXPECT_EQ(manager->getTargetColours().bg1, last.bg1);

    tick(1);
    // One tick later the colours are 1/48 of the way from the first colours to the last.
    EXPECT_EQ(palette[QloColour::windowBackground1], first.bg1.interpolatedWith(last.bg1, 1.0f / 48.0f));
    tick(48);
    EXPECT_EQ(palette[QloColour::windowBackground1], last.bg1);
    EXPECT_FALSE(manager->isTimerRunning());
}

// transitionToSettings reads the colours from the settings at call time. The six-digit bg2 gets an
// opaque alpha, and 49 ticks complete the transition.
TEST_F(SchemeManager, TransitionToSettingsReadsTheStoredColours)
{
    manager = std::make_unique<QloColourSchemeManager>(owner, palette, *settings);
    settings->properties.setValue("colourBg1", "FFFFFFFF");
    settings->properties.setValue("colourBg2", "EEEEEE");
    settings->properties.setValue("colourAccent", "#FF0000FF");
    manager->transitionToSettings(*settings);
    tick(49);
    EXPECT_EQ(palette[QloColour::windowBackground1].getARGB(), 0xffffffffu);
    EXPECT_EQ(palette[QloColour::windowBackground2].getARGB(), 0xffeeeeeeu);
    EXPECT_EQ(palette[QloColour::playButtonIcon].getARGB(), 0xff0000ffu);
    EXPECT_FALSE(palette.isDark());
}
