// The plug-in as a host sees it: loaded by path, its entry points found by
// name. For the POSIX tests that go through the built library itself.
#pragma once

#include <dlfcn.h>

#include <stdexcept>

#include "SCF.h"

namespace scftest {

class LoadedPlugin {
public:
    explicit LoadedPlugin(const char* path) : m_Library(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (m_Library == nullptr) throw std::runtime_error(::dlerror());
        m_Get = reinterpret_cast<SCF* (*)()>(::dlsym(m_Library, "GetSCF"));
        m_Release = reinterpret_cast<void (*)(SCF*)>(::dlsym(m_Library, "ReleseSCF"));
    }
    ~LoadedPlugin() { ::dlclose(m_Library); }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Found() const { return m_Get != nullptr && m_Release != nullptr; }
    SCF* Get() const { return m_Get(); }
    void Release(SCF* transport) const { m_Release(transport); }

private:
    void* m_Library;
    SCF* (*m_Get)() = nullptr;
    void (*m_Release)(SCF*) = nullptr;
};

}  // namespace scftest
