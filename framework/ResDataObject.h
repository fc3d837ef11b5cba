// The framework's configuration object: a tree of keyed values. A value is
// text; it can also be read as an unsigned 32-bit number. Reading a key that
// is not there, or a number from text that is not one, raises
// ResDataObjectExption with a message naming the key and the reason.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SCFFrameworkExport.h"

class SCF_FRAMEWORK_API ResDataObjectExption : public std::runtime_error {
public:
    explicit ResDataObjectExption(const std::string& message);
    ~ResDataObjectExption() override;
};

class SCF_FRAMEWORK_API ResDataObject {
public:
    ResDataObject();
    ResDataObject(const ResDataObject& other);
    ResDataObject& operator=(const ResDataObject& other);
    ~ResDataObject();

    // Adds a key, or replaces the value of one already held.
    ResDataObject& Add(const char* key, const char* value);
    ResDataObject& Add(const char* key, unsigned long value);
    ResDataObject& Add(const char* key, int value);

    // Makes every key of this object and of the objects below it lower case.
    void MakeKeyLower();

    ResDataObject& operator[](const char* key);
    // The value as text; never null ("" when the object holds no text).
    operator const char*() const;
    // The value as a whole decimal number within 0 to 4294967295.
    operator unsigned long() const;

    bool HasKey(const char* key) const;
    std::size_t GetKeyCount() const;

private:
    using Child = std::pair<std::string, std::unique_ptr<ResDataObject>>;

    ResDataObject* Find(const std::string& key) const;
    void CopyFrom(const ResDataObject& other);

    std::string m_Key;  // the name this object is held under, for messages
    std::string m_Value;
    std::vector<Child> m_Children;
    // When the value was last set, so that keys which become equal in
    // MakeKeyLower keep the value given last, wherever its key stands.
    unsigned long long m_Stamp = 0;
    unsigned long long m_NextStamp = 0;
};
