/*
 * Tests the installer of the Linux desktop entry by running it on scratch home folders and reading
 * back what it wrote. Plain paths are compared byte for byte with an expected text. Awkward paths
 * go through a small strict reader instead: parse_entry splits the file into keys, unescape_string
 * undoes the string escapes of a value, and parse_exec then undoes the quoting of the command, in
 * that order. Where desktop-file-validate and gio are installed, they check the entry and launch
 * it as well; without them those steps are left out and the tests still pass.
 */
#include "host/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/text.h"
#include "support/file_times.h"
#include "support/scratch.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::file_times;
using test::FileTimes;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// --- a reader of desktop entries, after the Desktop Entry Specification -----------------

// The string escapes: \s \n \t \r \\. Any other backslash pair is kept for the next level.
std::string unescape_string(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Taking the second character here uses up the pair, so two backslashes and an n give a
        // backslash and an n, not a line feed.
        switch (const char c = value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            // A pair such as \$ belongs to the quoting of Exec, so both characters stay for
            // parse_exec.
            default:
                out += '\\';
                out += c;
        }
    }
    return out;
}

// The key/value pairs of the "[Desktop Entry]" group; throws on anything malformed.
std::map<std::string, std::string> parse_entry(const std::string& text) {
    // With a final line feed certain, the find below succeeds for every line, and `begin` ends
    // exactly at the text's size.
    if (text.empty() || text.back() != '\n') throw std::runtime_error("no final line feed");
    std::map<std::string, std::string> keys;
    std::size_t begin = 0;
    bool header = false;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!header) {
            if (line != "[Desktop Entry]") throw std::runtime_error("first line: " + line);
            header = true;
            continue;
        }
        const auto eq = line.find('=');
        // Stricter than the format: blank lines, comments and a second group are refused too, as
        // the installer is expected to write none.
        if (eq == std::string::npos || line.starts_with("[")) throw std::runtime_error(line);
        // Only the first '=' divides the line, so a path with "Exec=x" in it stays whole. The
        // value keeps its blanks, which would show up as a difference.
        const std::string key = strip(line.substr(0, eq));
        // A raw line feed in a path could smuggle in a line such as "Terminal=true"; the entry's
        // own Terminal key would then be the second and end up here.
        if (!keys.emplace(key, line.substr(eq + 1)).second)
            throw std::runtime_error("twice: " + key);
    }
    return keys;
}

// An "Exec=" value (string escapes undone) as the program's argument vector: arguments
// split at blanks, quoted ones with \" \` \$ \\ inside, "%%" for "%"; the one field code
// allowed is "%F" as an argument of its own, kept as it is.
std::vector<std::string> parse_exec(const std::string& command) {
    // The blank and the double quote are handled before this set is consulted; a tab or line feed
    // outside quotes is an error, not a separator.
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::string arg;
    bool in_arg = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ') {
            // in_arg tells an empty quoted argument, which counts, from a run of blanks, which
            // adds nothing.
            if (in_arg) args.push_back(arg);
            arg.clear();
            in_arg = false;
        } else if (c == '"') {
            in_arg = true;
            // Quoted text is added to the current argument without ending it, so a"b c"d is the
            // one argument ab cd.
            for (++i;; ++i) {
                if (i == command.size()) throw std::runtime_error("open quote: " + command);
                if (command[i] == '"') break;
                if (command[i] == '\\') {
                    // Steps over the backslash, so that the line below adds the escaped character
                    // alone.
                    if (++i == command.size() ||
                        std::string("\"`$\\").find(command[i]) == std::string::npos)
                        throw std::runtime_error("bad escape in quotes: " + command);
                }
                arg += command[i];
            }
        } else if (reserved.find(c) != std::string::npos) {
            throw std::runtime_error("reserved character outside quotes: " + command);
        } else {
            in_arg = true;
            arg += c;
        }
    }
    if (in_arg) args.push_back(arg);
    // Percent signs are expanded only after splitting: "100%%" becomes "100%", while a single % or
    // a field code within a longer argument throws.
    for (auto& a : args) {
        if (a == "%F") continue;
        std::string expanded;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != '%') {
                expanded += a[i];
            } else if (i + 1 < a.size() && a[i + 1] == '%') {
                expanded += '%';
                ++i;
            } else {
                throw std::runtime_error("field code in: " + a);
            }
        }
        a = expanded;
    }
    return args;
}

// `text` in single quotes for sh.
std::string shell_quoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// desktop-file-validate's verdict, when the machine has it (the setup script installs it);
// nothing without it.
std::optional<std::string> validator_complaints(const fs::path& entry) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return std::nullopt;
    // The path goes between plain single quotes, so it must not contain one.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr)
        out += buf;
    // A pipe that could not be opened counts as status -1, so it is reported as a complaint and
    // not taken for a pass.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return status == 0 ? "" : "exit " + std::to_string(status) + ": " + out;
}

// --- install_linux_desktop_entry -------------------------------------------------------

// A home folder, a program and an icon image in a scratch folder.
class DesktopEntryTest : public ::testing::Test {
protected:
    // The home folder is left unmade, so a test can tell from its absence that nothing was
    // installed.
    DesktopEntryTest() {
        write_file(exe(), "#!/bin/sh\n");
        write_file(logo(), "PNG logo, version one");
    }
    fs::path home() const { return root_ / "home"; }
    fs::path exe() const { return root_ / "opt" / "vandrel" / "vandrel"; }
    fs::path logo() const { return root_ / "opt" / "vandrel" / "resources" / "ql_logo.png"; }
    fs::path entry() const { return home() / ".local/share/applications/Vandrel.desktop"; }
    fs::path icon() const { return home() / ".local/share/icons/Vandrel.png"; }

    void install(const fs::path& exe_path, const fs::path& icon_src) const {
        install_linux_desktop_entry("Vandrel", exe_path.string(), icon_src.string(), home());
    }
    void install() const { install(exe(), logo()); }

    // The program's path stands unquoted here, which holds only while the scratch folder's name
    // needs no quoting.
    std::string expected_text() const {
        return "[Desktop Entry]\nName=Vandrel\nExec=" + exe().string() +
               " %F\nIcon=" + icon().string() +
               "\nTerminal=false\nType=Application\nCategories=AudioVideo;Audio;\n"
               "MimeType=audio/x-wav;audio/wav;\nStartupWMClass=Vandrel\n";
    }

    ScratchDir root_{"vandrel-desktop-"};  // no character that an entry reserves
};

TEST_F(DesktopEntryTest, WritesTheNineLinesAndCopiesTheIcon) {
    // A new file would have neither these permissions nor these two different times, so a match
    // shows that the copy took them from the source.
    fs::permissions(logo(), fs::perms::owner_read | fs::perms::group_read);
    test::set_file_times(logo(), {1'200'000'000, 1'300'000'000});
    install();

    // Times first: reading the copy moves its access time.
    EXPECT_EQ(file_times(icon()), (FileTimes{1'200'000'000, 1'300'000'000}));
    EXPECT_EQ(fs::status(icon()).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(read_file(icon()), "PNG logo, version one");
    EXPECT_EQ(read_file(entry()), expected_text());
    // No validator gives the same empty text as no complaint.
    EXPECT_EQ(validator_complaints(entry()).value_or(""), "");
}

TEST_F(DesktopEntryTest, NothingForAMissingExecutable) {
    install(root_ / "opt" / "missing", logo());
    install(exe().parent_path(), logo());  // a folder is no executable either
    install_linux_desktop_entry("Vandrel", "", logo().string(), home());
    // One check covers all three calls: not even an empty folder may be left behind.
    EXPECT_FALSE(fs::exists(home()));
}

TEST_F(DesktopEntryTest, WithoutAnIconTheEntryStillNamesIt) {
    install(exe(), root_ / "no logo.png");
    EXPECT_TRUE(fs::is_directory(icon().parent_path()));
    EXPECT_FALSE(fs::exists(icon()));
    EXPECT_EQ(read_file(entry()), expected_text());

    // An empty icon path is treated like one that leads to no file.
    install_linux_desktop_entry("Vandrel", exe().string(), "", home());
    EXPECT_FALSE(fs::exists(icon()));
}

TEST_F(DesktopEntryTest, ReplacesTheIconOnlyWhenItsSizeChanged) {
    install();
    // Both texts are 21 bytes long, so the installed icon stays although the content differs;
    // "three" makes it 23 bytes and brings the new copy.
    write_file(logo(), "PNG logo, version two");  // same size
    install();
    EXPECT_EQ(read_file(icon()), "PNG logo, version one");

    write_file(logo(), "PNG logo, version three");
    install();
    EXPECT_EQ(read_file(icon()), "PNG logo, version three");
}

TEST_F(DesktopEntryTest, ASecondStartWritesNothing) {
    install();
    // A rewrite would move the modification time to the present. Access times are not compared,
    // since merely reading a file may change them.
    const FileTimes old{1'000'000'000, 1'000'000'000};
    test::set_file_times(entry(), old);
    test::set_file_times(icon(), old);
    install();
    EXPECT_EQ(file_times(entry()).modified, old.modified);
    EXPECT_EQ(file_times(icon()).modified, old.modified);

    // An entry that differs in its last line feed alone is written anew.
    std::string text = read_file(entry());
    text.pop_back();
    write_file(entry(), text);
    install();
    EXPECT_EQ(read_file(entry()), expected_text());

    // As is one whose bytes are not UTF-8.
    write_file(entry(), "[Desktop Entry]\nName=\xFF\n");
    install();
    EXPECT_EQ(read_file(entry()), expected_text());
}

TEST_F(DesktopEntryTest, AFolderThatCannotBeMadeStopsEverything) {
    // A plain file in the place of the "share" folder makes creating anything below it fail.
    write_file(home() / ".local" / "share", "a file where a folder belongs");
    EXPECT_THROW(install(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(home() / ".local" / "share" / "applications"));
}

// Executable paths that an unescaped entry would get wrong, each under a home folder
// with awkward characters of its own.
struct HostilePath {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string file_name;
};

// Prints the short name, which keeps line breaks and other raw bytes of the path out of the test
// listing.
void PrintTo(const HostilePath& c, std::ostream* os) {
    *os << c.name;
}

class HostilePathTest : public DesktopEntryTest,
                        public ::testing::WithParamInterface<HostilePath> {};

TEST_P(HostilePathTest, StartsExactlyThatProgram) {
    const fs::path program = root_ / "my apps" / path_from_utf8(GetParam().file_name);
    // Backslash, blank, percent, dollar, tab and double quotes test the Icon value. There is no
    // single quote, because validator_complaints could not pass it on.
    const fs::path odd_home = root_ / "h\\o m%e $x\t\"q\"";
    // The program writes down how it was started.
    const fs::path launched = root_ / "launched";
    // The script writes $0 and each argument on a line of its own. It fills a .part file and
    // renames it, so the wait below cannot see a half-written result.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + launched.string() +
                            ".part' && mv '" + launched.string() + ".part' '" + launched.string() +
                            "'\n");
    // Without the execute permission the program could not be started.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    install_linux_desktop_entry("Vandrel", utf8_text(program), logo().string(), odd_home);

    const fs::path written = odd_home / ".local/share/applications/Vandrel.desktop";
    const auto keys = parse_entry(read_file(written));
    EXPECT_EQ(keys.size(), 8u) << read_file(written);  // the nine lines less the header
    ASSERT_TRUE(keys.contains("Exec") && keys.contains("Icon"));
    // A path with "%" goes through env (GLib refuses it as the program itself).
    std::vector<std::string> expected{utf8_text(program), "%F"};
    if (GetParam().file_name.find('%') != std::string::npos)
        expected.insert(expected.begin(), "env");
    // The string escapes are undone before the quoting: four backslashes in the file become two,
    // then the one in the path.
    EXPECT_EQ(parse_exec(unescape_string(keys.at("Exec"))), expected);
    EXPECT_EQ(unescape_string(keys.at("Icon")),
              utf8_text(odd_home / ".local/share/icons/Vandrel.png"));
    EXPECT_EQ(keys.at("Terminal"), "false");
    EXPECT_EQ(validator_complaints(written).value_or(""), "");

    // GLib starts it, handing over a WAV file with an awkward name of its own.
    if (std::system("command -v gio >/dev/null 2>&1") != 0) return;
    // The dash, quotes, "%f" and "$HOME" must arrive as one unexpanded argument.
    const fs::path wav = root_ / "-take 1 'x' %f $HOME.wav";
    write_file(wav, "RIFF");
    const std::string command =
        "gio launch " + shell_quoted(written.string()) + " " + shell_quoted(wav.string()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr)
        out += buf;
    ASSERT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out;
    // The launch can return before the program has written its file, so this waits for up to 100
    // times 50 ms, five seconds.
    for (int i = 0; i < 100 && !fs::exists(launched); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An argument split in two or an extra one would add a line here.
    EXPECT_EQ(read_file(launched), utf8_text(program) + "\n" + wav.string() + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HostilePathTest, ::testing::Values(
    HostilePath{"Blanks",          "vandrel  app"},
    HostilePath{"Percent",         "100% %f %%u"},
    HostilePath{"DoubleQuotes",    "say \"hi\""},
    HostilePath{"SingleQuote",     "it's"},
    HostilePath{"Dollar",          "$HOME ${PATH}"},
    HostilePath{"Backtick",        "`id`"},
    HostilePath{"Backslashes",     "a\\b\\\\c\\"},
    HostilePath{"LineBreak",       "vandrel\nTerminal=true"},
    HostilePath{"CarriageReturn",  "vandrel\rX=1"},
    HostilePath{"Tab",             "a\tb"},
    HostilePath{"ShellCharacters", "a;b|c&d>e<f~g*h?i#j(k)l"},
    HostilePath{"Equals",          "Exec=x"},
    HostilePath{"NonAscii",        "M\xC3\xA4rchen \xE6\x9D\xB1\xE4\xBA\xAC"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(DesktopEntryText, RefusesWhatAnEntryCannotHold) {
    // The literal is split because "\x01b" would be read as a single hex escape.
    EXPECT_THROW(desktop_entry_text("Vandrel",
                                    "/opt/a\x01"
                                    "b",
                                    "/i.png"),
                 std::runtime_error);
    EXPECT_THROW(desktop_entry_text("Vandrel", "/opt/a", "/i\x7F.png"), std::runtime_error);
    // The byte FF never occurs in UTF-8.
    EXPECT_THROW(desktop_entry_text("Vandrel", "/opt/\xFF", "/i.png"), std::runtime_error);
}

TEST(DesktopEntryHome, FollowsTheEnvironment) {
    {
        // The inner block ends this setting before the next one changes the same variable.
        const test::ScopedEnv home{"HOME", "/some/where"};
        EXPECT_EQ(user_home_dir(), fs::path("/some/where"));
    }
    // Without the variable the account's home folder is taken.
    const test::ScopedEnv no_home{"HOME", std::nullopt};
    const auto account_home = user_home_dir();
    // Stops the test before an empty result is dereferenced. The folder itself differs between
    // machines, so only its form is checked.
    ASSERT_TRUE(account_home);
    EXPECT_TRUE(account_home->is_absolute());
}

}  // namespace
}  // namespace vandrel
