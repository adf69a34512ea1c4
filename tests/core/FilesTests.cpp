/*
 * Tests how drag-out file names and folders are built and how the save, app-data and cleanup
 * helpers behave on disk. A name comes from a title, tempo and pitch shift: it is sanitised,
 * prefixed when Windows would read it as a device, and cut with a digest when too long. A folder
 * comes from the ownership flag and a digest of the loop id. The fixture clears the user folders
 * before every test, because the tests create real files and check for them afterwards.
 */
#include "QloFiles.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
// Fetched on each call rather than cached, so every test sees the current Documents folder that
// the save tree is expected to sit under.
juce::File documents()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

class Files : public ::testing::Test
{
protected:
    // Without this, folders or files left by an earlier test could satisfy a later test's
    // existence checks or get in its way.
    void SetUp() override { tls::test::clearUserFolders(); }
};
} // namespace

TEST_F(Files, DragTargetFileNames)
{
    struct Case
    {
        const char* title;
        double bpm;
        double semitones;
        const char* expected;
    };
    // The rule these cases trace: the part after the title's last dot is dropped, and the
    // separators and forbidden characters are replaced by "_". The tempo keeps up to three
    // decimals with trailing zeros dropped, so 123.4567 becomes 123.457. The shift is written in
    // hundredths of a semitone, so -2.0 becomes -200 and 1.5 becomes 150, while -0.004 rounds to a
    // plain 0 with no sign.
    const Case cases[] = {
        {"Drum.Loop.01", 120.0, 0.0, "Drum.Loop_120_0.wav"},
        {"NoDot", 120.0, 0.0, "NoDot_120_0.wav"},
        {"", 120.0, 0.0, "_120_0.wav"},
        {"Pad.wav", 97.5, -2.0, "Pad_97.5_-200.wav"},
        {"Pad", 123.4567, 1.5, "Pad_123.457_150.wav"},
        {"Pad", 90.0, -0.004, "Pad_90_0.wav"},
        // Titles come from the service: separators and forbidden characters stay in the folder.
        {"../../evil.x", 120.0, 0.0, ".._.._evil_120_0.wav"},
        {"a/b\\c:d*e?.ogg", 100.0, 0.0, "a_b_c_d_e__100_0.wav"},
    };
    // Streaming the title names the failing case, since the same assertion runs for every row.
    for (const auto& c : cases)
        EXPECT_EQ(makeDragTargetFileName(c.title, c.bpm, c.semitones), c.expected) << c.title;
}

TEST_F(Files, DragTargetFileNamesNeverNameAWindowsDevice)
{
    // Windows opens the device for a name whose part before the first dot (trailing blanks and
    // dots ignored, any case) is a device name: the rendered file would never exist.
    struct Case
    {
        const char* title;
        const char* expected;
    };
    // The extension is dropped first and the device test is applied to what remains. So "aux.
    // .x.y" becomes "aux. .x", its part before the first dot is "aux", and it gets the "_" prefix.
    const Case cases[] = {
        {"Aux.Pad.01", "_Aux.Pad_120_0.wav"},
        {"NUL.x", "_NUL_120_0.wav"},
        {"COM1.drums.v2", "_COM1.drums_120_0.wav"},
        {"aux .x", "_aux _120_0.wav"},
        {"aux. .x.y", "_aux. .x_120_0.wav"},
        {"LPT9", "_LPT9_120_0.wav"},
        {"lpt0.a.b", "_lpt0.a_120_0.wav"},
        {"CON", "_CON_120_0.wav"},
        {"prn.1.2", "_prn.1_120_0.wav"},
        {"CONOUT$.a.b", "_CONOUT$.a_120_0.wav"},
        {"conin$ .x", "_conin$ _120_0.wav"},
        // Names that only begin like a device are plain names.
        {"Auxiliary.wav", "Auxiliary_120_0.wav"},
        {"Aux1.Pad.01", "Aux1.Pad_120_0.wav"},
        {"COM10.x.y", "COM10.x_120_0.wav"},
        {"CONSOLE", "CONSOLE_120_0.wav"},
        {" CON.x.y", " CON.x_120_0.wav"},
        {"CONOUT.a.b", "CONOUT.a_120_0.wav"},
    };
    // Every row uses the same tempo and shift, so only the title part differs in the expected
    // names.
    for (const auto& c : cases)
        EXPECT_EQ(makeDragTargetFileName(c.title, 120.0, 0.0), c.expected) << c.title;
    // The superscript digits Windows also reserves after COM and LPT.
    EXPECT_EQ(makeDragTargetFileName(juce::String::fromUTF8("COM\xc2\xb9.a.b"), 120.0, 0.0),
              juce::String::fromUTF8("_COM\xc2\xb9.a_120_0.wav"));
    // This checks the lower-case prefix together with a different superscript digit than the
    // previous assertion.
    EXPECT_EQ(makeDragTargetFileName(juce::String::fromUTF8("lpt\xc2\xb3.a.b"), 120.0, 0.0),
              juce::String::fromUTF8("_lpt\xc2\xb3.a_120_0.wav"));
}

// isWindowsDeviceName is the one predicate behind both file names and loop ids, so it is tested
// here on its own.
TEST_F(Files, DeviceNamesAreOneTestForFilesAndLoopIds)
{
    // UTF-8: COM and LPT with a superscript one, two or three are devices too; four is not.
    for (const auto* name :
         {"CON",         "prn",         "Aux",           "nul",         "COM0",           "com9",
          "LPT1",        "lpt0",        "AUX.txt",       "nul .x",      "CON..",          "aux. .x",
          "COM\xc2\xb9", "com\xc2\xb2", "COM\xc2\xb3.x", "LPT\xc2\xb9", "lpt\xc2\xb2 .x", "LPT\xc2\xb3",
          "CONIN$",      "conout$",     "CONOUT$.a.b",   "Conin$ .x"})
        EXPECT_TRUE(isWindowsDeviceName(juce::String::fromUTF8(name))) << name;
    // None of these is a device name: the empty string, longer or shorter words, a leading blank,
    // underscore or dot, a superscript four, a doubled superscript, CONIN or CONOUT without "$",
    // and anything added after the "$".
    for (const auto* name : {"", "CONSOLE", "COM", "COM10", "LPT", "AUXX", "NULL", " CON", "_CON", "COMA",
                             ".CON", "COM\xe2\x81\xb4", "LPT\xc2\xb2\xc2\xb2", "CONIN", "CONOUT", "CONIN$$",
                             "CON$", "CONOUT$1", " CONIN$"})
        EXPECT_FALSE(isWindowsDeviceName(juce::String::fromUTF8(name))) << name;
}

TEST_F(Files, LongTitlesAreCutAtACharacterSoTheNameFits)
{
    // Titles of one- to four-byte characters, some starting off a multi-byte boundary: the name
    // (with the partial file's prefix) fits 255 bytes, and the cut keeps all the title it can.
    const auto repeat = [](const char* utf8, int n)
    { return juce::String::repeatedString(juce::String::fromUTF8(utf8), n); };
    // titlePart is the title after extension removal and device prefixing, and the kept text must
    // be a prefix of it. tail is the tempo and shift suffix, which is never cut.
    struct Case
    {
        juce::String title;
        double bpm, semitones;
        juce::String titlePart, tail;
    };
    // In the large-number case the tempo prints as 1e+09 and the shift -1.0e6 times 100 prints as
    // -100000000. This shows that the tail is kept whole even when it grows long.
    const Case cases[] = {
        {repeat("a", 400) + ".wav", 120.0, 0.0, repeat("a", 400), "_120_0.wav"},
        {repeat("\xc3\xa9", 200), 97.5, -2.0, repeat("\xc3\xa9", 200), "_97.5_-200.wav"},
        {"a" + repeat("\xc3\xa9", 200), 123.4567, 12.0, "a" + repeat("\xc3\xa9", 200), "_123.457_1200.wav"},
        {repeat("\xe3\x83\xab", 150), 120.0, 0.0, repeat("\xe3\x83\xab", 150), "_120_0.wav"},
        {"ab" + repeat("\xe3\x83\xab", 150), 120.0, 0.0, "ab" + repeat("\xe3\x83\xab", 150), "_120_0.wav"},
        {repeat("\xf0\x9f\x8e\xb9", 100), 1.0e9, -1.0e6, repeat("\xf0\x9f\x8e\xb9", 100),
         "_1e+09_-100000000.wav"},
        {"a" + repeat("\xf0\x9f\x8e\xb9", 100), 120.0, 0.0, "a" + repeat("\xf0\x9f\x8e\xb9", 100),
         "_120_0.wav"},
        {"aux." + repeat("a", 300) + ".x", 120.0, 0.0, "_aux." + repeat("a", 300), "_120_0.wav"},
    };
    for (const auto& c : cases)
    {
        const auto name = makeDragTargetFileName(c.title, c.bpm, c.semitones);
        const auto bytes = static_cast<int>(name.getNumBytesAsUTF8());
        EXPECT_LE(bytes, maxDragTargetNameBytes) << name;
        // UTF-8 characters take at most four bytes, so a cut made at a character boundary leaves
        // at most three bytes of the budget unused.
        EXPECT_GT(bytes, maxDragTargetNameBytes - 4) << "no more cut than a character needs: " << name;
        ASSERT_TRUE(name.endsWith(c.tail)) << name;
        // The tail is ASCII, so its length in characters equals the bytes to drop.
        const auto cut = name.dropLastCharacters(c.tail.length());
        // A cut name ends in "~" followed by eight lower-case hex digits, placed just before the
        // tail.
        const auto digest = cut.fromLastOccurrenceOf("~", false, false);
        EXPECT_EQ(digest.length(), 8) << name;
        EXPECT_TRUE(digest.containsOnly("0123456789abcdef")) << name;
        // At least some of the title must survive, and whatever survives must be its leading
        // characters.
        const auto kept = cut.upToLastOccurrenceOf("~", false, false);
        EXPECT_TRUE(kept.isNotEmpty() && c.titlePart.startsWith(kept)) << name;
    }
    // The digest is of the whole title part, the same on every system and in every run.
    EXPECT_EQ(makeDragTargetFileName(repeat("a", 400) + ".wav", 120.0, 0.0),
              repeat("a", 230) + "~abd5e54b_120_0.wav");
    // Both expected names come to 249 bytes, checked against the first: 230 letters plus "~", the
    // digest and the tail give 230+1+8+10. In this one the "_" prefix and "aux." take five bytes,
    // which leaves room for 225 letters.
    EXPECT_EQ(makeDragTargetFileName("aux." + repeat("a", 300) + ".x", 120.0, 0.0),
              "_aux." + repeat("a", 225) + "~7111b5cf_120_0.wav");

    // Names that fit stay as they always were; one byte more and the title is cut.
    EXPECT_EQ(makeDragTargetFileName(repeat("b", 239) + ".x", 120.0, 0.0), repeat("b", 239) + "_120_0.wav");
    // 119 two-byte characters plus "b" make 239 bytes, and the ten-byte tail brings the name to
    // 249. That equals the 239 plain letters just above, so this name is not cut either.
    EXPECT_EQ(makeDragTargetFileName(repeat("\xc3\xa9", 119) + "b", 120.0, 0.0),
              repeat("\xc3\xa9", 119) + "b_120_0.wav");
    // 240 letters plus the tail make 250 bytes, one over the budget, so a digest appears.
    EXPECT_TRUE(makeDragTargetFileName(repeat("b", 240) + ".x", 120.0, 0.0).contains("~"));

    // Titles that differ only past the cut keep their own files: the digest covers every byte of
    // the title, however many bytes its characters take.
    for (const auto& stem : {repeat("a", 400), repeat("\xc3\xa9", 200), repeat("\xe3\x83\xab", 150)})
    {
        // Both titles share a long stem and differ only in the last character, which falls past
        // the cut.
        const auto first = makeDragTargetFileName(stem + "1", 120.0, 0.0);
        const auto second = makeDragTargetFileName(stem + "2", 120.0, 0.0);
        EXPECT_NE(first, second) << first;
        // The kept text is identical, so only the digest tells the two files apart.
        EXPECT_EQ(first.upToLastOccurrenceOf("~", false, false),
                  second.upToLastOccurrenceOf("~", false, false));
    }
}

TEST_F(Files, NamesAreCutToAPathBudgetInUtf16Units)
{
    // Windows counts paths in UTF-16 units: a character above U+FFFF takes two.
    const auto repeat = [](const char* utf8, int n)
    { return juce::String::repeatedString(juce::String::fromUTF8(utf8), n); };
    // UTF-16 byte count halved gives code units. A character above U+FFFF counts as two.
    const auto units = [](const juce::String& s)
    { return static_cast<int>(juce::CharPointer_UTF16::getBytesRequiredFor(s.getCharPointer()) / 2); };
    struct Case
    {
        juce::String name;
        int maxUnits;
        int expectedUnits;
    };
    // Worked example for the first row: 100 minus the 10-unit tail minus the 9 units of "~" and
    // digest leaves 81. Each character takes two units, so 40 of them fit and the total is 99.
    // With 101 units, 41 characters fit and the total is exactly 101. In the last row the whole
    // title is dropped and "~", the digest and the tail alone take 19 units.
    const Case cases[] = {
        {repeat("\xf0\x9f\x8e\xb9", 100) + "_120_0.wav", 100, 99},
        {repeat("\xf0\x9f\x8e\xb9", 100) + "_120_0.wav", 101, 101},
        {repeat("a", 200) + "_97.5_-200.wav", 120, 120},
        {"Pad_120_0.wav", 13, 13},
        {"Pad_120_0.wav", 12, 19}, // no room for any of the title: it stays too long
    };
    for (const auto& c : cases)
    {
        // The byte budget and the UTF-16 unit budget are applied together, and the name must meet
        // both.
        const auto name = fitDragTargetFileName(c.name, maxDragTargetNameBytes, c.maxUnits);
        EXPECT_EQ(units(name), c.expectedUnits) << name;
        // A name is changed exactly when it exceeds the unit budget, and is left untouched
        // otherwise.
        EXPECT_EQ(name == c.name, units(c.name) <= c.maxUnits) << name;
        // The last "_" segment of the tail survives every cut.
        EXPECT_TRUE(name.endsWith(c.name.fromLastOccurrenceOf("_", true, false))) << name;
    }
}

TEST_F(Files, ALongTitlesTargetAndItsPartialFileCanBeWritten)
{
    // "Long Pad " is nine characters, so the title is 406 characters long, far over the name
    // budget.
    const auto title = juce::String::repeatedString("Long Pad ", 45) + "1";
    const auto file = getDragTargetFile(title, 120.0, 1, 0.0, "loop-001");
    // The partial file sits beside the target, and its name adds dragPartialPrefix, so it is
    // longer than the target's name.
    const auto partial = file.getSiblingFile(dragPartialPrefix + file.getFileName());
    {
        // Written as a drag-out writes it (a replaceWithText would add a longer temporary name).
        juce::FileOutputStream out(partial);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(out.writeText("audio", false, false, nullptr));
    }
    // The finished partial is renamed onto the target, which is how the drag-out completes.
    ASSERT_TRUE(partial.moveFileTo(file));
    EXPECT_EQ(file.loadFileAsString(), "audio");
#if JUCE_WINDOWS
    // On Windows the whole path of the longer partial file must stay within 259 UTF-16 units.
    const auto units =
        juce::CharPointer_UTF16::getBytesRequiredFor(partial.getFullPathName().getCharPointer()) / 2;
    EXPECT_LE(units, 259u);
#else
    // Elsewhere only the byte budget applies, so the name matches makeDragTargetFileName exactly.
    EXPECT_EQ(file.getFileName(), makeDragTargetFileName(title, 120.0, 0.0));
#endif
    // Titles that differ only past the cut still get different files in the same loop folder.
    const auto other = getDragTargetFile(title.dropLastCharacters(1) + "2", 120.0, 1, 0.0, "loop-001");
    EXPECT_NE(other, file);
    EXPECT_EQ(other.getParentDirectory(), file.getParentDirectory());
}

TEST_F(Files, DragTargetFolderFollowsOwnershipAndLoop)
{
    // The third argument picks the folder: 1 puts the file under draggedFiles and 0 under
    // draggedPreviews. The file name is the same either way.
    const auto owned = getDragTargetFile("Loop.1", 120.0, 1, 0.0, "loop-001");
    const auto preview = getDragTargetFile("Loop.1", 120.0, 0, 0.0, "loop-001");
    EXPECT_EQ(owned.getFileName(), preview.getFileName());
    EXPECT_EQ(owned.getParentDirectory(),
              documents().getChildFile("Tovralin/draggedFiles").getChildFile(makeLoopFolderName("loop-001")));
    EXPECT_EQ(
        preview.getParentDirectory(),
        documents().getChildFile("Tovralin/draggedPreviews").getChildFile(makeLoopFolderName("loop-001")));
    // getDragTargetFile creates the loop folder but leaves the file itself to the caller.
    EXPECT_TRUE(owned.getParentDirectory().isDirectory());
    EXPECT_FALSE(owned.exists()) << "the file itself is not touched";

    // Two loops with one title, tempo and shift: one file name, two files.
    const auto other = getDragTargetFile("Loop.1", 120.0, 1, 0.0, "loop-002");
    EXPECT_EQ(other.getFileName(), owned.getFileName());
    EXPECT_NE(other, owned);

    const auto draggedFiles = documents().getChildFile("Tovralin/draggedFiles");
    // The folder name is a digest of the id, so ids with separators, "..", a drive-like prefix or
    // nothing at all still land exactly one level below draggedFiles.
    for (const auto* id : {"../../../outside", "..", "", "a/b", "a\\b", "id-1", "C:x"})
    {
        const auto escaped = getDragTargetFile("../../../outside", 120.0, 1, 0.0, id);
        EXPECT_EQ(escaped.getParentDirectory().getParentDirectory(), draggedFiles) << id;
    }
}

TEST_F(Files, LoopFoldersAreNamedByADigestOfTheId)
{
    // SHA-256 of the id's UTF-8 bytes, in lower-case hex.
    EXPECT_EQ(makeLoopFolderName("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Even an empty id yields a full digest, so it never names the parent folder.
    EXPECT_EQ(makeLoopFolderName(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Pairs that once shared a folder: a weak hash, case on file systems that ignore it, and
    // plain ids against names of the other form.
    const std::pair<juce::String, juce::String> apart[] = {
        {"b/", juce::String::fromUTF8("a\xc2\x94")},
        {"Loop-A", "loop-a"},
        {"a/b", "a_b"},
        {"id-1", "1"},
    };
    for (const auto& [first, second] : apart)
    {
        // Comparing without case covers file systems where two folders differing only in case
        // would collide.
        EXPECT_FALSE(makeLoopFolderName(first).equalsIgnoreCase(makeLoopFolderName(second))) << first;
        EXPECT_NE(getDragTargetFile("Pad", 120.0, 1, 0.0, first).getParentDirectory(),
                  getDragTargetFile("Pad", 120.0, 1, 0.0, second).getParentDirectory())
            << first;
    }
    // Each name is 64 lower-case hex characters whatever the id, so no device name or separator
    // can reach the path.
    for (const auto* id : {"loop-001", "CON", "nul", "COM1", "..", "a/b"})
    {
        const auto name = makeLoopFolderName(id);
        EXPECT_EQ(name.length(), 64) << id;
        EXPECT_TRUE(name.containsOnly("0123456789abcdef")) << id;
    }
}

TEST_F(Files, NonAsciiIdsDifferingInTheirLastCharacterGetTheirOwnFolders)
{
    // The digest covers every UTF-8 byte of the id, not as many bytes as it has characters.
    struct Case
    {
        const char* id;
        const char* digest;
    };
    // The two ids in each pair differ only in their last multi-byte character.
    const Case pairs[][2] = {
        {{"L\xc3\xb6\xc3\xb6p-\xc3\xa9", "dde5d9731c29782782e2991bddf5372c293af856ec733438f382f2296faed3b2"},
         {"L\xc3\xb6\xc3\xb6p-\xc3\xa8", "9ab4f574400165194346c596b8dcfc77aee3a0462101cbaa1c36c4323522b244"}},
        {{"\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97-\xe3\x81\x82",
          "aee3416633cabb2edbcfe0670bcad734688cda9553cebfd0055cb21fc22d83dd"},
         {"\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97-\xe3\x81\x84",
          "3f1f8030b4d4618a6ea6e2938baa1e382c424cfa4cb76bebe87e0963293cdbe4"}},
    };
    for (const auto& pair : pairs)
    {
        for (const auto& c : pair)
            EXPECT_EQ(makeLoopFolderName(juce::String::fromUTF8(c.id)), c.digest) << c.digest;
        // Different digests must also mean different folders on disk.
        EXPECT_NE(
            getDragTargetFile("Pad", 120.0, 1, 0.0, juce::String::fromUTF8(pair[0].id)).getParentDirectory(),
            getDragTargetFile("Pad", 120.0, 1, 0.0, juce::String::fromUTF8(pair[1].id)).getParentDirectory());
    }
}

TEST_F(Files, SaveFolderTreeIsCreatedOnUse)
{
    // Subpaths may use either separator, and each call creates every missing level.
    for (const auto* sub : {"outgoing", "cache/sourceAudio/preview", "cache\\sourceAudio\\hq", "draggedFiles",
                            "draggedPreviews", "matchStretch"})
    {
        const auto folder = getSaveFolder(sub);
        EXPECT_TRUE(folder.isDirectory()) << sub;
        EXPECT_TRUE(folder.isAChildOf(documents().getChildFile("Tovralin"))) << sub;
    }
    // The backslash form built real nested folders, not a single folder with backslashes in its
    // name.
    EXPECT_TRUE(documents().getChildFile("Tovralin/cache/sourceAudio/hq").isDirectory());
    // With no argument, getSaveFolder returns the root save folder itself.
    EXPECT_EQ(getSaveFolder(), documents().getChildFile("Tovralin"));
}

TEST_F(Files, AFileInTheWayOfTheSaveFolderIsMovedAsideAndLogged)
{
    documents().createDirectory();
    const auto blocker = documents().getChildFile("Tovralin");
    // A plain file now occupies the path where the root save folder should be.
    blocker.replaceWithText("user data");

    tls::test::CapturingLogger log;
    const auto folder = getSaveFolder("outgoing");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_TRUE(blocker.isDirectory());
    EXPECT_TRUE(log.contains("File in the way of the save directory at " + blocker.getFullPathName()));

    // The folder is searched for files only, and the only match must be the moved-aside user file.
    const auto moved = documents().findChildFiles(juce::File::findFiles, false, "Tovralin*");
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].loadFileAsString(), "user data") << "moved, not deleted";
}

TEST_F(Files, AppDataFolderIsCreatedAndAFileThereIsReturnedAsIs)
{
    const auto folder = getAppDataFolder();
    EXPECT_TRUE(folder.isDirectory());
#if !JUCE_WINDOWS
    struct stat info
    {
    };
    ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner's permission bits may be set on the app-data folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "owner only";
#endif
    EXPECT_EQ(getAppDataFile("tovralin.usr"), folder.getChildFile("tovralin.usr"));

    // Here a file takes the folder's place. Unlike the save folder, getAppDataFolder returns the
    // same path without moving the file aside.
    folder.deleteRecursively();
    folder.replaceWithText("x");
    EXPECT_EQ(getAppDataFolder(), folder);
    folder.deleteFile();
}

TEST_F(Files, CleanupRemovesFilesNotAccessedForThreeDays)
{
    const auto folder = getSaveFolder("matchStretch");
    // Whole seconds: file systems may keep access times at one-second resolution.
    const auto now = juce::Time::currentTimeMillis() / 1000 * 1000;
    const auto threeDays = CleanupThread::ageLimitMs;

    auto make = [&](const juce::File& f, juce::int64 accessed)
    {
        f.getParentDirectory().createDirectory();
        f.replaceWithText("x");
        f.setLastAccessTime(juce::Time(accessed));
        return f;
    };
    // The three files sit just past, exactly at, and well inside the age limit. The nested file is
    // far past it.
    const auto stale = make(folder.getChildFile("stale.wav"), now - threeDays - 1000);
    const auto exact = make(folder.getChildFile("exact.wav"), now - threeDays);
    const auto fresh = make(folder.getChildFile("fresh.wav"), now - 1000);
    const auto nested = make(folder.getChildFile("sub/old.wav"), now - threeDays * 2);

    // Passing the current time in explicitly makes the boundary comparison independent of how long
    // setup took.
    CleanupThread::cleanFolder(folder, now);
    EXPECT_FALSE(stale.exists());
    // Only files older than the limit are removed. An access time exactly at the limit stays.
    EXPECT_TRUE(exact.exists()) << "exactly three days does not qualify";
    EXPECT_TRUE(fresh.exists());
    EXPECT_TRUE(nested.exists()) << "subfolders are left alone";
}

TEST_F(Files, CleanupThreadRunsOnceAfterStartUp)
{
    const auto folder = getSaveFolder("matchStretch");
    const auto stale = folder.getChildFile("old.ogg");
    stale.replaceWithText("x");
    // At twice the limit this file must be removed by the run after start-up.
    stale.setLastAccessTime(juce::Time(juce::Time::currentTimeMillis() - CleanupThread::ageLimitMs * 2));
    const auto fresh = folder.getChildFile("new.ogg");
    fresh.replaceWithText("x");

    // Constructing the thread starts it, and the cleanup happens after a start delay.
    CleanupThread thread;
    EXPECT_TRUE(stale.exists()) << "not before the start delay";
    // The wait is by pumping until the file disappears, so the test does not depend on the exact
    // delay.
    EXPECT_TRUE(tls::test::pumpUntil([&] { return !stale.exists(); }));
    EXPECT_TRUE(fresh.exists());
}
