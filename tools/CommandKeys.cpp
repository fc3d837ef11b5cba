// What may live here: the command keys' state: plain keys, the key after
// Ctrl-T, and the speed prompt.
#include "CommandKeys.h"

namespace {

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;
constexpr char kEscape = 0x1b;
constexpr std::size_t kLongestSpeed = 10;  // digits of 4294967295

void AddSend(std::vector<KeyAction>& actions, char key) {
    if (actions.empty() || actions.back().m_Kind != KeyAction::Kind::Send) {
        actions.push_back({KeyAction::Kind::Send, {}});
    }
    actions.back().m_Text += key;
}

}  // namespace

std::vector<KeyAction> CommandKeys::Feed(const char* keys, std::size_t size) {
    std::vector<KeyAction> actions;
    for (std::size_t i = 0; i < size; ++i) {
        Key(keys[i], actions);
        if (!actions.empty() && actions.back().m_Kind == KeyAction::Kind::Quit) break;
    }
    return actions;
}

const std::vector<CommandKey>& CommandKeys::Table() {
    using Kind = KeyAction::Kind;
    static const std::vector<CommandKey> table = {
        {'q', Kind::Quit, "quit"},
        {'b', Kind::AskBaud, "new speed"},
        {'s', Kind::ShowSettings, "settings and counts"},
        {'e', Kind::ToggleEcho, "echo"},
        {'h', Kind::ToggleHex, "hex"},
        {'t', Kind::ToggleTimestamp, "timestamps"},
        {'k', Kind::SendBreak, "break"},
        {'d', Kind::ToggleDtr, "DTR"},
        {'r', Kind::ToggleRts, "RTS"},
        {'m', Kind::ShowModemLines, "modem lines"},
        {'?', Kind::ListKeys, "these keys"},
    };
    return table;
}

const char* CommandKeys::Help() {
    static const std::string help = [] {
        std::string text = "Ctrl-T then:";
        for (const CommandKey& key : Table()) text += std::string(" ") + key.m_Key + " " + key.m_What + ",";
        return text +
               " Ctrl-T a Ctrl-T, any other key itself (Ctrl-C, Ctrl-] included); Ctrl-C or Ctrl-] ends";
    }();
    return help.c_str();
}

void CommandKeys::Key(char key, std::vector<KeyAction>& actions) {
    switch (m_State) {
        case State::Keys:
            if (key == kCtrlC || key == kCtrlBracket) {
                actions.push_back({KeyAction::Kind::Quit, {}});
            } else if (key == kCtrlT) {
                m_State = State::Command;
            } else {
                AddSend(actions, key);
            }
            return;
        case State::Command: m_State = State::Keys; return Command(key, actions);
        case State::Baud: return PromptKey(key, actions);
    }
}

// A control key after Ctrl-T is sent as it is: that is how 0x03 and 0x1d,
// and Ctrl-T itself, reach the line from a keyboard.
void CommandKeys::Command(char key, std::vector<KeyAction>& actions) {
    using Kind = KeyAction::Kind;
    for (const CommandKey& command : Table()) {
        if (command.m_Key != key) continue;
        if (command.m_Kind == Kind::AskBaud) {
            m_State = State::Baud;
            m_Typed.clear();
        }
        return actions.push_back({command.m_Kind, {}});
    }
    if (static_cast<unsigned char>(key) < 0x20) return AddSend(actions, key);
    actions.push_back({Kind::Unknown, std::string(1, key)});
}

void CommandKeys::PromptKey(char key, std::vector<KeyAction>& actions) {
    using Kind = KeyAction::Kind;
    if (key == '\r' || key == '\n') {
        m_State = State::Keys;
        return actions.push_back({Kind::Baud, m_Typed});
    }
    if (key == kEscape || key == kCtrlC || key == kCtrlBracket) {
        m_State = State::Keys;
        return actions.push_back({Kind::BaudCancelled, {}});
    }
    if ((key == kBackspace || key == kDelete) && !m_Typed.empty()) {
        m_Typed.pop_back();
        return actions.push_back({Kind::Prompt, "\b \b"});
    }
    if (key >= '0' && key <= '9' && m_Typed.size() < kLongestSpeed) {
        m_Typed += key;
        actions.push_back({Kind::Prompt, std::string(1, key)});
    }
}
