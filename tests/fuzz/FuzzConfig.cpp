// The configuration object against a plain model of what its interface
// promises, and Connect's reading of it: keys and values of any bytes, number
// texts, nesting, MakeKeyLower, copies. A broken promise aborts with its name.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "FuzzInput.h"
#include "SerialSCF.h"

using fake::FakeDevice;
using platform::DWORD;

namespace {

// Aborts instead of returning an error, so that the fuzzer records the input as a crash. Unlike
// assert, it also works in a build with NDEBUG.
void Require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

// What an object should hold. `m_Stamp` orders the adds of values, so that keys
// made equal by lowering keep the value added last.
struct Node {
    std::string m_Key;
    std::string m_Value;
    std::uint64_t m_Stamp = 0;
    std::vector<Node> m_Children;

    // Compares keys byte for byte, so "Port" and "port" are different children. The pointer
    // returned lasts only until m_Children is next changed.
    Node* Find(const std::string& name) {
        for (Node& child : m_Children) {
            if (child.m_Key == name) return &child;
        }
        return nullptr;
    }
};

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7f may become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lowers the whole subtree, children first, and merges the keys that become equal. The merged
// child keeps the place of the first one but the content of the one with the highest stamp: PORT
// (stamp 1), port (stamp 3) and Port (stamp 2) end as one "port" with the content of stamp 3.
void LowerKeys(Node& node) {
    std::vector<Node> lowered;
    for (Node& child : node.m_Children) {
        LowerKeys(child);
        child.m_Key = Lower(child.m_Key);
        auto same = std::find_if(lowered.begin(), lowered.end(),
                                 [&](const Node& n) { return n.m_Key == child.m_Key; });
        if (same == lowered.end()) {
            lowered.push_back(std::move(child));
        } else if (child.m_Stamp > same->m_Stamp) {
            *same = std::move(child);
        }
    }
    node.m_Children = std::move(lowered);
}

// A whole decimal number within 32 bits, or nothing.
bool ParseNumber(const std::string& text, unsigned long& value) {
    if (text.empty()) return false;
    unsigned long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the number is at most 4294967295 before the next
        // multiplication and cannot overflow 64 bits, however long the text.
        if (number > 4294967295ull) return false;
    }
    value = static_cast<unsigned long>(number);
    return true;
}

// Turns the exception of a refused conversion into false; the value is then left as it was.
bool ReadsAsNumber(ResDataObject& object, unsigned long& value) {
    try {
        value = static_cast<unsigned long>(object);
        return true;
    } catch (const ResDataObjectExption&) {
        return false;
    }
}

// Walks the object along the model. Keys in one model node are unique, so equal counts together
// with every model key being found mean that the object holds no extra key either.
void Compare(ResDataObject& object, Node& node) {
    Require(object.GetKeyCount() == node.m_Children.size(), "key count differs from the keys added");
    for (Node& child : node.m_Children) {
        Require(object.HasKey(child.m_Key.c_str()), "a key added is missing");
        ResDataObject& held = object[child.m_Key.c_str()];
        Require(child.m_Value == static_cast<const char*>(held), "a value differs from the one added");
        unsigned long expected = 0;
        unsigned long read = 0;
        const bool number = ParseNumber(child.m_Value, expected);
        // Both sides must agree on whether the text is a number before the values are compared;
        // `read` means nothing after a refusal.
        Require(ReadsAsNumber(held, read) == number, "a text was taken as a number, or a number refused");
        Require(!number || read == expected, "a number was read wrong");
        Compare(held, child);
    }
}

// The order matters to ExpectedConnect: index 0 is the type, 1 the port, and 2 to 5 the four line
// settings in the order of its `line` array.
const char* const kKeys[] = {"type", "port", "baudrate", "bytesize", "parity", "stopbits"};
const char* const kTexts[] = {"COM", "com", "0", "9600", "4294967295", "4294967296", "-1", "", "COM3", "007"};

// Either free text or a known key in mixed case. Bit i of the mask raises letter i, so 0x05 turns
// "port" into "PoRt"; such keys give MakeKeyLower something to merge.
std::string Key(fuzzing::Input& input) {
    if (!input.Flag()) return input.Text(8);
    std::string key = kKeys[input.Byte() % 6];
    const std::uint8_t upper = input.Byte();
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (upper & (1u << (i % 8)))
            key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[i])));
    }
    return key;
}

std::string Value(fuzzing::Input& input) {
    return input.Flag() ? std::string(kTexts[input.Byte() % 10]) : input.Text(12);
}

// Works out from the model alone what Connect should return. The root is taken by value, so
// lowering its keys leaves the caller's model as it was. On success `port` and `line` hold the
// settings that the device should have received.
int ExpectedConnect(Node root, std::string& port, DWORD line[4]) {
    LowerKeys(root);
    Node* found[6];
    for (int i = 0; i < 6; ++i) {
        found[i] = root.Find(kKeys[i]);
        if (found[i] == nullptr) return SCF_ERR_PARAM;
    }
    if (Lower(found[0]->m_Value) != "com") return SCF_ERR_PARAM;
    for (int i = 0; i < 4; ++i) {
        unsigned long number = 0;
        if (!ParseNumber(found[2 + i]->m_Value, number)) return SCF_ERR_PARAM;
        line[i] = static_cast<DWORD>(number);
    }
    port = found[1]->m_Value;
    return port.empty() ? SCF_ERR_OPEN : SCF_SUCCESS;  // the fake opens any other path
}

void CheckConnect(SerialSCF& transport, ResDataObject& config, Node& model) {
    std::string port;
    DWORD line[4] = {};
    const int expected = ExpectedConnect(model, port, line);
    // Empties the call log, so that the first CreateFileA found below belongs to this Connect.
    FakeDevice::Instance().ClearCalls();
    const int result = transport.Connect(config, nullptr, SCF_TRANSFER_NORMAL, 0);
    Require(result == expected, "Connect's result differs from what the configuration calls for");
    Compare(config, model);  // the caller's configuration is left as it was
    if (result == SCF_SUCCESS) {
        Require(FakeDevice::Instance().CallsOf(fake::Api::CreateFileA).at(0).m_Text == port,
                "another port was opened");
        const platform::DCB dcb = FakeDevice::Instance().LineSettings();
        Require(dcb.BaudRate == line[0], "the baud rate was not applied");
        // These DCB fields are one byte wide, so only the low byte of the number can be compared:
        // a bytesize of 264 arrives as 8.
        Require(dcb.ByteSize == (line[1] & 0xFF) && dcb.Parity == (line[2] & 0xFF) &&
                    dcb.StopBits == (line[3] & 0xFF),
                "a line setting was not applied");
    }
    // Also called after a failed Connect, which must leave no device open either.
    transport.Disconnect();
    Require(FakeDevice::Instance().OpenDevices() == 0, "Disconnect left the device held");
}

// The object and model node a step works on: the root or one below it.
struct Target {
    ResDataObject* m_Object;
    Node* m_Node;
};

Target Pick(fuzzing::Input& input, ResDataObject& root, Node& model) {
    Target target{&root, &model};
    // Goes down at most two levels and stops early at a node without children. Each level follows
    // the same key in the object and in the model.
    for (int depth = input.Byte() % 3; depth > 0 && !target.m_Node->m_Children.empty(); --depth) {
        Node& child = target.m_Node->m_Children[input.Byte() % target.m_Node->m_Children.size()];
        target = Target{&(*target.m_Object)[child.m_Key.c_str()], &child};
    }
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    FakeDevice::Instance().Reset();
    ResDataObject root;
    Node model;
    std::uint64_t clock = 0;
    {
        // The inner block destroys the transport before the final count of open handles.
        SerialSCF transport;
        for (int step = 0; step < 128 && !input.Empty(); ++step) {
            const std::uint8_t op = input.Byte() % 8;
            Target target = Pick(input, root, model);
            // Caps a node at 24 children to bound the cost of a run. An add to a full node matches
            // none of the branches below and ends in the last one, as a comparison.
            if (op <= 2 && target.m_Node->m_Children.size() < 24) {
                const std::string key = Key(input);
                std::string text;
                if (op == 0) {
                    text = Value(input);
                    target.m_Object->Add(key.c_str(), text.c_str());
                } else if (op == 1) {
                    // The narrowing depends on the width of unsigned long, so the expected text is
                    // made from the narrowed number, not from the fuzz value.
                    const unsigned long number = static_cast<unsigned long>(input.Upto(UINT64_MAX));
                    target.m_Object->Add(key.c_str(), number);
                    text = std::to_string(number);
                } else {
                    // Going through 32 unsigned bits reaches negative numbers too; their text has
                    // a minus sign and must later be refused as a number.
                    const int number = static_cast<int>(static_cast<std::uint32_t>(input.Upto(UINT32_MAX)));
                    target.m_Object->Add(key.c_str(), number);
                    text = std::to_string(number);
                }
                Node* held = target.m_Node->Find(key);
                if (held == nullptr) {
                    target.m_Node->m_Children.push_back(Node{key, std::string(), 0, {}});
                    held = &target.m_Node->m_Children.back();
                }
                held->m_Value = text;
                held->m_Stamp = ++clock;
                // Adding a value to a key already held replaces the whole entry, including
                // anything nested below it.
                held->m_Children.clear();
            } else if (op == 3) {
                target.m_Object->MakeKeyLower();
                LowerKeys(*target.m_Node);
            } else if (op == 4) {
                // Sends the root through copy construction, a change, assignment and back again.
                // Since the changed copy becomes the root, the model takes the same add, and
                // nested nodes must survive the trip.
                ResDataObject copy(root);
                const std::string key = Key(input);
                copy.Add(key.c_str(), "changed in the copy");
                ResDataObject assigned;
                assigned = copy;
                root = assigned;
                ResDataObject& same = root;
                root = same;  // assigning an object to itself keeps it whole
                Node* held = model.Find(key);
                if (held == nullptr) {
                    model.m_Children.push_back(Node{key, std::string(), 0, {}});
                    held = &model.m_Children.back();
                }
                held->m_Value = "changed in the copy";
                held->m_Stamp = ++clock;
                held->m_Children.clear();
            } else if (op == 5) {
                const std::string key = Key(input);
                bool raised = false;
                try {
                    static_cast<void>((*target.m_Object)[key.c_str()]);
                } catch (const ResDataObjectExption&) {
                    raised = true;
                }
                Require(raised == (target.m_Node->Find(key) == nullptr),
                        "a lookup raised for a key held, or not for one missing");
                // Asked after the lookup, so a lookup that quietly created the missing key would
                // be noticed here.
                Require(target.m_Object->HasKey(key.c_str()) == !raised, "HasKey disagrees with the lookup");
            } else if (op == 6) {
                CheckConnect(transport, root, model);
            } else {
                Compare(root, model);
            }
        }
        Compare(root, model);
        CheckConnect(transport, root, model);
    }
    // Must stay after the inner block, since a living transport may still hold its events.
    Require(FakeDevice::Instance().OpenDevices() == 0 && FakeDevice::Instance().OpenEvents() == 0,
            "a handle outlived its transport");
    return 0;
}
