// What may live here: the command keys' state: plain keys, the key after
// Ctrl-T, and the speed prompt.
#include "CommandKeys.h"

namespace {

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;
constexpr char kEscape = 0x1b;
// Bounds the number of digits, not the value: 9999999999 also fits, so the text of a Baud action
// can exceed 32 bits.
constexpr std::size_t kLongestSpeed = 10;  // digits of 4294967295

// Extends the last action when it is a Send, so a, b typed together give one Send "ab". Any other
// action in between starts a new Send, which keeps bytes and commands in typed order.
void AddSend(std::vector<KeyAction>& actions, char key) {
    if (actions.empty() || actions.back().m_Kind != KeyAction::Kind::Send) {
        actions.push_back({KeyAction::Kind::Send, {}});
    }
    actions.back().m_Text += key;
}

}  // namespace

const std::vector<CommandKey>& CommandKeys::Table() {
    using Kind = KeyAction::Kind;
    // Command matches these keys exactly, so 'Q' is not 'q' and comes back as Unknown.
    static const std::vector<CommandKey> table = {
        {'q', Kind::Quit, "quit"},
        {'b', Kind::AskBaud, "new speed (digits, then Enter; Esc or an empty Enter keeps it)"},
        {'s', Kind::ShowSettings, "settings and counts"},
        {'e', Kind::ToggleEcho, "echo on or off"},
        {'h', Kind::ToggleHex, "hex dump on or off"},
        {'t', Kind::ToggleTimestamp, "timestamps on or off"},
        {'k', Kind::SendBreak, "send a break (250 ms)"},
        {'d', Kind::ToggleDtr, "DTR on or off"},
        {'r', Kind::ToggleRts, "RTS on or off"},
        {'m', Kind::ShowModemLines, "show the modem lines"},
        {'?', Kind::ListKeys, "these keys"},
    };
    return table;
}

std::vector<KeyAction> CommandKeys::Feed(const char* keys, std::size_t size) {
    std::vector<KeyAction> actions;
    // m_State and m_Typed outlive the call, so a Ctrl-T that ends one buffer still applies to the
    // first key of the next.
    for (std::size_t i = 0; i < size; ++i) {
        Key(keys[i], actions);
        // Checked after each key, since a Quit can come from a plain Ctrl-C or from Ctrl-T q; the
        // rest of the buffer is dropped.
        if (!actions.empty() && actions.back().m_Kind == KeyAction::Kind::Quit) break;
    }
    return actions;
}

std::string CommandKeys::Help() {
    std::string help = "Ctrl-T then:";
    for (const CommandKey& key : Table()) help += std::string(" ") + key.m_Key + " " + key.m_What + ",";
    return help +
           " Ctrl-T a Ctrl-T, any other control key itself (Ctrl-C, Ctrl-] included), any other key no "
           "command; "
           "Ctrl-C or Ctrl-] ends";
}

std::string CommandKeys::KeyLines() {
    std::string table = "  Ctrl-] or Ctrl-C   end the session\n";
    for (const CommandKey& key : Table())
        table += std::string("  Ctrl-T ") + key.m_Key + "           " + key.m_What + "\n";
    return table +
           "  Ctrl-T Ctrl-T      a Ctrl-T for the device\n"
           "  Ctrl-T Ctrl-KEY    that control key for the device (Ctrl-T Ctrl-C sends 0x03)\n"
           "  Ctrl-T KEY         any other KEY is no command, and nothing is sent\n";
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
        // The state is reset before the call because Command may set it to Baud; resetting it
        // afterwards would lose the prompt.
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
            // Digits of an earlier prompt remain after Enter or Esc, and would otherwise lead the
            // new speed.
            m_Typed.clear();
        }
        return actions.push_back({command.m_Kind, {}});
    }
    // Where char is signed, a byte such as 0xC3 is negative and would pass as a control key
    // without the cast; with it, the byte becomes Unknown.
    if (static_cast<unsigned char>(key) < 0x20) return AddSend(actions, key);
    actions.push_back({Kind::Unknown, std::string(1, key)});
}

void CommandKeys::PromptKey(char key, std::vector<KeyAction>& actions) {
    using Kind = KeyAction::Kind;
    if (key == '\r' || key == '\n') {
        m_State = State::Keys;
        // Enter alone keeps the speed, as Esc does.
        return actions.push_back(m_Typed.empty() ? KeyAction{Kind::BaudCancelled, {}}
                                                 : KeyAction{Kind::Baud, m_Typed});
    }
    // At the prompt Ctrl-C and Ctrl-] give up only the speed; no Quit is issued and the session
    // goes on.
    if (key == kEscape || key == kCtrlC || key == kCtrlBracket) {
        m_State = State::Keys;
        return actions.push_back({Kind::BaudCancelled, {}});
    }
    // The text steps back, overwrites the digit with a space and steps back again. With nothing
    // typed the key has no effect, so the cursor never moves into what precedes the digits.
    if ((key == kBackspace || key == kDelete) && !m_Typed.empty()) {
        m_Typed.pop_back();
        return actions.push_back({Kind::Prompt, "\b \b"});
    }
    // Any other key, Ctrl-T included, and an eleventh digit yield no action, so what the prompt
    // shows stays equal to m_Typed.
    if (key >= '0' && key <= '9' && m_Typed.size() < kLongestSpeed) {
        m_Typed += key;
        actions.push_back({Kind::Prompt, std::string(1, key)});
    }
}
