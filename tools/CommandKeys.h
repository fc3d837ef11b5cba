// What may live here: the keys of a session at a keyboard. Ctrl-C and Ctrl-]
// end it; Ctrl-T leads a command key, and every other key is a byte to send.
// Pure, so that the tests can feed it keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr char kCtrlC = 0x03;
constexpr char kCtrlT = 0x14;
constexpr char kCtrlBracket = 0x1d;

struct KeyAction {
    enum class Kind {
        Send,             // m_Text: bytes for the line
        Quit,             // Ctrl-C, Ctrl-], or Ctrl-T q
        ToggleEcho,       // Ctrl-T e
        ToggleHex,        // Ctrl-T h
        ToggleTimestamp,  // Ctrl-T t
        ShowSettings,     // Ctrl-T s
        ListKeys,         // Ctrl-T ?
        SendBreak,        // Ctrl-T k
        ToggleDtr,        // Ctrl-T d
        ToggleRts,        // Ctrl-T r
        ShowModemLines,   // Ctrl-T m
        AskBaud,          // Ctrl-T b: the prompt begins
        Prompt,           // m_Text: what the prompt shows of a key typed at it
        Baud,             // m_Text: the speed typed, Enter ended it
        BaudCancelled,    // Esc, Ctrl-C, Ctrl-] or Enter alone at the prompt
        Unknown,          // m_Text: the key that followed Ctrl-T
    };
    Kind m_Kind;
    std::string m_Text;

    bool operator==(const KeyAction& other) const { return m_Kind == other.m_Kind && m_Text == other.m_Text; }
};

// One command key: the key after Ctrl-T, what it does, and its words.
struct CommandKey {
    char m_Key;
    KeyAction::Kind m_Kind;
    const char* m_What;  // "quit", "new speed"
};

class CommandKeys {
public:
    // What the keys do, in order; bytes to send next to each other are one
    // action. Nothing after a Quit is looked at.
    std::vector<KeyAction> Feed(const char* keys, std::size_t size);

    // Every command key, in the order the help lists them. A key added here
    // is taken after Ctrl-T and listed by Ctrl-T ?, open --help and the
    // manual page.
    static const std::vector<CommandKey>& Table();

    // The keys on one line, for Ctrl-T ?.
    static std::string Help();

    // The keys a line each ("  Ctrl-T q    quit"), for open --help and the
    // manual page.
    static std::string KeyLines();

private:
    void Key(char key, std::vector<KeyAction>& actions);
    void Command(char key, std::vector<KeyAction>& actions);
    void PromptKey(char key, std::vector<KeyAction>& actions);

    enum class State { Keys, Command, Baud } m_State = State::Keys;
    std::string m_Typed;  // at the prompt
};
