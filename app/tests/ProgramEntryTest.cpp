/*
 * Tests the decisions the program makes at start-up from its command line. FirstParamOf
 * upper-cases the first argument, and OpensMainWindow then chooses between a preview request and
 * the window. DecideStart takes the arguments, the XSCREENSAVER_WINDOW value and an optional
 * file-existence predicate, and returns a TStartRequest whose Kind, Setup, WindowId, Problem and
 * Options say how to start. ParseWindowArguments checks the words the window receives, and
 * ParseWindowId reads a window id. The last test checks that both the help text and the man page
 * name every option word. Each test runs a table of cases and names the failing case in its
 * message.
 */
#include "app/ProgramEntry.h"
#include "saver/SaverOptions.h"
#include "testing/Process.h"
#include "world/Setup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// In these cases, a first argument whose first letter, after an optional "/" or "-", is P ends
// without a window. Any other first argument opens it, including a lone "/" or "-" and an empty
// one.
TEST(ProgramEntry, OnlyAPreviewRequestEndsWithoutAWindow)
{
    const struct
    {
        // Includes the program's own name first, as argv does.
        std::vector<const char*> Args;
        bool OpensWindow;
    } Cases[] = {
        {{"marblecloud"}, true},
        {{"marblecloud", ""}, true},
        {{"marblecloud", "/c"}, true},
        {{"marblecloud", "-c"}, true},
        {{"marblecloud", "c"}, true},
        {{"marblecloud", "/c:1234"}, true},
        {{"marblecloud", "config"}, true},
        {{"marblecloud", "/S"}, true},
        {{"marblecloud", "s"}, true},
        {{"marblecloud", "/X"}, true},
        {{"marblecloud", "/"}, true},
        {{"marblecloud", "-"}, true},
        {{"marblecloud", "/p", "1234"}, false},
        {{"marblecloud", "/P"}, false},
        {{"marblecloud", "-p"}, false},
        {{"marblecloud", "p"}, false},
        {{"marblecloud", "P"}, false},
        {{"marblecloud", "Preview"}, false},
        {{"marblecloud", "/c", "/p"}, true}, // the second argument never counts
    };
    for (const auto& Case : Cases)
    {
        // Given argc and argv as main receives them. The second row passes only the program name,
        // so the empty result must still open the window.
        const std::string Param =
            FirstParamOf(static_cast<int>(Case.Args.size()), Case.Args.data());
        // The message names the first argument, or says there was none.
        EXPECT_EQ(OpensMainWindow(Param), Case.OpensWindow)
            << (Case.Args.size() > 1 ? Case.Args[1] : "(none)");
    }
    // The upper-casing touches only the ASCII letters a to z; bytes above 127 pass through
    // unchanged.
    const char* Args[] = {"x", "preview\xc3\xa9"};
    EXPECT_EQ(FirstParamOf(2, Args), "PREVIEW\xc3\xa9") << "only a to z change case";
}

// An existing setup file opens in the window, even when its name begins with P; a missing one
// that does not is handed to the window too, which says it cannot open it; every other argument
// keeps its meaning.
TEST(ProgramEntry, ASetupFileOrCodeOpensInTheWindow)
{
    // These are the only names IsFile reports as existing. "pool.marble" and "notes.marble" are
    // missing, so the leading P of the first decides a preview, while the second still goes to the
    // window.
    const std::set<std::string> Files = {"party.marble", "Party.MARBLE",        "p.marble.txt",
                                         ".marble",      "/home/p/Pool.marble", "--root.marble"};
    // DecideStart asks this predicate whether a name exists. That lets the table choose which
    // names count as files without touching the disk.
    const auto IsFile = [&Files](const char* Name) { return Files.contains(Name); };
    // A complete share code. "marblecloud1-AAAA" below is one cut short, yet it still reaches the
    // window, which reports the problem.
    const std::string Code = "marblecloud1-vAIeACgAAwAyABQAUAAyeQYAAAAAAJyt";
    const struct
    {
        std::vector<std::string> Arguments;
        TStartKind Kind;
        // The setup the window is handed; empty means none. ".marble", which is only the
        // extension, opens the window with no setup.
        std::string Setup;
    } Cases[] = {
        {{"party.marble"}, TStartKind::MainWindow, "party.marble"},
        {{"Party.MARBLE"}, TStartKind::MainWindow, "Party.MARBLE"},
        {{"/home/p/Pool.marble"}, TStartKind::MainWindow, "/home/p/Pool.marble"},
        {{"--root.marble"}, TStartKind::MainWindow, "--root.marble"},
        {{"pool.marble"}, TStartKind::End, ""}, // no such file: a preview request
        {{"notes.marble"}, TStartKind::MainWindow, "notes.marble"},
        {{"p.marble.txt"}, TStartKind::End, ""},
        {{".marble"}, TStartKind::MainWindow, ""},
        {{"/p"}, TStartKind::End, ""},
        {{"--root"}, TStartKind::Saver, ""},
        {{Code}, TStartKind::MainWindow, Code},
        {{"marblecloud1-AAAA"}, TStartKind::MainWindow, "marblecloud1-AAAA"}, // the window says
        {{"--setup", "party.marble"}, TStartKind::MainWindow, "party.marble"},
        {{"-setup=" + Code}, TStartKind::MainWindow, Code},
        {{"--setup", Code, "--root"}, TStartKind::Saver, ""}, // the saver reads it
        {{"/c", "party.marble"}, TStartKind::MainWindow, ""},
    };
    for (const auto& Case : Cases)
    {
        // The program's name goes first so that the arguments sit where main would see them.
        std::vector<const char*> Args = {"marblecloud"};
        for (const std::string& Argument : Case.Arguments)
            Args.push_back(Argument.c_str());
        const TStartRequest Request =
            DecideStart(static_cast<int>(Args.size()), Args.data(), nullptr, IsFile);
        // Both sides are cast to int so that a failure prints numbers for the enum class.
        EXPECT_EQ(static_cast<int>(Request.Kind), static_cast<int>(Case.Kind)) << Case.Arguments[0];
        EXPECT_EQ(Request.Setup, Case.Setup) << Case.Arguments[0];
    }
    const char* Args[] = {"marblecloud", "party.marble"};
    // With no predicate, DecideStart checks no file, so "party.marble" is read by its leading P as
    // a preview.
    EXPECT_EQ(DecideStart(2, Args, nullptr).Kind, TStartKind::End) << "asked about no file";
}

// What the window is given beyond Qt's own options: a setup, a switch of another platform's
// savers with whatever follows it, or a mistake it names.
TEST(ProgramEntry, TheWindowTakesASetupOrASwitchAndNamesAnythingElse)
{
    // Once a switch such as "/c" or "/s" appears, nothing after it is read. A second setup, an
    // unknown word, an animation option without a saver mode, or --help after the first place each
    // yields a Problem. The Setup found before that problem is kept.
    const struct
    {
        std::vector<std::string> Words;
        // An empty Problem means the window accepts the words.
        TWindowArguments Expected;
    } Cases[] = {
        {{}, {"", ""}},
        {{"/c"}, {"", ""}},
        {{"/c:1234"}, {"", ""}},
        {{"-c", "1234"}, {"", ""}},
        {{"/s", "--bogus"}, {"", ""}}, // what follows a switch was never read
        {{"config"}, {"", ""}},
        {{"-"}, {"", ""}},
        {{""}, {"", ""}},
        {{"a.marble"}, {"a.marble", ""}},
        {{"--setup", "a.marble"}, {"a.marble", ""}},
        {{"--setup=b"}, {"b", ""}},
        {{"a.marble", "b.marble"},
         {"a.marble", "one setup at a time: \"b.marble\" after \"a.marble\""}},
        {{"a.marble", "x"}, {"a.marble", "unknown argument \"x\""}},
        {{"a.marble", "--setup", "b"},
         {"a.marble", "one setup at a time: \"b\" after \"a.marble\""}},
        {{"--setup"}, {"", "--setup needs a setup file or a share code"}},
        {{"--bogus"}, {"", "unknown option \"--bogus\""}},
        {{"-ROOT"}, {"", "unknown option \"-ROOT\""}},
        {{"--window"}, {"", "unknown option \"--window\""}},
        {{"--root=1"}, {"", "unknown option \"--root=1\""}},
        {{"-help"}, {"", "unknown option \"-help\""}},
        {{"a.marble", "--help"}, {"a.marble", "\"--help\" must be the first argument"}},
        {{"-count", "5"},
         {"", "\"-count\" sets the animation alone: give it with --root, --window-id ID or "
              "--fullscreen"}},
        {{"--balls=5", "x.marble"},
         {"x.marble", "\"--balls=5\" sets the animation alone: give it with "
                      "--root, --window-id ID or --fullscreen"}},
        {{"--setup", "x.marble", "--heat", "9"},
         {"x.marble", "\"--heat\" sets the animation alone: give it with --root, --window-id ID "
                      "or --fullscreen"}},
    };
    for (const auto& Case : Cases)
    {
        const TWindowArguments Got = ParseWindowArguments(Case.Words);
        // Names the case by its first word, or "(none)".
        const std::string Shown = Case.Words.empty() ? "(none)" : Case.Words[0];
        EXPECT_EQ(Got.Setup, Case.Expected.Setup) << Shown;
        EXPECT_EQ(Got.Problem, Case.Expected.Problem) << Shown;
    }
}

// XSCREENSAVER_WINDOW supplies the id only for --root or for no argument at all. An explicit
// --window-id overrides it, an empty value counts as unset, and a value that is not an id gives
// BadWindow. The saver arguments may come in any position among the options.
TEST(ProgramEntry, SaverArgumentsAndTheScreenSaversWindowChooseTheSaver)
{
    using K = TStartKind;
    const struct
    {
        // Holds only what follows the program's name; the loop prepends that name.
        std::vector<const char*> Args;
        // Corresponds to XSCREENSAVER_WINDOW; null when unset.
        const char* ScreenSaverWindow; // XSCREENSAVER_WINDOW; null when unset
        // Options holds the words left over for the animation, in their order. For example,
        // {"--setup", "a.marble", "-window-id", "12", "-heat=3"} leaves {"--setup", "a.marble",
        // "-heat=3"}.
        TStartRequest Expected;
    } Cases[] = {
        // Without XSCREENSAVER_WINDOW the saver arguments name the window themselves.
        {{"--root"}, nullptr, {K::Saver, 0, ""}},
        {{"-root", "/p"}, nullptr, {K::Saver, 0, "", {"/p"}}},
        {{"--window-id", "0x2a00007"}, nullptr, {K::Saver, 0x2a00007, ""}},
        {{"-window-id", "44040199"}, nullptr, {K::Saver, 44040199, ""}},
        {{"-window-id", "0X2A00007", "--root"}, nullptr, {K::Saver, 0x2a00007, ""}},
        {{"--root", "-count", "2000"}, "0x600001", {K::Saver, 0x600001, "", {"-count", "2000"}}},
        {{"--window-id", "77", "--balls=9"}, nullptr, {K::Saver, 77, "", {"--balls=9"}}},
        {{"--fullscreen"}, nullptr, {K::FullScreen, 0, ""}},
        {{"-fullscreen", "-heat", "5"}, "0x600001", {K::FullScreen, 0, "", {"-heat", "5"}}},
        {{"--window-id"}, nullptr, {K::BadWindow, 0, "--window-id needs a window id"}},
        {{"-window-id", "twelve"},
         nullptr,
         {K::BadWindow, 0, "-window-id is not a window id: \"twelve\""}},
        {{"--window-id", ""}, nullptr, {K::BadWindow, 0, "--window-id is not a window id: \"\""}},
        // In any order, as XScreenSaver's dialog writes them: the options, then the window.
        {{"--root", "-count", "1001", "--window-id", "0x600007"},
         "0x600007",
         {K::Saver, 0x600007, "", {"-count", "1001"}}},
        {{"-count", "5", "-root"}, nullptr, {K::Saver, 0, "", {"-count", "5"}}},
        {{"--setup", "a.marble", "-window-id", "12", "-heat=3"},
         nullptr,
         {K::Saver, 12, "", {"--setup", "a.marble", "-heat=3"}}},
        {{"-heat", "3", "--fullscreen"}, nullptr, {K::FullScreen, 0, "", {"-heat", "3"}}},
        {{"-count", "5", "--window-id"},
         nullptr,
         {K::BadWindow, 0, "--window-id needs a window id"}},
        {{"-count", "5", "--window-id", "-root"},
         nullptr,
         {K::BadWindow, 0, "--window-id is not a window id: \"-root\""}},
        {{"/c", "--root"}, nullptr, {K::MainWindow, 0, ""}}, // a switch decides alone
        {{"-c", "--window-id", "12"}, nullptr, {K::MainWindow, 0, ""}},
        {{"-count", "5"}, nullptr, {K::MainWindow, 0, ""}}, // which the window refuses
        // With it, --root and no argument at all fill that window; an explicit id still wins.
        {{"--root"}, "0x600001", {K::Saver, 0x600001, ""}},
        {{}, "0x600001", {K::Saver, 0x600001, ""}},
        {{}, "6291457", {K::Saver, 6291457, ""}},
        {{"-window-id", "77"}, "0x600001", {K::Saver, 77, ""}},
        {{"--root"}, "0x", {K::BadWindow, 0, "XSCREENSAVER_WINDOW is not a window id: \"0x\""}},
        {{}, "window", {K::BadWindow, 0, "XSCREENSAVER_WINDOW is not a window id: \"window\""}},
        {{}, "", {K::MainWindow, 0, ""}}, // empty is unset
        {{"--root"}, "", {K::Saver, 0, ""}},
        // Every other argument keeps its outcome, with the variable or without it.
        {{"/p"}, "0x600001", {K::End, 0, ""}},
        {{"Preview", "--root"}, nullptr, {K::End, 0, ""}},
        {{"/s"}, "0x600001", {K::MainWindow, 0, ""}},
        {{"/c"}, "0x600001", {K::MainWindow, 0, ""}},
        {{""}, "0x600001", {K::MainWindow, 0, ""}},
        {{}, nullptr, {K::MainWindow, 0, ""}},
        {{"-ROOT"}, nullptr, {K::MainWindow, 0, ""}}, // X options are case-sensitive
        {{"root"}, nullptr, {K::MainWindow, 0, ""}},
        {{"--window"}, nullptr, {K::MainWindow, 0, ""}},
        {{"--root=1"}, nullptr, {K::MainWindow, 0, ""}},
        // Help and version come first, the screen saver's window or not; only the exact words.
        {{"--help"}, nullptr, {K::Help, 0, ""}},
        {{"--version", "--root"}, "0x600001", {K::Version, 0, ""}},
        {{"--help", "--window-id"}, nullptr, {K::Help, 0, ""}},
        {{"--root", "--help"}, nullptr, {K::Saver, 0, "", {"--help"}}},
        {{"/p", "--version"}, nullptr, {K::End, 0, ""}},
        {{"-help"}, nullptr, {K::MainWindow, 0, ""}},
        {{"--HELP"}, nullptr, {K::MainWindow, 0, ""}},
        {{"--version=1"}, nullptr, {K::MainWindow, 0, ""}},
    };
    for (const auto& Case : Cases)
    {
        std::vector<const char*> Args = {"marblecloud"};
        // The cases' arguments follow the program's name.
        Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
        // No file predicate is passed, because none of these cases depends on a file existing.
        const TStartRequest Request =
            DecideStart(static_cast<int>(Args.size()), Args.data(), Case.ScreenSaverWindow);
        EXPECT_EQ(static_cast<int>(Request.Kind), static_cast<int>(Case.Expected.Kind))
            << (Args.size() > 1 ? Args[1] : "(none)") << " with "
            << (Case.ScreenSaverWindow ? Case.ScreenSaverWindow : "(unset)");
        EXPECT_EQ(Request.WindowId, Case.Expected.WindowId);
        EXPECT_EQ(Request.Problem, Case.Expected.Problem);
        // Compares the leftover words exactly. "--help" after "--root" is such a word, because
        // only the first argument can ask for help.
        EXPECT_EQ(Request.Options, Case.Expected.Options);
    }
}

// Accepts decimal, or hexadecimal after "0x" or "0X", from 1 to 4294967295. Zero, signs, spaces,
// other prefixes, trailing characters and non-ASCII digits all give nullopt.
TEST(ParseWindowId, TakesDecimalOrHexadecimalWithinThirtyTwoBits)
{
    const struct
    {
        const char* Text;
        // nullopt means the text is not a window id.
        std::optional<uint32_t> Expected;
    } Cases[] = {
        {"1", 1u},
        {"0x1", 1u},
        {"0xabcDEF", 0xabcdefu},
        {"0X00000010", 16u},
        {"0010", 10u}, // leading zeros are decimal, not octal
        {"4294967295", 4294967295u},
        {"0xFFFFFFFF", 4294967295u},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"0x0", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"x10", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x1g", std::nullopt},
        {"0x-1", std::nullopt},
        {"0b1", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // a digit of another script
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ParseWindowId(Case.Text), Case.Expected) << '"' << Case.Text << '"';
    // The literal is split so that "\0" and "3" do not merge into one octal escape. The explicit
    // length 4 keeps the NUL inside the view, so reading up to the NUL would see only "12", which
    // must still be rejected.
    EXPECT_EQ(ParseWindowId(std::string_view("12\0"
                                             "3",
                                             4)),
              std::nullopt)
        << "embedded NUL";
}

// Every word the command line's parsers know, named by the help text and the man page: the start's
// own options, the animation's options (each name with a dash at least, as either takes one or
// two), and the two ways to name a setup.
TEST(ProgramEntry, HelpAndTheManPageNameEveryOptionTheProgramTakes)
{
    // The two ways to name a setup: a file with the setup extension, shown as FILE, and the share
    // code prefix.
    std::set<std::string> Words = {std::string("FILE") + SetupExtension, ShareCodePrefix};
    // Each start option contributes its full name, dashes included.
    for (const TStartOption* Option : StartOptions)
        Words.emplace(Option->Name);
    for (const TParameterSlider& Parameter : ParameterTable)
    {
        // One dash is enough to search for, because "-count" is also found inside "--count",
        // whichever form the text uses.
        Words.insert(std::string("-") + Parameter.SaverOption);
        Words.insert(std::string("-") + Parameter.SaverLongOption);
    }
    const std::string Help = HelpText();
    // The man page writes every dash as "\-".
    const std::string Page = ReadWholeFile(MARBLECLOUD_SOURCE "/packaging/marblecloud.6");
    // An empty page would make every word below fail one by one; stopping here reports the single
    // cause instead.
    ASSERT_FALSE(Page.empty());
    for (const std::string& Word : Words)
    {
        EXPECT_NE(Help.find(Word), std::string::npos) << Word << " is missing from --help";
        std::string Escaped;
        // Turns each dash into "\-" as the page writes it, so "--root" is searched as "\-\-root".
        for (char C : Word)
            Escaped += C == '-' ? std::string("\\-") : std::string(1, C);
        EXPECT_NE(Page.find(Escaped), std::string::npos) << Escaped << " is missing from the page";
    }
}
