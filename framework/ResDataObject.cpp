/*
 * Stores configuration as a tree in which each object holds its text, its own name for error
 * messages, and an ordered list of the children it owns. Numbers are turned into text when added
 * and are parsed and range checked only when read back. Lookups go through one linear,
 * case-sensitive search, so a caller that wants keys to match in any case calls MakeKeyLower first
 * and then asks in lower case. Each Add stamps the child from its parent's counter, and
 * MakeKeyLower uses those stamps to settle which of two merged keys wins.
 */
#include "ResDataObject.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace {

std::string LowerCase(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ResDataObjectExption::ResDataObjectExption(const std::string& message) : std::runtime_error(message) {}
ResDataObjectExption::~ResDataObjectExption() = default;

ResDataObject::ResDataObject() = default;
ResDataObject::ResDataObject(const ResDataObject& other) { CopyFrom(other); }
ResDataObject::~ResDataObject() = default;

ResDataObject& ResDataObject::operator=(const ResDataObject& other) {
    if (this != &other) {
        ResDataObject copy(other);  // built first, so a failed copy leaves this one as it was
        m_Key = std::move(copy.m_Key);
        m_Value = std::move(copy.m_Value);
        m_Children = std::move(copy.m_Children);
        m_Stamp = copy.m_Stamp;
        m_NextStamp = copy.m_NextStamp;
    }
    return *this;
}

// Copies the whole tree below `other`, each child through the copy constructor, which comes back
// here. It appends to m_Children, so the object must have none yet.
void ResDataObject::CopyFrom(const ResDataObject& other) {
    m_Key = other.m_Key;
    m_Value = other.m_Value;
    m_Stamp = other.m_Stamp;
    m_NextStamp = other.m_NextStamp;
    m_Children.reserve(other.m_Children.size());
    for (const Child& child : other.m_Children) {
        m_Children.emplace_back(child.first, std::make_unique<ResDataObject>(*child.second));
    }
}

ResDataObject& ResDataObject::Add(const char* key, const char* value) {
    if (key == nullptr) throw ResDataObjectExption("a configuration key cannot be null");
    // Copied before anything is changed, since `value` may point into the very text that is about
    // to be replaced. Null is stored as empty text.
    std::string text = value == nullptr ? std::string() : std::string(value);
    if (ResDataObject* held = Find(key)) {
        held->m_Value = std::move(text);
        // Replacing a value also drops everything held below the key; the key keeps its place in
        // the order.
        held->m_Children.clear();
        held->m_Stamp = ++m_NextStamp;
        return *this;
    }
    auto child = std::make_unique<ResDataObject>();
    child->m_Key = key;
    child->m_Value = std::move(text);
    child->m_Stamp = ++m_NextStamp;
    m_Children.emplace_back(key, std::move(child));
    return *this;
}

ResDataObject& ResDataObject::Add(const char* key, unsigned long value) {
    return Add(key, std::to_string(value).c_str());
}

ResDataObject& ResDataObject::Add(const char* key, int value) {
    return Add(key, std::to_string(value).c_str());
}

void ResDataObject::MakeKeyLower() {
    std::vector<Child> lowered;
    lowered.reserve(m_Children.size());
    for (Child& child : m_Children) {
        child.second->MakeKeyLower();
        std::string key = LowerCase(child.first);
        child.second->m_Key = key;
        // Keys that become equal keep the value added last, as Add would.
        auto same =
            std::find_if(lowered.begin(), lowered.end(), [&](const Child& c) { return c.first == key; });
        if (same != lowered.end()) {
            // Order in the list is not enough to decide. After adding A=1, a=2 and A=3, A still
            // stands first but has stamp 3 against 2, so the result is a=3.
            if (child.second->m_Stamp > same->second->m_Stamp) same->second = std::move(child.second);
        } else {
            lowered.emplace_back(std::move(key), std::move(child.second));
        }
    }
    m_Children = std::move(lowered);
}

ResDataObject* ResDataObject::Find(const std::string& key) const {
    for (const Child& child : m_Children) {
        if (child.first == key) return child.second.get();
    }
    return nullptr;
}

ResDataObject& ResDataObject::operator[](const char* key) {
    if (key == nullptr) throw ResDataObjectExption("a configuration key cannot be null");
    ResDataObject* held = Find(key);
    if (held == nullptr) throw ResDataObjectExption("configuration has no key " + Quoted(key));
    return *held;
}

ResDataObject::operator const char*() const { return m_Value.c_str(); }

ResDataObject::operator unsigned long() const {
    const std::string where = m_Key.empty() ? std::string("configuration value") : "key " + Quoted(m_Key);
    if (m_Value.empty()) throw ResDataObjectExption(where + ": empty text is not a number");
    unsigned long long number = 0;
    // Signs, spaces and points are refused, so a negative number stored through the int overload
    // cannot be read back here. Leading zeros are accepted.
    for (char c : m_Value) {
        if (c < '0' || c > '9') {
            throw ResDataObjectExption(where + ": " + Quoted(m_Value) + " is not a whole decimal number");
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the 64-bit total never gets near overflowing, however long
        // the text is.
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            throw ResDataObjectExption(where + ": " + Quoted(m_Value) + " is above 4294967295");
        }
    }
    return static_cast<unsigned long>(number);
}

// A null key is simply not held here, whereas Add and operator[] throw for it.
bool ResDataObject::HasKey(const char* key) const { return key != nullptr && Find(key) != nullptr; }

std::size_t ResDataObject::GetKeyCount() const { return m_Children.size(); }
