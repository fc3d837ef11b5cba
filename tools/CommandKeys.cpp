// What may live here: the command keys' state: plain keys, the key after
// Ctrl-T, and the speed prompt.
#include "CommandKeys.h"

namespace {

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;
constexpr char kEscape = 0x1b;
// Limits the length of the number, not its value: 9999999999 has ten digits too and is accepted at
// the prompt.
constexpr std::size_t kLongestSpeed = 10;  // digits of 4294967295

// Extends the last action when that is a Send and starts a new one otherwise. The keys a, b,
// Ctrl-T, e, c thus give Send "ab", ToggleEcho, Send "c", which keeps bytes and commands in the
// order typed.
void AddSend(std::vector<KeyAction>& actions, char key) {
    if (actions.empty() || actions.back().m_Kind != KeyAction::Kind::Send) {
        actions.push_back({KeyAction::Kind::Send, {}});
    }
    actions.back().m_Text += key;
}

}  // namespace

// m_State and m_Typed outlive the call, so a Ctrl-T that ends one buffer still applies to the
// first key of the next.
std::vector<KeyAction> CommandKeys::Feed(const char* keys, std::size_t size) {
    std::vector<KeyAction> actions;
    for (std::size_t i = 0; i < size; ++i) {
        Key(keys[i], actions);
        if (!actions.empty() && actions.back().m_Kind == KeyAction::Kind::Quit) break;
    }
    return actions;
}

const char* CommandKeys::Help() {
    return "Ctrl-T then: q quit, b new speed, s settings and counts, e echo, h hex, t timestamps, ? these "
           "keys, "
           "Ctrl-T a Ctrl-T, any other key itself (Ctrl-C, Ctrl-] included); Ctrl-C or Ctrl-] ends";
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
        // The state goes back to Keys before Command runs, because Command may move it on to Baud;
        // the other way round, the prompt would never open.
        case State::Command: m_State = State::Keys; return Command(key, actions);
        case State::Baud: return PromptKey(key, actions);
    }
}

// A control key after Ctrl-T is sent as it is: that is how 0x03 and 0x1d,
// and Ctrl-T itself, reach the line from a keyboard.
void CommandKeys::Command(char key, std::vector<KeyAction>& actions) {
    using Kind = KeyAction::Kind;
    switch (key) {
        case 'q': return actions.push_back({Kind::Quit, {}});
        case 'e': return actions.push_back({Kind::ToggleEcho, {}});
        case 'h': return actions.push_back({Kind::ToggleHex, {}});
        case 't': return actions.push_back({Kind::ToggleTimestamp, {}});
        case 's': return actions.push_back({Kind::ShowSettings, {}});
        case '?': return actions.push_back({Kind::ListKeys, {}});
        case 'b':
            m_State = State::Baud;
            // Neither Enter nor a cancel empties m_Typed, so the digits of the last prompt are
            // dropped here.
            m_Typed.clear();
            return actions.push_back({Kind::AskBaud, {}});
        default: break;
    }
    // Where char is signed, bytes from 0x80 up are negative and would pass as control keys without
    // the cast. They end as Unknown, as 0x7f does.
    if (static_cast<unsigned char>(key) < 0x20) return AddSend(actions, key);
    actions.push_back({Kind::Unknown, std::string(1, key)});
}

void CommandKeys::PromptKey(char key, std::vector<KeyAction>& actions) {
    using Kind = KeyAction::Kind;
    // Enter with nothing typed still gives a Baud action, with empty text.
    if (key == '\r' || key == '\n') {
        m_State = State::Keys;
        return actions.push_back({Kind::Baud, m_Typed});
    }
    // At the prompt Ctrl-C and Ctrl-] only leave the prompt; the session goes on.
    if (key == kEscape || key == kCtrlC || key == kCtrlBracket) {
        m_State = State::Keys;
        return actions.push_back({Kind::BaudCancelled, {}});
    }
    // With nothing typed, an erase key matches no branch and is ignored, so the prompt's own text
    // is not rubbed out.
    if ((key == kBackspace || key == kDelete) && !m_Typed.empty()) {
        m_Typed.pop_back();
        return actions.push_back({Kind::Prompt, "\b \b"});
    }
    if (key >= '0' && key <= '9' && m_Typed.size() < kLongestSpeed) {
        m_Typed += key;
        actions.push_back({Kind::Prompt, std::string(1, key)});
    }
}
