// The keys of a session at a keyboard: what each does, read by read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CommandKeys.h"
#include "NamedCases.h"

namespace {

using Kind = KeyAction::Kind;

// Feeds typed bytes to CommandKeys in the pieces a keyboard delivers and compares the resulting
// actions with an expected list. Each row of the parameterised test is one session: its reads go
// in order through a single CommandKeys, and the actions of all its reads are joined before the
// comparison. A second test takes the key table itself as input and checks that Feed, the help and
// the key lines agree on it.
struct Keys {
    const char* m_Name;
    std::vector<std::string> m_Reads;  // as the keyboard gave them
    // The text depends on the kind: the bytes to transmit for Send, what the prompt shows for
    // Prompt, the finished digits for Baud, the rejected key for Unknown.
    std::vector<KeyAction> m_Actions;
};

void PrintTo(const Keys& test, std::ostream* out) { *out << test.m_Name; }

class CommandKeysFeed : public ::testing::TestWithParam<Keys> {};

TEST_P(CommandKeysFeed, DoWhatTheyName) {
    // Shared by all reads of the row, since a Ctrl-T or a half-typed speed at the end of one read
    // must still count in the next.
    CommandKeys keys;
    std::vector<KeyAction> actions;
    for (const std::string& read : GetParam().m_Reads) {
        for (const KeyAction& action : keys.Feed(read.data(), read.size())) actions.push_back(action);
    }
    // Fatal on a mismatch, because the loop below indexes the expected list by the number of
    // actual actions.
    ASSERT_EQ(actions.size(), GetParam().m_Actions.size());
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_TRUE(actions[i] == GetParam().m_Actions[i])
            << "action " << i << ": kind " << static_cast<int>(actions[i].m_Kind) << " '" << actions[i].m_Text
            << "'";
    }
}

// In the first speed-prompt row, 1 and 2 are shown, x gives no action, 0x7F erases the 2 with "\b
// \b", and 3 and Enter in the next read complete 13; the c after that is ordinary data. In the
// 10-digit row the first Backspace has nothing to erase, the eleventh digit is dropped, and the
// last Backspace takes the 0, leaving 123456789. Literals break after \x14 before letters such as
// b, d or e, because a hex escape swallows every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Keys, CommandKeysFeed,
    ::testing::Values(
        Keys{"plain keys are one send", {"ab\r"}, {{Kind::Send, "ab\r"}}},
        Keys{"an end key ends, and what follows is not looked at",
             {std::string("a\x03") + "b\x14q"},
             {{Kind::Send, "a"}, {Kind::Quit, ""}}},
        Keys{"Ctrl-] ends", {"\x1d"}, {{Kind::Quit, ""}}},
        Keys{"Ctrl-T before a control key sends that key",
             {"\x14\x03\x14\x1d\x14\x14"},
             {{Kind::Send, "\x03\x1d\x14"}}},
        Keys{"a Ctrl-T split from its key by a read", {"a\x14", "q"}, {{Kind::Send, "a"}, {Kind::Quit, ""}}},
        Keys{"the toggles, settings and help",
             {"\x14"
              "e\x14"
              "h\x14"
              "t\x14"
              "s\x14?"},
             {{Kind::ToggleEcho, ""},
              {Kind::ToggleHex, ""},
              {Kind::ToggleTimestamp, ""},
              {Kind::ShowSettings, ""},
              {Kind::ListKeys, ""}}},
        Keys{"the line-control keys",
             {"\x14k\x14"
              "d\x14r\x14m"},
             {{Kind::SendBreak, ""},
              {Kind::ToggleDtr, ""},
              {Kind::ToggleRts, ""},
              {Kind::ShowModemLines, ""}}},
        Keys{"a key that is no command", {"\x14z"}, {{Kind::Unknown, "z"}}},
        Keys{"the speed prompt takes digits, erases and ends at Enter",
             {"\x14"
              "b1x2\x7f",
              "3\r", "c"},
             {{Kind::AskBaud, ""},
              {Kind::Prompt, "1"},
              {Kind::Prompt, "2"},
              {Kind::Prompt, "\b \b"},
              {Kind::Prompt, "3"},
              {Kind::Baud, "13"},
              {Kind::Send, "c"}}},
        Keys{"the speed prompt: Backspace erases, not past its start, and takes 10 digits at most",
             {"\x14"
              "b\b12345678901\b\r"},
             {{Kind::AskBaud, ""},
              {Kind::Prompt, "1"},
              {Kind::Prompt, "2"},
              {Kind::Prompt, "3"},
              {Kind::Prompt, "4"},
              {Kind::Prompt, "5"},
              {Kind::Prompt, "6"},
              {Kind::Prompt, "7"},
              {Kind::Prompt, "8"},
              {Kind::Prompt, "9"},
              {Kind::Prompt, "0"},
              {Kind::Prompt, "\b \b"},
              {Kind::Baud, "123456789"}}},
        Keys{"Esc at the prompt keeps the speed",
             {"\x14"
              "b5\x1bx"},
             {{Kind::AskBaud, ""}, {Kind::Prompt, "5"}, {Kind::BaudCancelled, ""}, {Kind::Send, "x"}}},
        Keys{"Enter alone at the prompt keeps the speed",
             {"\x14"
              "b\r",
              "x"},
             {{Kind::AskBaud, ""}, {Kind::BaudCancelled, ""}, {Kind::Send, "x"}}},
        Keys{"a key that is no command sends nothing, a control key after Ctrl-T is sent",
             {"\x14"
              "x\x14\x01"},
             {{Kind::Unknown, "x"}, {Kind::Send, "\x01"}}},
        Keys{"an end key at the prompt keeps the speed and the session",
             {"\x14"
              "b9\x03q"},
             {{Kind::AskBaud, ""}, {Kind::Prompt, "9"}, {Kind::BaudCancelled, ""}, {Kind::Send, "q"}}}),
    scftest::CaseName());

// Every key of the table is taken after Ctrl-T and named by the help, so a
// key added to the table is listed where the keys are; the help says what a
// key outside it does, as Feed does.
TEST(CommandKeysHelp, ListsEveryKeyOfTheTableAndWhatOtherKeysDo) {
    const std::string help = CommandKeys::Help();
    const std::string table = CommandKeys::KeyLines();
    for (const CommandKey& key : CommandKeys::Table()) {
        // A fresh object for each key, so that a speed prompt opened or a session ended by one key
        // cannot affect the next.
        CommandKeys keys;
        // Two bytes without a terminating NUL, so sizeof is exactly the length to feed.
        const char typed[] = {kCtrlT, key.m_Key};
        const std::vector<KeyAction> actions = keys.Feed(typed, sizeof typed);
        ASSERT_EQ(actions.size(), 1U) << key.m_Key;
        EXPECT_EQ(actions[0].m_Kind, key.m_Kind) << key.m_Key;
        // Key and description must stand side by side here, so a description listed beside the
        // wrong key fails.
        EXPECT_NE(help.find(std::string(" ") + key.m_Key + " " + key.m_What), std::string::npos) << help;
        EXPECT_NE(table.find(std::string("Ctrl-T ") + key.m_Key + " "), std::string::npos) << table;
        EXPECT_NE(table.find(key.m_What), std::string::npos) << table;
    }
    EXPECT_NE(help.find("any other control key itself"), std::string::npos) << help;
    EXPECT_NE(help.find("any other key no command"), std::string::npos) << help;
    // The help must not promise that every other key is sent: after Ctrl-T, 0x01 goes out as data,
    // but x and z come back as Unknown.
    EXPECT_EQ(help.find("any other key itself"), std::string::npos) << help;
}

}  // namespace
